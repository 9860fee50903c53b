/*
 * Tests TURUManager with three kinds of library folder. The first has no usable library (an empty
 * folder, or a file binding no functions). The second holds the virtual sensor vxfpCap, configured
 * through VirtualSensorTest's INI file. The third holds the stuck library in TAMSEK_STUCK_DIR.
 * Capture tests go through EngineStandIn, which plays the engine's window side: it fetches on the
 * image message, and after each handled image it posts the restart that starts the next cycle. The
 * tests check what OpenSensor answers and fills in, which messages StatusCallback posts, and that
 * stopping, restarting and destroying the manager keep handlers from overlapping.
 */
#include "sensor/uru_manager.h"

#include <thread>

#include "sensor/libs/vxfpcap/image_file.h"
#include "sensor/tests/sensor_fixture.h"

namespace tamsek::sensor::test {
namespace {

TEST(TURUManager, WithoutTheLibraryThereIsNoSensor) {
  fs::path empty = makeTempFolder("nolib");
  // With nothing to load, OpenSensor marks SensorOpened, fails to load, and finds index 0 >
  // SensorCount - 1 = -1. It answers 2 and sets the no-sensor size 328×356 on the manager and on
  // the process-wide controlImageSize.
  TURUManager manager(empty);
  EXPECT_EQ(manager.StopFlag(), 1);
  EXPECT_EQ(manager.OpenSensor(0), 2);
  EXPECT_EQ(manager.SensorCount, 0);
  EXPECT_EQ(manager.ImageWidth, 328);
  EXPECT_EQ(manager.ImageHeight, 356);
  EXPECT_EQ(controlImageSize().width, 328);
  EXPECT_EQ(controlImageSize().height, 356);
  EXPECT_EQ(manager.Vendor, "Corvane Inc.");
  EXPECT_EQ(manager.ProductName, "Tamsek 200 Fingerprint Scanner");
  EXPECT_FALSE(manager.SensorOpened);
  EXPECT_FALSE(manager.ThreadStarted());
  // StartCapture returns at once without a library, a device handle and a buffer, so no thread is
  // started.
  manager.StartCapture();  // nothing to capture from
  EXPECT_FALSE(manager.ThreadStarted());
  manager.StopCapture();   // returns at once
  // FetchImage answers -1 when there is no library or buffer to capture into.
  EXPECT_EQ(manager.FetchImage(), -1);
  fs::remove_all(empty);
}

TEST(TURUManager, LibraryMissingAFunctionIsNoSensor) {
  // The platform test library exports none of the twelve functions.
  fs::path folder = makeTempFolder("partial");
  // The platform test library is copied under the vxfpCap file name. It loads but binds none of
  // the functions, and the manager treats that like no library at all.
  fs::copy_file(fs::path(TAMSEK_MODULE_DIR) / platform::libraryFileName("mi"),
                folder / platform::libraryFileName("vxfpCap"));
  TURUManager manager(folder);
  EXPECT_EQ(manager.OpenSensor(0), 2);
  EXPECT_EQ(manager.SensorCount, 0);
  fs::remove_all(folder);
}

// Each block builds a fresh manager, so each OpenSensor starts with SensorCount 0 and loads and
// initialises the library again.
TEST_F(VirtualSensorTest, SensorIndexWithinTheCountOpens) {
  configure("[vxfpCap]\nCount=2\n[Sensor1]\nWidth=300\nHeight=400\n");
  {
    TURUManager manager(TAMSEK_MODULE_DIR);
    // With Count=2, index 1 lies within 0..SensorCount-1 and opens; [Sensor1] gives that sensor
    // 300×400.
    EXPECT_EQ(manager.OpenSensor(1), 0);
    EXPECT_EQ(manager.SensorCount, 2);
    EXPECT_TRUE(manager.SensorOpened);
    EXPECT_GT(manager.DeviceHandle, 0);
    EXPECT_EQ(manager.ImageWidth, 300);
    EXPECT_EQ(manager.ImageHeight, 400);
    EXPECT_EQ(manager.RawWidth * manager.RawHeight, 300 * 400);
    EXPECT_EQ(manager.ImageBufferSize(), 300u * 400u);
    EXPECT_EQ(manager.Dpi, 500);
    EXPECT_EQ(controlImageSize().width, 300);
    EXPECT_EQ(controlImageSize().height, 400);
    // OpenSensor ends by calling StartCapture, and TCaptureImage::Start sets StopFlag to 0. So
    // right after a successful open a capture thread is waiting.
    EXPECT_TRUE(manager.ThreadStarted());
    EXPECT_EQ(manager.StopFlag(), 0);
  }
  {
    TURUManager manager(TAMSEK_MODULE_DIR);
    // Index 2 equals SensorCount, and 2 > 2 - 1 rejects it. The failed open also puts the shared
    // controlImageSize back to 328, overwriting the 300 the previous block set.
    EXPECT_EQ(manager.OpenSensor(2), 2);
    EXPECT_EQ(manager.SensorCount, 2);
    EXPECT_FALSE(manager.SensorOpened);
    EXPECT_FALSE(manager.ThreadStarted());
    EXPECT_EQ(manager.ImageWidth, 328);
    EXPECT_EQ(controlImageSize().width, 328);
  }
  {
    TURUManager manager(TAMSEK_MODULE_DIR);
    EXPECT_EQ(manager.OpenSensor(-1), 2);
  }
}

TEST_F(VirtualSensorTest, FailedInitialisationIsNoSensor) {
  // Each text (a bad init result, an unknown key, a bad width, a missing folder, an unterminated
  // section) leaves SensorCount at 0. Index 0 then fails the bound check and the library's last
  // error must explain why.
  for (const char* ini : {"[vxfpCap]\nInitResult=-3\n", "[vxfpCap]\nCount=1\nBogus=1\n", "[Sensor]\nWidth=0\n",
                          "[Sensor]\nImageFolder=does-not-exist\n", "[vxfpCap\nCount=1\n"}) {
    configure(ini);
    TURUManager manager(TAMSEK_MODULE_DIR);
    EXPECT_EQ(manager.OpenSensor(0), 2) << ini;
    EXPECT_EQ(manager.SensorCount, 0) << ini;
    EXPECT_FALSE(control_.error().empty()) << ini;
  }
  // Count=0 is a valid configuration with no sensors: 0 > 0 - 1 rejects index 0.
  configure("[vxfpCap]\nCount=0\n");
  TURUManager manager(TAMSEK_MODULE_DIR);
  EXPECT_EQ(manager.OpenSensor(0), 2);
}

TEST_F(VirtualSensorTest, DescriptionComesFromTheSensor) {
  configure(
      "[Sensor]\nVendor=Acme Biometrics\nProduct=Acme Reader 9\nSerial=SN-0042\nVendorId=0x1234\nProductId=0x5678\n"
      "AuxDevices=1\n");
  TURUManager manager(TAMSEK_MODULE_DIR);
  ASSERT_EQ(manager.OpenSensor(0), 0);
  EXPECT_EQ(manager.Vendor, "Acme Biometrics");
  EXPECT_EQ(manager.ProductName, "Acme Reader 9");
  EXPECT_EQ(manager.SerialNumber, "SN-0042");
  // Both ids come from one parameter: the low 16 bits give VendorId and the high 16 bits
  // ProductId. Here that parameter is 0x56781234.
  EXPECT_EQ(manager.VendorId, 0x1234);
  EXPECT_EQ(manager.ProductId, 0x5678);
  EXPECT_EQ(manager.AuxDeviceSupport, 1);
  EXPECT_EQ(manager.TemplateLimit, 300);
}

TEST_F(VirtualSensorTest, FakeDetectionSwitchGoesOnlyToProduct288) {
  for (int product : {288, 289}) {
    configure("[Sensor]\nProductId=" + std::to_string(product) + "\n");
    TURUManager manager(TAMSEK_MODULE_DIR);
    // OpenSensor calls SetFakeFunOn again once ProductId is known, and only product 288 gets the
    // value sent. So 288 counts 1 after the open and 2 after SetFakeFunOn(0), while 289 counts 0
    // both times.
    manager.SetFakeFunOn(1);  // before the open: only stored
    ASSERT_EQ(manager.OpenSensor(0), 0);
    int expected = product == 288 ? 1 : 0;
    EXPECT_EQ(control_.setParameterCount(0, kParamFakeDetection), expected) << product;
    manager.SetFakeFunOn(0);
    EXPECT_EQ(manager.FakeFunOn(), 0);
    EXPECT_EQ(control_.setParameterCount(0, kParamFakeDetection), 2 * expected) << product;
    if (product == 288) {
      EXPECT_EQ(manager.GetParameter(kParamFakeDetection), 0);
    }
  }
}

TEST(TURUManager, StatusCallbackPostsOnlyWhileCapturing) {
  std::vector<std::uint32_t> got;
  platform::MessageWindow window([&](std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(l, 0);
    got.push_back(m);
    return 0;
  });
  UserBlock block;
  block.NotifyWindow = window.handle();
  block.StopFlag = 0;
  struct Case {
    std::int32_t status, answer;
  } cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {0, 1}, {-7, 1}};
  for (const Case& c : cases) {
    std::int32_t status = c.status;
    EXPECT_EQ(TURUManager::StatusCallback(&status, &block), c.answer) << c.status;
  }
  window.pump();
  EXPECT_EQ(got, (std::vector<std::uint32_t>{1425, 1324, 1325}));
  got.clear();
  // Once StopFlag is set, StatusCallback answers 0 and posts nothing, whatever the status.
  block.StopFlag = 1;
  for (std::int32_t status : {1, 2, 3, 4}) EXPECT_EQ(TURUManager::StatusCallback(&status, &block), 0);
  window.pump();
  EXPECT_TRUE(got.empty());

