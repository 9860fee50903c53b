// Creation, InitEngine / EndEngine and the property rules.
#include "engine/tests/engine_fixture.h"

namespace tamsek::engine::test {
namespace {

TEST(EngineLifecycle, ACreatedEngineHoldsTheDefaults) {
  // Only constructed, never started: the values below hold before any InitEngine.
  TVXFPEng engine(sensor::test::makeTempFolder("nolibs"));
  EXPECT_EQ(engine.EnrollCount(), 3);
  EXPECT_EQ(engine.SensorIndex(), 0);
  EXPECT_EQ(engine.Threshold(), 10);
  EXPECT_EQ(engine.OneToOneThreshold(), 10);
  EXPECT_EQ(engine.FPEngineVersion(), "9");
  EXPECT_EQ(engine.TemplateLen(), 1152);
  EXPECT_EQ(engine.LowestQuality(), 30);
  EXPECT_EQ(engine.FakeFunOn(), 1);
  EXPECT_FALSE(engine.EngineValid());
  EXPECT_FALSE(engine.Active());
  EXPECT_FALSE(engine.AutoIdentify());
  EXPECT_FALSE(engine.IsImageChange());
  EXPECT_EQ(engine.SensorCount(), 0);
  EXPECT_TRUE(engine.GetTemplate().isNull());
  EXPECT_TRUE(engine.GetVerTemplate().isUnassigned());
  EXPECT_TRUE(engine.GetTemplateAsString().empty());
  std::int32_t enrollThreshold = 0;
  // Construction already sets parameter 300 of the algorithm context to 50.
  getParameter(300, &enrollThreshold, engine.state().AlgorithmContext);
  EXPECT_EQ(enrollThreshold, 50);
}

TEST(EngineLifecycle, WithoutASensorInitEngineReturnsTwoAndTheEngineStillWorks) {
  const fs::path empty = sensor::test::makeTempFolder("nolibs");
  TVXFPEng engine(empty);
  // 2 means no sensor was opened. The engine is still valid and processes buffers, but it is not
  // Active.
  EXPECT_EQ(engine.InitEngine(), 2);
  EXPECT_TRUE(engine.EngineValid());
  EXPECT_FALSE(engine.Active());
  EXPECT_EQ(engine.ImageWidth(), 328);
  EXPECT_EQ(engine.ImageHeight(), 356);
  EXPECT_EQ(engine.SensorSN(), "");
  EXPECT_EQ(engine.Vendor(), "");
  EXPECT_EQ(engine.ProduceName(), "");
  // ReservedParam stays 0 because the library is not loaded without a sensor.
  EXPECT_EQ(engine.ReservedParam(), 0);  // the library is not loaded without a sensor
  EXPECT_EQ(engine.RequireTemplateLimit(), 300);
  {
    // CurrentImage is read under the state's data mutex.
    std::lock_guard lock(engine.state().dataMutex);
    EXPECT_EQ(engine.state().CurrentImage.width, 328);
  }
  // Started already: 0, Active from now on, and the library is looked for.
  EXPECT_EQ(engine.InitEngine(), 0);
  EXPECT_TRUE(engine.Active());
  // The second call looks for the library and finds none in the empty folder, so ReservedParam
  // becomes -1.
  EXPECT_EQ(engine.ReservedParam(), -1);
  engine.EndEngine();
  EXPECT_FALSE(engine.EngineValid());
  EXPECT_FALSE(engine.Active());
  // After EndEngine the manager is gone, so the template limit is no longer available.
  EXPECT_THROW(engine.RequireTemplateLimit(), EngineError);
  fs::remove_all(empty);
}

TEST_F(EngineFlowTest, InitEngineOpensTheVirtualSensorAndEndEngineClosesIt) {
  // The virtual sensor reads its size, serial and aux-device flag from this configuration. The
  // values are checked below.
  configure("[Sensor]\nWidth=300\nHeight=400\nSerial=S-1\nAuxDevices=1\n");
  TVXFPEng engine(TAMSEK_MODULE_DIR);
  ASSERT_EQ(engine.InitEngine(), 0);
  EXPECT_TRUE(engine.EngineValid());
  EXPECT_TRUE(engine.Active());
  EXPECT_EQ(engine.ImageWidth(), 300);
  EXPECT_EQ(engine.ImageHeight(), 400);
  EXPECT_EQ(engine.SensorCount(), 1);
  EXPECT_EQ(engine.SensorSN(), "S-1");
  EXPECT_EQ(engine.Vendor(), "Corvane Inc.");
  EXPECT_EQ(engine.ProduceName(), "Tamsek Virtual Fingerprint Sensor");
  EXPECT_EQ(engine.IsSupportAuxDevice(), 1);
  EXPECT_EQ(engine.ReservedParam(), 0);
  sensor::TURUManager* first = engine.manager();
  EXPECT_EQ(engine.InitEngine(), 0);  // not reopened
  // A second InitEngine keeps the same manager object instead of opening a new one.
  EXPECT_EQ(engine.manager(), first);
  engine.EndEngine();
  EXPECT_EQ(engine.manager(), nullptr);
  EXPECT_EQ(engine.SensorCount(), 0);
  EXPECT_EQ(engine.SensorSN(), "");
  ASSERT_EQ(engine.InitEngine(), 0);  // opens the sensor again
  EXPECT_TRUE(engine.Active());
  EXPECT_EQ(engine.SensorSN(), "S-1");
}

TEST_F(EngineFlowTest, SensorIndexOutsideTheSensorsIsNoSensor) {
  // With one configured sensor, only index 0 is valid. -1, 1 and 7 all fall back to the no-sensor
  // result 2 and the default image size.
  for (std::int32_t index : {-1, 1, 7}) {
    TVXFPEng engine(TAMSEK_MODULE_DIR);
    engine.SetSensorIndex(index);
    EXPECT_EQ(engine.InitEngine(), 2) << index;
    EXPECT_FALSE(engine.Active()) << index;
    EXPECT_EQ(engine.ImageWidth(), 328) << index;
  }
}

TEST_F(EngineFlowTest, TheSecondGenerationLibraryDecidesInitEngineOnlyUnderVersionTen) {
  const fs::path folder = sensor::test::makeTempFolder("capture_only");
  fs::copy_file(fs::path(TAMSEK_MODULE_DIR) / platform::libraryFileName("vxfpCap"),
                folder / platform::libraryFileName("vxfpCap"));
  {
    TVXFPEng engine(folder);
    // Under version "9" a folder with only the capture library still starts with 0. The missing
    // second-generation library only shows as ReservedParam -1.
    EXPECT_EQ(engine.InitEngine(), 0);
    EXPECT_EQ(engine.ReservedParam(), -1);
  }
  {
    TVXFPEng engine(folder);
    engine.SetFPEngineVersion("10");
    // At version "10" the missing second-generation library makes InitEngine return -1, even
    // though the sensor is open and the engine is Active.
    EXPECT_EQ(engine.InitEngine(), -1);
    EXPECT_TRUE(engine.Active());
    EXPECT_EQ(engine.ReservedParam(), 0);
  }
  {
    TVXFPEng engine(TAMSEK_MODULE_DIR);
    engine.SetFPEngineVersion("10");
    EXPECT_EQ(engine.InitEngine(), 0);
  }
  fs::remove_all(folder);
}

// A stand-in second-generation library that records its threshold calls.
std::vector<std::int32_t> thresholdCalls;
std::int32_t TAMSEK_STDCALL recordThreshold(std::int32_t, std::int32_t mode, std::int32_t value) {
  // Packs both arguments into one number, so the mode of each call can be read back from the list.
  thresholdCalls.push_back(mode * 1000 + value);
  return 0;
}

TEST(EngineProperties, SettersClampOrReplaceOutOfRangeValues) {
  TVXFPEng engine(sensor::test::makeTempFolder("nolibs"));
  auto library = std::make_shared<sensor::AlgorithmLibrary>();
  library->context = 5;
  library->TAMSEK_MATCHINGPARAM = &recordThreshold;
  engine.state().library = library;
  thresholdCalls.clear();

  struct Case {
    std::int32_t given, enrollCount, threshold;
  };
  // EnrollCount is clamped into 1..4, for example 0 and -3 become 1, and 7, 55, 101 and 100 become
  // 4. A threshold outside range, such as 0, -3 or 101, is replaced by 10 instead of clamped.
  for (const Case& c : {Case{0, 1, 10}, Case{7, 4, 7}, Case{-3, 1, 10}, Case{2, 2, 2}, Case{101, 4, 10},
                        Case{55, 4, 55}, Case{100, 4, 100}}) {
    engine.SetEnrollCount(c.given);
    engine.SetThreshold(c.given);
    engine.SetOneToOneThreshold(c.given);
    EXPECT_EQ(engine.EnrollCount(), c.enrollCount) << c.given;
    EXPECT_EQ(engine.Threshold(), c.threshold) << c.given;
    EXPECT_EQ(engine.OneToOneThreshold(), c.threshold) << c.given;
  }
  // Only values in range reach the library, as value + 20.
  EXPECT_EQ(thresholdCalls, (std::vector<std::int32_t>{27, 22, 75, 120}));

  engine.SetEnrollCount(2);
  engine.BeginEnroll();
  engine.SetEnrollCount(4);
  EXPECT_EQ(engine.EnrollCount(), 2);  // kept during an enrollment
  // Starting an enrollment sets EnrollIndex to the count in force, here 2.
  EXPECT_EQ(engine.EnrollIndex(), 2);
  engine.CancelEnroll();
  engine.SetEnrollCount(4);
  EXPECT_EQ(engine.EnrollCount(), 4);

  // LowestQuality, FPEngineVersion and FakeFunOn are stored as given, with no range check.
  engine.SetLowestQuality(-5);
  EXPECT_EQ(engine.LowestQuality(), -5);
  engine.SetFPEngineVersion("anything");
  EXPECT_EQ(engine.FPEngineVersion(), "anything");
  engine.SetFakeFunOn(0);
  EXPECT_EQ(engine.FakeFunOn(), 0);
}

}  // namespace
}  // namespace tamsek::engine::test
