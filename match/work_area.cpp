#include "match/work_area.h"

namespace tamsek {

struct MatchWorkArea {};

void destroyMatchWorkArea(MatchWorkArea* area) { delete area; }

}  // namespace tamsek
