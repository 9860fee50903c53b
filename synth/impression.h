// One impression of a synthetic finger: the master print placed on the
// sensor with a translation and rotation, the skin stretched outside the
// area of firm contact (plastic distortion), the contact area shaped by the
// pressure (and sometimes cut short: partial contact), ridges thickened or
// thinned and broken by pressure and dryness, pores, a background of uneven
// brightness, sensor noise and blur.
#pragma once

#include <cstdint>
#include <vector>

#include "synth/master.h"

namespace tamsek::synth {

// An 8-bit grey image, rows one after another; ridges dark.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// What varies between impressions of one finger (lengths in output pixels,
// angles in radians). drawImpression picks them; tests may set their own.
struct ImpressionParams {
  double rotation = 0;                  // finger turned on the sensor
  double shiftX = 0, shiftY = 0;        // finger moved on the sensor
  double distortRotation = 0;           // skin outside the firm contact turned ...
  double distortShiftX = 0, distortShiftY = 0;  // ... and pushed
  double firmContact = 0.35;            // normalised radius of the undistorted area
  double contactScale = 1;              // contact ellipse against the finger's
  double contactShiftX = 0, contactShiftY = 0;
  bool cut = false;                     // partial contact: a half-plane missing
  double cutAngle = 0, cutDistance = 0; // its direction and distance from the contact centre
  double pressure = 0;                  // -1 light (thin ridges) .. 1 heavy (thick ridges)
  double dryness = 0;                   // 0 .. 1: broken ridges
  double background = 240;              // grey level of the background
  double ridgeLevel = 30;               // grey level of ridge centres
  double noise = 4;                     // standard deviation of the sensor noise
  double blur = 0.5;                    // weight of the neighbours in the sensor's blur
};

ImpressionParams drawImpression(const MasterPrint& master, Random& rng);

// Renders an impression of width x height pixels; `rng` is the impression's
// own stream (its noise fields).
Image renderImpression(const MasterPrint& master, const ImpressionParams& p, int width, int height,
                       Random& rng);

}  // namespace tamsek::synth