  std::uint8_t pixels[4];
  block.ImageBuffer = pixels;
  // BufferCallback ignores its first argument and hands back the block's ImageBuffer.
  EXPECT_EQ(TURUManager::BufferCallback(123, &block), pixels);
  EXPECT_EQ(TURUManager::ThirdCallback(), 0);
}

TEST_F(VirtualSensorTest, AfterStopCaptureTheSensorPostsNothing) {
  configure("[Sensor]\nWidth=64\nHeight=48\nTouchMs=0\n");
  TURUManager manager(TAMSEK_MODULE_DIR);
  EngineStandIn engine(manager);
  ASSERT_EQ(manager.OpenSensor(0), 0);
  manager.SetNotifyWindow(engine.window());
  ASSERT_EQ(control_.placeGrey(0, 64, 48, 77), 0);
  // restarts reaching 1 shows onImage posted the restart message, which it does only while
  // StopFlag is 0.
  ASSERT_TRUE(engine.pumpUntil([&] { return engine.imageCount() == 1 && engine.restarts == 1; }));
  EXPECT_EQ(engine.touches, 1);
  EXPECT_EQ(engine.images(), std::vector<int>{77});
  control_.liftFinger(0);
  ASSERT_TRUE(engine.pumpUntil([&] { return engine.leaves == 1; }));

  // StopCapture sets StopFlag and advances the cycle. The touch, image and leave from placing 88
  // and lifting therefore reach the window as nothing, and every count stays as it was.
  manager.StopCapture();
  EXPECT_FALSE(manager.ThreadStarted());
  EXPECT_EQ(manager.StopFlag(), 1);
  std::int32_t status = kStatusTouching;
  EXPECT_EQ(TURUManager::StatusCallback(&status, manager.userBlock()), 0);
  control_.placeGrey(0, 64, 48, 88);
  control_.liftFinger(0);
  engine.pumpFor(300ms);
  EXPECT_EQ(engine.touches, 1);
  EXPECT_EQ(engine.leaves, 1);
  EXPECT_EQ(engine.fetches, 1);
  EXPECT_EQ(engine.imageCount(), 1u);

  // Capture again: the image placed while stopped was dropped, a new one arrives.
  manager.StartCapture();
  control_.placeGrey(0, 64, 48, 99);
  // StartCapture sets StopFlag back to 0 through TCaptureImage::Start, and the new thread waits
  // for a new image. The 88 placed while stopped never arrives, only 99.
  ASSERT_TRUE(engine.pumpUntil([&] { return engine.imageCount() == 2; }));
  EXPECT_EQ(engine.images(), (std::vector<int>{77, 99}));
}

TEST_F(VirtualSensorTest, OneCaptureThreadAtATime) {
  configure("[Sensor]\nWidth=40\nHeight=40\nTouchMs=0\n");
  TURUManager manager(TAMSEK_MODULE_DIR);
  EngineStandIn engine(manager);
  // Each handled image takes 20 ms. The next cycle starts only from the restart posted after the
  // handler returns, so maxInHandler must stay 1.
  engine.handlerTime = 20ms;  // images arrive faster than they are handled
  ASSERT_EQ(manager.OpenSensor(0), 0);
  manager.SetNotifyWindow(engine.window());
  manager.StartCapture();  // already started: no second thread
  manager.StartCapture();
  EXPECT_TRUE(manager.ThreadStarted());
  std::vector<int> placed;
  for (int i = 1; i <= 12; ++i) {
    placed.push_back(i * 10);
    ASSERT_EQ(control_.placeGrey(0, 40, 40, static_cast<std::uint8_t>(i * 10)), 0);
    // Each image is awaited before the next one is placed, so all twelve must arrive and in
    // placing order.
    ASSERT_TRUE(engine.pumpUntil([&] { return engine.imageCount() == static_cast<std::size_t>(i); }));
  }
  EXPECT_EQ(engine.images(), placed);
  EXPECT_EQ(engine.maxInHandler, 1);
}

TEST_F(VirtualSensorTest, ImagesFromTheFolderArriveInOrder) {
  fs::path images = folder_ / "images";
  fs::create_directories(images);
  const std::uint8_t greys[] = {11, 22, 33, 44, 55};
  for (int i = 0; i < 5; ++i) writePgm(images / ("finger" + std::to_string(i) + ".pgm"), 50, 60, greys[i]);
  std::ofstream(images / "notes.txt") << "not an image";
  // ImageFolder is read relative to the INI file's folder. notes.txt is not an image and does not
  // count among the five that arrive. With Loop=0 each file plays once.
  configure("[Sensor]\nWidth=50\nHeight=60\nImageFolder=images\nLoop=0\nTouchMs=5\nHoldMs=5\nGapMs=5\n");
  TURUManager manager(TAMSEK_MODULE_DIR);
  EngineStandIn engine(manager);
  // Play starts as soon as capture does: the window must be known before the
  // open, or the first finger's messages have no receiver.
  manager.SetNotifyWindow(engine.window());
  ASSERT_EQ(manager.OpenSensor(0), 0);
  ASSERT_TRUE(engine.pumpUntil([&] { return engine.imageCount() == 5 && engine.leaves == 5; }));
  EXPECT_EQ(engine.images(), (std::vector<int>{11, 22, 33, 44, 55}));
  EXPECT_EQ(engine.touches, 5);
  EXPECT_EQ(engine.fetches, 5);
  engine.pumpFor(200ms);  // no loop: nothing more comes
  EXPECT_EQ(engine.imageCount(), 5u);
}

TEST_F(VirtualSensorTest, ImageFileArrivesCentredInTheBuffer) {
  fs::path file = fs::path(TAMSEK_DATA_DIR) / "fvc2002_db1_b" / "101_1.tif";
  if (!fs::exists(file)) GTEST_SKIP() << "no " << file;
  configure("[Sensor]\nWidth=328\nHeight=356\nTouchMs=0\n");
  TURUManager manager(TAMSEK_MODULE_DIR);
  std::vector<std::uint8_t> got;
  std::atomic<bool> done{false};
  // There is no EngineStandIn here, so nothing posts a restart: the thread hands on exactly one
  // image and ends.
  manager.SetOnImage([&](std::uint8_t* buffer) {
    got.assign(buffer, buffer + manager.ImageBufferSize());
    done = true;
  });
  ASSERT_EQ(manager.OpenSensor(0), 0);
  ASSERT_EQ(control_.placeFinger(0, file.string().c_str()), 0) << control_.error();
  for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(done);
  vxfp::GreyImage image;
  std::string error;
  ASSERT_TRUE(vxfp::readGreyImage(file, image, error)) << error;
  std::vector<std::uint8_t> expected(328 * 356);
  // The expected buffer is the same file read and centred into 328×356 by the image helpers, so
  // the comparison checks centring byte for byte.
  vxfp::placeCentred(image, 328, 356, expected.data());
  EXPECT_EQ(got, expected);
  // A missing file answers -2 and names the file in the error; sensor index 5 does not exist and
  // answers -1.
  EXPECT_EQ(control_.placeFinger(0, (folder_ / "missing.png").string().c_str()), -2);
  EXPECT_NE(control_.error().find("missing.png"), std::string::npos);
  EXPECT_EQ(control_.placeFinger(5, file.string().c_str()), -1);
  // Capture is stopped and the handler removed before got and done, which the lambda references,
  // go out of scope.
  manager.StopCapture();
  manager.SetOnImage(nullptr);
}

TEST_F(VirtualSensorTest, RepeatedStartStopWhileFingersComeAndGo) {
  configure("[Sensor]\nWidth=32\nHeight=32\nTouchMs=0\n[vxfpCap]\nPollMs=5\n");
  TURUManager manager(TAMSEK_MODULE_DIR);
  EngineStandIn engine(manager);
  ASSERT_EQ(manager.OpenSensor(0), 0);
  manager.SetNotifyWindow(engine.window());
  std::atomic<bool> stop{false};
  // The finger thread keeps placing and lifting while the main thread stops and starts capture 40
  // times. An image that arrives for a stopped cycle fails the cycle check in Execute and is
  // dropped.
  std::thread finger([&] {
    for (int i = 0; !stop; ++i) {
      control_.placeGrey(0, 32, 32, static_cast<std::uint8_t>(i));
      std::this_thread::sleep_for(2ms);
      control_.liftFinger(0);
    }
  });
  for (int round = 0; round < 40; ++round) {
    manager.StopCapture();
    EXPECT_FALSE(manager.ThreadStarted());
    engine.pumpFor(2ms);
    manager.StartCapture();
    EXPECT_TRUE(manager.ThreadStarted());
    engine.pumpFor(3ms);
  }
  stop = true;
  finger.join();
  // Each new capture thread joins its predecessor before calling Execute, so handlers never
  // overlap even under this churn.
  EXPECT_EQ(engine.maxInHandler, 1);
  EXPECT_GT(engine.imageCount(), 0u);
}

TEST_F(VirtualSensorTest, DestroyDuringCapture) {
  configure("[Sensor]\nWidth=32\nHeight=32\nTouchMs=0\n[vxfpCap]\nPollMs=5\n");
  for (int round = 0; round < 30; ++round) {
    auto manager = std::make_unique<TURUManager>(TAMSEK_MODULE_DIR);
    EngineStandIn engine(*manager);
    ASSERT_EQ(manager->OpenSensor(0), 0);
    manager->SetNotifyWindow(engine.window());
    control_.placeGrey(0, 32, 32, static_cast<std::uint8_t>(round));
    if (round % 3 == 0) engine.pumpFor(1ms);
    if (round % 2 == 0) control_.liftFinger(0);
    // The engine forgets the manager before the reset. Messages still queued, which are pumped
    // afterwards, then find manager_ null instead of a destroyed manager.
    engine.forgetManager();
    // The destructor stops capture, closes the sensor if the thread is still inside the library,
    // and clears the handler before letting go of the shared state.
    manager.reset();  // the capture thread is waiting in the library or handling an image
    engine.pumpFor(1ms);
  }
}

// A library that keeps the capture thread inside sensorGetStatus until the
// sensor is closed: destroying the manager must close the sensor to release the
// thread and unload the library only after the thread has left it (the library
// aborts the process otherwise).
TEST(TURUManager, DestroyReleasesAThreadStuckInTheLibrary) {
  // Reads the stuck library's count of sensorGetStatus calls, or -1 when it cannot be loaded or
  // bound.
  auto statusCalls = [] {
    auto library = platform::Library::load(TAMSEK_STUCK_DIR, "vxfpCap");
    std::int32_t (*calls)() = nullptr;
    return library && library->bind("stuckStatusCalls", calls) ? calls() : -1;
  };
  std::atomic<int> images{0};
  {
    TURUManager manager(TAMSEK_STUCK_DIR);
    manager.SetOnImage([&](std::uint8_t*) { ++images; });
    ASSERT_EQ(manager.OpenSensor(0), 0);
    EXPECT_EQ(manager.ImageWidth, 32);
    // Gives the capture thread up to 400 × 5 ms = 2 s to enter sensorGetStatus.
    for (int i = 0; i < 400 && statusCalls() < 1; ++i) std::this_thread::sleep_for(5ms);
    // Exactly one call: the thread stays inside until the sensor is closed. Leaving the block then
    // runs the destructor, whose wait for StopCapture passes unheeded, so closeSensor releases the
    // thread.
    EXPECT_EQ(statusCalls(), 1);
  }
  // The released thread returns 50 ms later, finds StopFlag set and the cycle advanced, and skips
  // the handler.
  EXPECT_EQ(images, 0);  // the released thread saw the stop and handed nothing on
}

}  // namespace
}  // namespace tamsek::sensor::test
