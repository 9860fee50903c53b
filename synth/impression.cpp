#include "synth/impression.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tamsek::synth {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDegree = kPi / 180;

double smoothstep(double edge0, double edge1, double x) {
  const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

double clampedNormal(Random& rng, double sd, double limit) {
  return std::clamp(rng.normal(0, sd), -limit, limit);
}

// Normalised radius of the contact area: mostly an ellipse, a quarter a
// superellipse of degree 4: flatter than an ellipse as a fingertip pressed on glass.
double contactRadius(double ex, double ey) {
  const double e2 = ex * ex + ey * ey;
  return 0.75 * std::sqrt(e2) + 0.25 * std::sqrt(std::sqrt(ex * ex * ex * ex + ey * ey * ey * ey));
}

// Fields that change over tens of pixels are computed every kCoarse pixels
// of the sensor and interpolated in between.
constexpr int kCoarse = 4;

}  // namespace

ImpressionParams drawImpression(const MasterPrint& m, Random& rng) {
  const double u = m.unit;
  ImpressionParams p;
  p.rotation = clampedNormal(rng, 12 * kDegree, 30 * kDegree);
  p.shiftX = clampedNormal(rng, 22 * u, 60 * u);
  p.shiftY = clampedNormal(rng, 22 * u, 60 * u);
  p.distortRotation = clampedNormal(rng, 6 * kDegree, 14 * kDegree);
  p.distortShiftX = clampedNormal(rng, 12 * u, 30 * u);
  p.distortShiftY = clampedNormal(rng, 12 * u, 30 * u);
  p.firmContact = rng.uniform(0.15, 0.4);
  p.pressure = clampedNormal(rng, 0.5, 1.0);
  p.contactScale = 0.9 + 0.07 * p.pressure + clampedNormal(rng, 0.03, 0.06);
  p.contactShiftX = clampedNormal(rng, 8 * u, 20 * u);
  p.contactShiftY = clampedNormal(rng, 8 * u, 20 * u);
  p.cut = rng.chance(0.35);
  p.cutAngle = rng.uniform(0, 2 * kPi);
  p.cutDistance = rng.uniform(0.3, 0.85) * m.finger.halfWidth * p.contactScale;
  const double dry = rng.uniform();
  p.dryness = dry * dry;
  p.background = rng.uniform(215, 250);
  p.ridgeLevel = rng.uniform(5, 60);
  p.noise = rng.uniform(2, 12);
  p.blur = rng.uniform(0.2, 0.6);
  return p;
}

