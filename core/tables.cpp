#include "core/tables.h"

namespace tamsek {
// Arctangent, sine and cosine as generated data (tools/gen_tables.py).
#include "core/tables_data.inc"
}  // namespace tamsek
