#include "synth/master.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace tamsek::synth {

namespace {

constexpr double kPi = std::numbers::pi;

double smoothstep01(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// Pattern classes in the proportions found in large collections of prints.
PatternClass drawPattern(Random& rng) {
  const double u = rng.uniform();
  if (u < 0.04) return PatternClass::kArch;
  if (u < 0.09) return PatternClass::kTentedArch;
  if (u < 0.42) return PatternClass::kLeftLoop;
  if (u < 0.73) return PatternClass::kRightLoop;
  return PatternClass::kWhorl;
}

// The filter bank of the ridge growth: one kernel per quantised ridge
// direction and period (in grid points). A kernel is a Gabor filter: a
// cosine across the ridges under a Gaussian, longer along the ridges than
// across, with its mean removed and scaled so that a matching sinusoid of
// amplitude 1 answers 1.
class GaborBank {
 public:
  static constexpr int kDirections = 48;  // 3.75 degrees apart
  static constexpr double kMinPeriod = 3.0;
  static constexpr double kPeriodStep = 0.25;
  static constexpr int kPeriods = 19;  // 3.0 .. 7.5 grid points
  static constexpr int kRadius = 7;
  static constexpr int kSide = 2 * kRadius + 1;
  // A kernel row is stored as 16 floats, the last one 0: the filter sums 16
  // products per row into 16 separate lanes (which the compiler vectorises)
  // and adds the lanes in a fixed order at the end.
  static constexpr int kRow = 16;
  static constexpr int kTaps = kSide * kRow;

  GaborBank() : taps_(static_cast<size_t>(kDirections) * kPeriods * kTaps) {
    for (int d = 0; d < kDirections; ++d) {
      for (int p = 0; p < kPeriods; ++p) build(d, p);
    }
  }

  static const GaborBank& instance() {
    static const GaborBank bank;
    return bank;
  }

  static int directionIndex(double theta) {
    int i = static_cast<int>(std::lround(theta / kPi * kDirections)) % kDirections;
    return i < 0 ? i + kDirections : i;
  }
  static int periodIndex(double period) {
    return std::clamp(static_cast<int>(std::lround((period - kMinPeriod) / kPeriodStep)), 0, kPeriods - 1);
  }
  const float* kernel(int direction, int period) const {
    return &taps_[(static_cast<size_t>(direction) * kPeriods + static_cast<size_t>(period)) * kTaps];
  }

 private:
  void build(int d, int p) {
    const double theta = kPi * d / kDirections;
    const double period = kMinPeriod + kPeriodStep * p;
    const double sigmaAcross = 0.42 * period, sigmaAlong = 0.62 * period;
    const double c = std::cos(theta), s = std::sin(theta);
    constexpr int kCount = kSide * kSide;
    std::array<double, kCount> g{}, envelope{}, wave{};
    double gSum = 0, envSum = 0;
    for (int dy = -kRadius; dy <= kRadius; ++dy) {
      for (int dx = -kRadius; dx <= kRadius; ++dx) {
        const double along = dx * c + dy * s, across = -dx * s + dy * c;
        const size_t k = static_cast<size_t>((dy + kRadius) * kSide + dx + kRadius);
        envelope[k] = std::exp(-0.5 * (along * along / (sigmaAlong * sigmaAlong) +
                                       across * across / (sigmaAcross * sigmaAcross)));
        wave[k] = std::cos(2 * kPi * across / period);
        g[k] = envelope[k] * wave[k];
        gSum += g[k];
        envSum += envelope[k];
      }
    }
    double response = 0;
    for (size_t k = 0; k < g.size(); ++k) {
      g[k] -= gSum / envSum * envelope[k];
      response += g[k] * wave[k];
    }
    float* out = &taps_[(static_cast<size_t>(d) * kPeriods + static_cast<size_t>(p)) * kTaps];
    for (int row = 0; row < kSide; ++row) {
      for (int i = 0; i < kSide; ++i) out[row * kRow + i] = static_cast<float>(g[static_cast<size_t>(row * kSide + i)] / response);
      out[row * kRow + kSide] = 0.0f;
    }
  }

  std::vector<float> taps_;
};

void placeSingularPoints(MasterPrint& m, Random& rng) {
  const double u = m.unit;
  const FingerShape& f = m.finger;
  const SynthPoint core{f.centreX + rng.normal(0, 10 * u), f.centreY - rng.uniform(15, 55) * u};
  switch (m.pattern) {
    case PatternClass::kArch: {
      m.arch.centreX = f.centreX + rng.normal(0, 12 * u);
      m.arch.centreY = f.centreY - rng.uniform(0, 40) * u;
      m.arch.width = rng.uniform(45, 75) * u;
      m.arch.amplitude = rng.uniform(25, 55) * u;
      m.arch.depth = rng.uniform(70, 120) * u;
      break;
    }
    case PatternClass::kTentedArch:
      m.cores.push_back(core);
      m.deltas.push_back({core.x + rng.normal(0, 6 * u), core.y + rng.uniform(45, 75) * u});
      break;
    case PatternClass::kLeftLoop:
    case PatternClass::kRightLoop: {
      const double side = m.pattern == PatternClass::kLeftLoop ? 1.0 : -1.0;
      m.cores.push_back(core);
      m.deltas.push_back({core.x + side * rng.uniform(55, 110) * u, core.y + rng.uniform(70, 125) * u});
      break;
    }
    case PatternClass::kWhorl: {
      const double half = rng.uniform(6, 22) * u;
      const double tilt = rng.normal(0, 0.5);
      m.cores.push_back({core.x - half * std::sin(tilt), core.y - half * std::cos(tilt)});
      m.cores.push_back({core.x + half * std::sin(tilt), core.y + half * std::cos(tilt)});
      const double drop = rng.uniform(70, 115) * u;
      m.deltas.push_back({core.x - rng.uniform(70, 115) * u, core.y + drop + rng.normal(0, 10 * u)});
      m.deltas.push_back({core.x + rng.uniform(70, 115) * u, core.y + drop + rng.normal(0, 10 * u)});
      break;
    }
  }
  m.baseDirection = rng.normal(0, 0.06);
}

}  // namespace

const char* patternName(PatternClass pattern) {
  switch (pattern) {
    case PatternClass::kArch: return "arch";
    case PatternClass::kTentedArch: return "tented arch";
    case PatternClass::kLeftLoop: return "left loop";
    case PatternClass::kRightLoop: return "right loop";
    case PatternClass::kWhorl: return "whorl";
  }
  return "";
}

double patternOrientation(const MasterPrint& m, double x, double y) {
  double theta;
  if (m.pattern == PatternClass::kArch) {
    // Ridges y = y0 - A(y0) exp(-(dx / w)^2): their slope, with the rise
    // largest near the arch's centre line and fading above and below it.
    const ArchModel& a = m.arch;
    const double dx = (x - a.centreX) / a.width;
    const double dy = (y - a.centreY) / a.depth;
    const double rise = a.amplitude / std::cosh(dy) / std::cosh(dy);
    theta = std::atan(2 * rise * dx / a.width * std::exp(-dx * dx));
  } else {
    // Zero-pole model: half the sum of the angles seen from the cores minus
    // half the sum seen from the deltas.
    double sum = 0;
    for (const SynthPoint& c : m.cores) sum += std::atan2(y - c.y, x - c.x);
    for (const SynthPoint& d : m.deltas) sum -= std::atan2(y - d.y, x - d.x);
    theta = m.baseDirection + 0.5 * sum;
  }
  // Above the pattern's centre the ridges follow the fingertip's outline (the
  // zero-pole model alone tilts them there); the two directions are mixed as
  // doubled angles, so that directions pi apart agree.
  const double topY = m.cores.empty() ? m.arch.centreY : std::min(m.cores[0].y, m.cores.back().y);
  const double w = smoothstep01((topY - y) / (80 * m.unit) - 0.15);
  if (w > 0) {
    const FingerShape& f = m.finger;
    const double ex = (x - f.centreX) / (f.halfWidth * f.halfWidth);
    const double ey = (y - topY - 0.25 * f.halfHeight) / (f.halfHeight * f.halfHeight);
    const double tip = std::atan2(ex, -ey);
    const double c = (1 - w) * std::cos(2 * theta) + w * std::cos(2 * tip);
    const double s = (1 - w) * std::sin(2 * theta) + w * std::sin(2 * tip);
    theta = 0.5 * std::atan2(s, c);
  }
  theta = std::fmod(theta, kPi);
  return theta < 0 ? theta + kPi : theta;
}

MasterPrint makeMasterPrint(Random& rng, int dpi) {
  MasterPrint m;
  m.unit = dpi / 500.0;
  m.step = 2 * m.unit;
  const double u = m.unit;
  const double margin = 24 * u;
  m.finger.halfWidth = rng.uniform(118, 140) * u;
  m.finger.halfHeight = m.finger.halfWidth * rng.uniform(1.35, 1.55);
  m.finger.centreX = m.finger.halfWidth + margin;
  m.finger.centreY = m.finger.halfHeight + margin;
  m.pattern = drawPattern(rng);
  placeSingularPoints(m, rng);
  m.meanPeriod = rng.uniform(8.3, 9.8) * u;

  const GaborBank& bank = GaborBank::instance();
  constexpr int r = GaborBank::kRadius;
  const int gw = static_cast<int>(std::ceil(2 * m.finger.centreX / m.step)) + 2 * r + 2;
  const int gh = static_cast<int>(std::ceil(2 * m.finger.centreY / m.step)) + 2 * r + 2;

  // Orientation and period of every grid point, as bank indices; the finger's
  // own variation: a smooth turn of the ridges and a smooth change of period.
  const Field turn = smoothNoise(rng, gw, gh, 55 * u / m.step);
  const Field stretch = smoothNoise(rng, gw, gh, 70 * u / m.step);
  std::vector<uint16_t> kernelOf(static_cast<size_t>(gw) * static_cast<size_t>(gh));
  // Grown area: the finger's ellipse and a little more, so that the contact
  // edge of an impression never shows the edge of the pattern.
  std::vector<std::pair<int, int>> spans(static_cast<size_t>(gh), {0, -1});
  const double ax = (m.finger.halfWidth + 10 * u) / m.step, ay = (m.finger.halfHeight + 10 * u) / m.step;
  const double cx = m.finger.centreX / m.step, cy = m.finger.centreY / m.step;
  for (int y = r; y < gh - r; ++y) {
    const double v = (y - cy) / ay;
    if (std::abs(v) >= 1) continue;
    const double halfSpan = ax * std::sqrt(1 - v * v);
    spans[static_cast<size_t>(y)] = {std::max(r, static_cast<int>(std::floor(cx - halfSpan))),
                                     std::min(gw - r - 2, static_cast<int>(std::ceil(cx + halfSpan)))};
  }
  for (int y = 0; y < gh; ++y) {
    for (int x = spans[static_cast<size_t>(y)].first; x <= spans[static_cast<size_t>(y)].second; ++x) {
      const double theta = patternOrientation(m, x * m.step, y * m.step) + 0.09 * turn.at(x, y);
      const double period = m.meanPeriod / m.step * (1 + 0.07 * stretch.at(x, y));
      kernelOf[static_cast<size_t>(y) * static_cast<size_t>(gw) + static_cast<size_t>(x)] =
          static_cast<uint16_t>(GaborBank::directionIndex(theta) * GaborBank::kPeriods +
                                GaborBank::periodIndex(period));
    }
  }

  // Seeds: single points of either sign scattered over the finger; each
  // grows into a patch of ridges, and where patches of different phase meet,
  // ridges end or fork.
  Field current(gw, gh), next(gw, gh);
  const int seeds = 35 + rng.below(20);
  for (int i = 0; i < seeds; ++i) {
    const int y = r + rng.below(gh - 2 * r);
    const auto [x0, x1] = spans[static_cast<size_t>(y)];
    if (x1 < x0) continue;
    current.at(x0 + rng.below(x1 - x0 + 1), y) = rng.chance(0.5) ? 1.0f : -1.0f;
  }
  constexpr int kIterations = 20;
  constexpr float kGain = 3.0f;
  const float* taps = bank.kernel(0, 0);
  const size_t kernelStride = GaborBank::kTaps;
  for (int it = 0; it < kIterations; ++it) {
    const bool last = it + 1 == kIterations;
    for (int y = 0; y < gh; ++y) {
      for (int x = spans[static_cast<size_t>(y)].first; x <= spans[static_cast<size_t>(y)].second; ++x) {
        const float* k = taps + kernelOf[static_cast<size_t>(y) * static_cast<size_t>(gw) + static_cast<size_t>(x)] * kernelStride;
        // Rows read 16 values from x - r: one past the kernel, inside the
        // grid since grown points stay r + 1 points from its right edge.
        float lanes[GaborBank::kRow] = {};
        for (int j = -r; j <= r; ++j) {
          const float* src = &current.at(x - r, y + j);
          for (int i = 0; i < GaborBank::kRow; ++i) lanes[i] += k[i] * src[i];
          k += GaborBank::kRow;
        }
        float sum = 0;
        for (float lane : lanes) sum += lane;
        // The clipping keeps the pattern's amplitude bounded while it spreads;
        // the last pass keeps a softer profile for rendering.
        next.at(x, y) = last ? std::tanh(1.2f * sum) : std::clamp(kGain * sum, -1.0f, 1.0f);
      }
    }
    std::swap(current, next);
  }
  m.ridges = std::move(current);
  m.skin = Field(gw, gh);
  for (float& v : m.skin.values) v = static_cast<float>(rng.normal());
  return m;
}

}  // namespace tamsek::synth
