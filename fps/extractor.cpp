#include "fps/extractor.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "core/feature_set.h"
#include "core/geometry.h"
#include "core/image.h"
#include "core/tables.h"
#include "extract/central_cut.h"
#include "extract/extract.h"

namespace tamsek::fps {

namespace {

// Keeps copies of the pixel unreliability (A after the pixel orientation step)
// and of the orientation image with its background bit (B after segmentation).
class FlowObserver : public StageObserver {
 public:
  FlowObserver(int w, int h) : w_(w), h_(h), unreliability_(std::size_t(w) * h, 255), flow_(std::size_t(w) * h, 0x80) {}
  void stageDone(const StageView& v) override {
    if (v.step == kStepPixelOrientation) copy(v.a, unreliability_);
    if (v.step == kStepSegmentation || v.step == kStepForegroundShape) copy(v.b, flow_);
  }
  int unreliability(int x, int y) const { return unreliability_[at(x, y)]; }
  bool background(int x, int y) const { return (flow_[at(x, y)] & 0x80) != 0; }

 private:
  void copy(const std::uint8_t* const* rows, std::vector<std::uint8_t>& out) const {
    for (int y = 0; y < h_; ++y) std::copy(rows[y], rows[y] + w_, out.begin() + std::ptrdiff_t(y) * w_);
  }
  std::size_t at(int x, int y) const {
    x = std::clamp(x, 0, w_ - 1);
    y = std::clamp(y, 0, h_ - 1);
    return std::size_t(y) * w_ + x;
  }
  int w_, h_;
  std::vector<std::uint8_t> unreliability_, flow_;
};

// Offsets of the sample points around a minutia: the centre and eight points
// on a circle of 8 pixels, about one ridge period at 500 dpi, so that the
// reliability describes the ridges the minutia sits between rather than one
// pixel.
constexpr int kRing[9][2] = {{0, 0}, {8, 0}, {6, 6}, {0, 8}, {-6, 6}, {-8, 0}, {-6, -6}, {0, -8}, {6, -6}};

// Quality 0..100 of a minutia at (x, y): the mean clarity (255 - unreliability)
// of the nine sample points, scaled down by the share of them that lie in the
// background (a minutia at the edge of the print is often where a ridge merely
// leaves the contact area).
int minutiaQuality(const FlowObserver& flow, int x, int y) {
  int clarity = 0, background = 0;
  for (const auto& d : kRing) {
    clarity += 255 - flow.unreliability(x + d[0], y + d[1]);
    background += flow.background(x + d[0], y + d[1]) ? 1 : 0;
  }
  const int q = clarity * 100 / (9 * 255);
  return q * (9 - background) / 9;
}

// Local ridge period at a minutia from the final binary image (ridges 0):
// along two lines across the ridges, 8 px before and after the minutia along
// its direction (the minutia itself breaks the pattern), the rising edges
// into ridges are found within 24 px either side, walking out from the line's
// centre and stopping at the background or the image edge. The period is the
// span of the outermost edges over the ridge cycles between them, with at
// least two cycles in all; otherwise it is unknown (0). Quarter pixels at the
// image's resolution.
int ridgePeriod(const ImageBuffer& binary, const FlowObserver& flow, int w, int h, int x, int y, int direction) {
  constexpr int kAlong = 8, kReach = 24;
  const int across = (direction + 60) % 240;
  const std::int64_t ca = kCosine[direction], sa = kSine[direction];
  const std::int64_t cx = kCosine[across], sx = kSine[across];
  int span = 0, cycles = 0;
  for (int side = -1; side <= 1; side += 2) {
    const int ox = x + int(roundScaled(side * kAlong * ca)), oy = y + int(roundScaled(side * kAlong * sa));
    // Samples t = -kReach..kReach along the line; -1 outside the usable part.
    int sample[2 * kReach + 1];
    for (int t = -kReach; t <= kReach; ++t) {
      const int px = ox + int(roundScaled(t * cx)), py = oy + int(roundScaled(t * sx));
      const bool inside = px >= 0 && py >= 0 && px < w && py < h && !flow.background(px, py);
      sample[t + kReach] = inside ? (binary[py][px] == 0 ? 1 : 0) : -1;
    }
    if (sample[kReach] < 0) continue;
    int lo = kReach, hi = kReach;
    while (lo > 0 && sample[lo - 1] >= 0) --lo;
    while (hi < 2 * kReach && sample[hi + 1] >= 0) ++hi;
    int first = -1, last = -1, edges = 0;
    for (int t = lo + 1; t <= hi; ++t) {
      if (sample[t] == 1 && sample[t - 1] == 0) {
        if (first < 0) first = t;
        last = t;
        ++edges;
      }
    }
    if (edges >= 2) {
      span += last - first;
      cycles += edges - 1;
    }
  }
  if (cycles < 2) return 0;
  return span * 4 / cycles;
}

}  // namespace

Context* createExtractionContext() {
  Context* ctx = createContext();
  if (ctx == nullptr) return nullptr;
  ctx->regularizePasses = 2;
  return ctx;
}

int extractPrint(int w, int h, const std::uint8_t* pixels, int dpi, Context* ctx, Print& print,
                 ExtractionReport* report) {
  print.count = 0;
  if (report) *report = ExtractionReport{};
  if (ctx == nullptr) return -3;
  if (pixels == nullptr) return -4;
  // The first generation's size limits; unlike it, the whole image is extracted (no central cut).
  if (w < kMinImageSide || h < kMinImageSide || w > kMaxImageSide || h > kMaxImageSide) return -102;
  if (dpi < kMinDpi || dpi > kMaxDpi) return -101;
  // Coordinates are kept at 500 dpi; the image must fit the coordinate range there.
  if (std::int64_t{std::max(w, h)} * 500 / dpi > kMaxCoordinate) return -101;
  ImageBuffer rows(w, h);
  std::unique_ptr<FeatureSet> features(new (std::nothrow) FeatureSet);
  if (!rows || !features) return -2;
  clearFeatureSet(*features);
  copyRegion(pixels, w, ImageRegion{0, 0, w, h}, rows.rows());
  std::unique_ptr<FlowObserver> flow;
  try {
    flow = std::make_unique<FlowObserver>(w, h);
  } catch (const std::bad_alloc&) {
    return -2;
  }
  const int r = extractWithStages(w, h, rows.rows(), dpi, features.get(), ctx, flow.get());
  if (r != 0 && r != -103) return r;

  struct Found {
    Minutia m;
    int order;
  };
  std::vector<Found> found;
  found.reserve(std::size_t(features->minutiaCount));
  for (int i = 0; i < features->minutiaCount && i < kMaxMinutiae; ++i) {
    const int x = features->x[i], y = features->y[i];
    if (x < 0 || y < 0 || x >= w || y >= h) continue;
    Minutia m{};
    // Coordinates at 500 dpi, the scale every distance of the matcher assumes.
    m.x = static_cast<std::int16_t>(x * 500 / dpi);
    m.y = static_cast<std::int16_t>(y * 500 / dpi);
    m.direction = static_cast<std::uint8_t>(((features->direction[i] % 240) + 240) % 240);
    m.type = features->type[i] != 0 ? 1 : 0;
    m.quality = static_cast<std::uint8_t>(minutiaQuality(*flow, x, y));
    const int period = ridgePeriod(rows, *flow, w, h, x, y, m.direction) * 500 / dpi;
    m.period = period >= kMinPeriod && period <= kMaxPeriod ? static_cast<std::uint8_t>(period) : 0;
    found.push_back({m, i});
  }
  // The most reliable minutiae first when there are more than a print keeps;
  // otherwise the stages' order stays.
  if (found.size() > std::size_t(kMaxPrintMinutiae)) {
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.m.quality > b.m.quality; });
    found.resize(kMaxPrintMinutiae);
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.order < b.order; });
  }
  int qualitySum = 0;
  for (const Found& f : found) {
    print.minutiae[print.count++] = f.m;
    qualitySum += f.m.quality;
  }
  if (report) {
    report->result = r;
    report->found = features->minutiaCount;
    report->meanQuality = print.count ? qualitySum / print.count : 0;
  }
  return 0;
}

}  // namespace tamsek::fps
