// The matcher's per-context scratch area, created on the first comparison.
#pragma once

namespace tamsek {

struct MatchWorkArea;

// Frees a work area; none is accepted.
void destroyMatchWorkArea(MatchWorkArea* area);

}  // namespace tamsek
