// Synthetic fingerprint sets: `fingers` fingers, `impressions` impressions of
// each, named as the competition's databases name theirs
// (<finger>_<impression>, fingers counted from `firstFinger`, impressions
// from 1).
//
// Repeatability: finger n's master print draws from the stream (seed, n) and
// its impression k from (seed, n, k), so every image is the same whatever the
// thread count, and whichever fingers or impressions are made beside it
// (finger 150 of a run from 101 equals finger 150 of a run from 150).
//
// Threads: generateSet runs `threads` workers, each taking whole fingers in
// turn; `sink` and `progress` are called from the workers, at most one at a
// time (calls are serialised), sink once per image in no fixed order.
// An exception thrown by `sink` stops the run and is rethrown by generateSet
// once every worker has stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "synth/impression.h"
#include "synth/master.h"

namespace tamsek::synth {

struct SynthOptions {
  int fingers = 0;
  int impressions = 0;
  uint64_t seed = 0;
  int width = 388;  // the sensor of the competition's first database
  int height = 374;
  int dpi = 500;
  int firstFinger = 101;
  int threads = 1;
};

inline constexpr int kMinSide = 64;
inline constexpr int kMaxSide = 2048;
inline constexpr int kMinDpi = 250;
inline constexpr int kMaxDpi = 1000;
inline constexpr int kMaxFingers = 10'000'000;
inline constexpr int kMaxImpressions = 1000;

// An empty string when the options are usable, else what is wrong with them.
std::string checkOptions(const SynthOptions& o);

// Finger `finger`'s master print for the given seed and resolution.
MasterPrint masterFor(uint64_t seed, int finger, int dpi);
// Impression `impression` (from 1) of that finger.
Image impressionFor(const MasterPrint& master, uint64_t seed, int finger, int impression, int width,
                    int height);

using ImageSink = std::function<void(int finger, int impression, const Image& image)>;
using ProgressFn = std::function<void(int imagesDone, int imagesTotal)>;

// Generates the set (options must pass checkOptions; throws std::invalid_argument otherwise).
void generateSet(const SynthOptions& o, const ImageSink& sink, const ProgressFn& progress = {});

}  // namespace tamsek::synth