Image renderImpression(const MasterPrint& m, const ImpressionParams& p, int width, int height,
                       Random& rng) {
  const double u = m.unit;
  const FingerShape& f = m.finger;
  const double canvasW = 2 * f.centreX, canvasH = 2 * f.centreY;
  // Smooth fields of this impression: the wavy contact edge and uneven
  // pressure (finger coordinates), dry patches (finger coordinates, fine),
  // uneven background and dirt (sensor coordinates).
  const NoiseLattice edgeWave(rng, canvasW, canvasH, 30 * u);
  const NoiseLattice pressureField(rng, canvasW, canvasH, 45 * u);
  const NoiseLattice dryPatches(rng, canvasW, canvasH, 3.5 * u);
  const NoiseLattice dryAreas(rng, canvasW, canvasH, 40 * u);
  const NoiseLattice shade(rng, width, height, 70 * u);
  // Specks of dirt on the glass: small soft dark discs.
  Field dirt(width, height);
  const int specks = 10 + rng.below(50);
  for (int i = 0; i < specks; ++i) {
    const double sx = rng.uniform(0, width), sy = rng.uniform(0, height);
    const double radius = rng.uniform(0.6, 2.2) * u, depth = rng.uniform(15, 50);
    const int reach = static_cast<int>(std::ceil(radius + 1));
    for (int y = std::max(0, static_cast<int>(sy) - reach); y <= std::min(height - 1, static_cast<int>(sy) + reach); ++y) {
      for (int x = std::max(0, static_cast<int>(sx) - reach); x <= std::min(width - 1, static_cast<int>(sx) + reach); ++x) {
        const double d = std::hypot(x + 0.5 - sx, y + 0.5 - sy);
        dirt.at(x, y) += static_cast<float>(depth * (1 - smoothstep(radius - 0.5, radius + 0.8, d)));
      }
    }
  }

  // The point of the finger that lies at the centre of the sensor when the
  // finger is not moved: a little above the tip's centre, since the finger
  // runs on below the sensor.
  const double refX = f.centreX, refY = f.centreY - 0.04 * f.halfHeight;
  const double cosR = std::cos(p.rotation), sinR = std::sin(p.rotation);
  const double cosD = std::cos(p.distortRotation), sinD = std::sin(p.distortRotation);
  const double contactX = f.centreX + p.contactShiftX, contactY = f.centreY + p.contactShiftY;
  const double axisX = f.halfWidth * p.contactScale, axisY = f.halfHeight * p.contactScale;
  const double edgeWidth = 14 * u / axisX;
  const double cutX = std::cos(p.cutAngle), cutY = std::sin(p.cutAngle);

  // Sensor pixel -> finger point: undo the shift, then the rotation.
  auto fingerPoint = [&](double x, double y, double& qx, double& qy) {
    const double dx = x + 0.5 - width / 2.0 - p.shiftX, dy = y + 0.5 - height / 2.0 - p.shiftY;
    qx = refX + cosR * dx + sinR * dy;
    qy = refY - sinR * dx + cosR * dy;
  };
  const int coarseW = width / kCoarse + 2, coarseH = height / kCoarse + 2;
  Field edgeC(coarseW, coarseH), cutEdgeC(coarseW, coarseH), pressureC(coarseW, coarseH),
      dryC(coarseW, coarseH), shadeC(coarseW, coarseH);
  for (int j = 0; j < coarseH; ++j) {
    for (int i = 0; i < coarseW; ++i) {
      double qx, qy;
      fingerPoint(i * kCoarse, j * kCoarse, qx, qy);
      edgeC.at(i, j) = edgeWave(qx, qy);
      cutEdgeC.at(i, j) = edgeWave(qy, qx);
      pressureC.at(i, j) = pressureField(qx, qy);
      dryC.at(i, j) = dryAreas(qx, qy);
      shadeC.at(i, j) = shade(i * kCoarse, j * kCoarse);
    }
  }

  std::vector<float> ink(static_cast<size_t>(width) * static_cast<size_t>(height), 0.0f);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double qx, qy;
      fingerPoint(x, y, qx, qy);
      const double cx = static_cast<double>(x) / kCoarse, cy = static_cast<double>(y) / kCoarse;
      const double rx = qx - contactX, ry = qy - contactY;
      const double ex = std::abs(rx) / axisX, ey = std::abs(ry) / axisY;
      if (ex > 1.3 || ey > 1.3) continue;  // far outside the contact
      const double radius = contactRadius(ex, ey) * (1 + 0.04 * edgeC.bilinear(cx, cy));
      double contact = 1 - smoothstep(1 - edgeWidth, 1, radius);
      if (p.cut) contact *= 1 - smoothstep(-4 * u, 4 * u, rx * cutX + ry * cutY - p.cutDistance + 8 * u * cutEdgeC.bilinear(cx, cy));
      if (contact <= 0) continue;
      // Plastic distortion: outside the firm contact the skin follows a small
      // turn and push, braked smoothly towards the centre.
      const double brake = smoothstep(p.firmContact, p.firmContact + 0.55, radius);
      const double mx = qx - brake * ((cosD - 1) * rx - sinD * ry + p.distortShiftX);
      const double my = qy - brake * (sinD * rx + (cosD - 1) * ry + p.distortShiftY);
      const double ridge = -m.ridgeAt(mx, my);  // +1 on ridge centres
      // Pressure thickens ridges (a lower threshold on the ridge profile); it
      // falls off towards the edge of the contact.
      const double pressure = p.pressure + 0.35 * pressureC.bilinear(cx, cy) - 0.9 * smoothstep(0.7, 1.0, radius);
      const double threshold = -0.3 * pressure;
      double v = 1 / (1 + std::exp(-(ridge - threshold) / 0.12));
      // Dryness breaks ridges into dots and dashes, more in some areas than others.
      const double dryHere = std::clamp(p.dryness * (1 + 0.6 * dryC.bilinear(cx, cy)), 0.0, 1.0);
      const double skin = m.skinAt(mx, my);
      v *= 1 - dryHere * smoothstep(0.0, 0.9, dryPatches(mx, my) + 0.3 * skin);
      // Pores: fixed points of the skin that stay white on ridges.
      v *= 1 - 0.85 * smoothstep(1.1, 1.6, skin);
      ink[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
          static_cast<float>(v * contact);
    }
  }

  // Sensor blur: a separable [b 1 b] / (1 + 2b) filter.
  const float b = static_cast<float>(p.blur), norm = 1.0f / (1 + 2 * b);
  std::vector<float> tmp(ink.size());
  for (int y = 0; y < height; ++y) {
    const float* in = &ink[static_cast<size_t>(y) * static_cast<size_t>(width)];
    float* out = &tmp[static_cast<size_t>(y) * static_cast<size_t>(width)];
    for (int x = 0; x < width; ++x) {
      out[x] = (in[x] + b * (in[std::max(x - 1, 0)] + in[std::min(x + 1, width - 1)])) * norm;
    }
  }
  for (int y = 0; y < height; ++y) {
    const float* up = &tmp[static_cast<size_t>(std::max(y - 1, 0)) * static_cast<size_t>(width)];
    const float* mid = &tmp[static_cast<size_t>(y) * static_cast<size_t>(width)];
    const float* down = &tmp[static_cast<size_t>(std::min(y + 1, height - 1)) * static_cast<size_t>(width)];
    float* out = &ink[static_cast<size_t>(y) * static_cast<size_t>(width)];
    for (int x = 0; x < width; ++x) out[x] = (mid[x] + b * (up[x] + down[x])) * norm;
  }

  Image image{width, height, std::vector<uint8_t>(ink.size())};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
      double bg = p.background + 6 * shadeC.bilinear(static_cast<double>(x) / kCoarse, static_cast<double>(y) / kCoarse);
      bg -= dirt.at(x, y);
      const double grey = bg - ink[i] * (bg - p.ridgeLevel) + p.noise * rng.normal();
      image.pixels[i] = static_cast<uint8_t>(std::clamp(grey, 0.0, 255.0) + 0.5);
    }
  }
  return image;
}

}  // namespace tamsek::synth
