// The virtual sensor's configuration reader on a table of INI texts: what each
// accepted text configures, and the message for each refused one.
#include "sensor/libs/vxfpcap/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace tamsek::vxfp {
namespace {

namespace fs = std::filesystem;

// check runs only on accepted texts. error is matched as a substring of the message, so a case can
// name just the part it cares about.
struct Case {
  const char* text;
  const char* error;  // part of the message when refused; nullptr when accepted
  std::function<void(const LibraryConfig&)> check;
};

TEST(VirtualSensorConfig, ReadsEveryKeyAndRefusesBadValuesWithAMessage) {
  std::random_device rd;
  // The base folder stands in for the INI file's folder: ImageFolder=prints must resolve to base /
  // "prints", and "no such folder" must be missing from it.
  const fs::path base = fs::temp_directory_path() / ("tamsek_vxfp_config_" + std::to_string(rd()));
  fs::create_directories(base / "prints");
  const std::vector<Case> cases = {
      {"", nullptr,
       [](const LibraryConfig& c) {
         EXPECT_EQ(c.count, 1);
         EXPECT_EQ(c.initResult, 0);
         EXPECT_EQ(c.pollMs, 50);
         // The empty text gives the defaults: one sensor of 328×356, serial VS00000, looping, with
         // no image folder, and a poll of 50 ms.
         ASSERT_EQ(c.sensors.size(), 1u);
         EXPECT_EQ(c.sensors[0].width, 328);
         EXPECT_EQ(c.sensors[0].height, 356);
         EXPECT_EQ(c.sensors[0].serial, "VS00000");
         EXPECT_TRUE(c.sensors[0].loop);
         EXPECT_TRUE(c.sensors[0].imageFolder.empty());
       }},
      {"[vxfpCap]\nCount=2\nInitResult=-3\nPollMs=7\n[Sensor]\nWidth=300\n[Sensor1]\nHeight=400\nSerial=ABC\n",
       nullptr,
       [](const LibraryConfig& c) {
         EXPECT_EQ(c.initResult, -3);
         EXPECT_EQ(c.pollMs, 7);
         ASSERT_EQ(c.sensors.size(), 2u);
         EXPECT_EQ(c.sensors[0].width, 300);  // [Sensor] applies to every sensor
         EXPECT_EQ(c.sensors[1].width, 300);
         EXPECT_EQ(c.sensors[0].height, 356);
         EXPECT_EQ(c.sensors[1].height, 400);  // [Sensor1] to one
         // A sensor without its own Serial gets one from its index, VS00000 here and VS00002 for
         // index 2 below.
         EXPECT_EQ(c.sensors[0].serial, "VS00000");
         EXPECT_EQ(c.sensors[1].serial, "ABC");
       }},
      {"[VXFPCAP]\ncount=3\n[sensor2]\nVENDORID=0x1234\nProductId=77\nVendor=V\nProduct=P\n", nullptr,
       [](const LibraryConfig& c) {  // names ignore case; numbers may be hexadecimal
         // Count=3 is needed for [sensor2] to matter, since a numbered section beyond Count is not
         // applied.
         ASSERT_EQ(c.sensors.size(), 3u);
         EXPECT_EQ(c.sensors[2].vendorId, 0x1234);
         EXPECT_EQ(c.sensors[2].productId, 77);
         EXPECT_EQ(c.sensors[2].vendor, "V");
         EXPECT_EQ(c.sensors[2].product, "P");
         EXPECT_EQ(c.sensors[2].serial, "VS00002");
       }},
      {"[Sensor]\nAuxDevices=0\nLiveness=-5\nLoop=0\nTouchMs=0\nHoldMs=10000\nGapMs=60000\n", nullptr,
       [](const LibraryConfig& c) {
         // These values sit at the far ends of what is accepted: a negative Liveness, zero
         // TouchMs, and hold and gap times of 10 and 60 seconds.
         const SensorConfig& s = c.sensors[0];
         EXPECT_EQ(s.auxDevices, 0);
         EXPECT_EQ(s.liveness, -5);
         EXPECT_FALSE(s.loop);
         EXPECT_EQ(s.touchMs, 0);
         EXPECT_EQ(s.holdMs, 10000);
         EXPECT_EQ(s.gapMs, 60000);
       }},
      {"[vxfpCap]\nCount=0\n[Sensor5]\nWidth=10\n", nullptr,
       [](const LibraryConfig& c) { EXPECT_TRUE(c.sensors.empty()); }},  // a section beyond Count is unused
      {"[Sensor0]\nImageFolder=prints\n", nullptr,
       [&](const LibraryConfig& c) { EXPECT_EQ(c.sensors[0].imageFolder, base / "prints"); }},
      {"[Sensor0]\nImageFolder=\n", nullptr,
       [](const LibraryConfig& c) { EXPECT_TRUE(c.sensors[0].imageFolder.empty()); }},
      {"[vxfpCap]\nCount=17\n", "[vxfpCap] count=17: bad value", nullptr},
      {"[vxfpCap]\nPollMs=0\n", "[vxfpCap] pollms=0: bad value", nullptr},
      {"[vxfpCap]\nColour=red\n", "[vxfpCap] unknown key colour", nullptr},
      {"[Sensor]\nWidth=0\n", "[Sensor] width=0: expected a number from 1 to 2048", nullptr},
      {"[Sensor]\nWidth=2049\n", "expected a number from 1 to 2048", nullptr},
      {"[Sensor]\nWidth=12abc\n", "[Sensor] width=12abc", nullptr},
      {"[Sensor0]\nLoop=2\n", "[Sensor0] loop=2: expected a number from 0 to 1", nullptr},
      {"[Sensor0]\nVendorId=0x10000\n", "expected a number from 0 to 65535", nullptr},
      {"[Sensor0]\nColour=red\n", "[Sensor0] unknown key colour", nullptr},
      {"[Sensor0]\nSerial=0123456789012345678901234567890123456789012345678901234567890123\n",
       "[Sensor0] serial: longer than 63 characters", nullptr},
      {"[Sensor16]\nWidth=10\n", "unknown section [sensor16]", nullptr},
      {"[Sensors]\nWidth=1\n", "unknown section [sensors]", nullptr},
      {"[Camera]\nx=1\n", "unknown section [camera]", nullptr},
      {"[Sensor0]\nImageFolder=no such folder\n", "not found", nullptr},
      {"[Sensor0]\nWidth=300\nthis is not a key\n", "configuration syntax error on line 3", nullptr},
  };
  // Refusal messages give the section as written for [Sensor] and [Sensor0], but keys and unknown
  // sections in lower case. Count=17 and [Sensor16] are both refused, and so is a 64-character
  // serial.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LibraryConfig config;
    config.count = -1;  // untouched on refusal
    std::string error;
    // parseConfig takes the text and the base folder directly, so no file is read here.
    const bool ok = parseConfig(c.text, base, config, error);
    if (c.error == nullptr) {
      ASSERT_TRUE(ok) << error;
      // Every accepted configuration has exactly Count sensors, including zero.
      EXPECT_EQ(static_cast<int>(config.sensors.size()), config.count);
      c.check(config);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_NE(error.find(c.error), std::string::npos) << "message: " << error;
      // On refusal the preset -1 must survive, proving no partly read values were written into
      // config.
      EXPECT_EQ(config.count, -1);
    }
  }
  // Removes the base folder, including the prints folder made for ImageFolder.
  fs::remove_all(base);
}

}  // namespace
}  // namespace tamsek::vxfp
