// Comparison of two prints by their cylinders, with global consolidation by
// relaxation: the pairs of minutiae whose cylinders are most alike are
// selected one to one, then each pair's similarity is repeatedly blended with
// those of the other pairs in proportion to how well the two pairs agree in
// distance, relative direction and relative bearing. Pairs that belong to one
// consistent placement of the two prints support each other; chance look-alikes
// lose weight. The score averages the relaxed similarities of the pairs that
// kept the most of their own similarity.
//
// The score is symmetric by construction: the two prints are taken in a fixed
// order of their content, so score(a, b) == score(b, a) in every bit. Nothing in
// the comparison depends on the absolute position or direction of either
// print, so every rotation and translation is covered.
#pragma once

#include <cstdint>
#include <vector>

#include "fps/cylinders.h"

namespace tamsek::fps {

// Score scale of compareDescriptors: 0 .. kSimilarityOne.
struct MatchWork {
  // Largest direction difference of two paired minutiae in 1.5-degree units
  // (kAnyTurn: prints may be turned any way). A host that knows its prints
  // are turned by at most r degrees sets about (r + 30) * 2 / 3: the turn plus
  // the spread of minutia directions between impressions.
  int maxTurn = kAnyTurn;
  std::vector<std::int32_t> table;        // cylinder similarities
  std::vector<std::uint32_t> order;       // candidate pairs (sorted)
  std::vector<std::int32_t> relaxed[2];   // pair similarities being relaxed
  std::vector<std::int32_t> support;      // pairwise agreement of the selected pairs
  std::vector<std::int16_t> pairA, pairB; // selected pairs
};

// Global similarity 0..kSimilarityOne of two prints.
int compareDescriptors(const Descriptors& a, const Descriptors& b, MatchWork& work);

// The quick first stage of 1:N: for each cylinder of `probe` the best sampled
// similarity in `candidate`, averaged over the best of those. Coarse, but
// cheap, and higher for the same finger in almost every case.
int quickScore(const Descriptors& probe, const Descriptors& candidate, std::vector<std::int32_t>& scratch,
               int maxTurn = kAnyTurn);

}  // namespace tamsek::fps
