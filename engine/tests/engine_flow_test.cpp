// The capture, enrollment and verification flow end to end: the virtual
// sensor and the second-generation library loaded at run time, real prints.
#include <fstream>

#include "engine/tests/engine_fixture.h"
#include "match/compact_template.h"
#include "match/template_decode.h"

namespace tamsek::engine::test {
namespace {

// Reads the template version from the first two bytes; anything shorter gives -1.
int versionOf(const Variant& v) { return v.bytes().size() >= 2 ? templateVersion(v.bytes().data()) : -1; }

TEST_F(EngineFlowTest, ThreeImageEnrollmentRaisesFeatureInfoThreeTimesThenOnEnrollWithARegistrationTemplate) {
  auto engine = startEngine();
  engine->BeginEnroll();
  EXPECT_TRUE(engine->IsRegister());
  // The enroll index starts at the default of 3 and counts down with each stored sample.
  EXPECT_EQ(engine->EnrollIndex(), 3);
  for (int i = 1; i <= 3; ++i) {
    // Places impression i and waits until i feature events exist in all; the third round also
    // waits for the enroll event.
    placeAndWait(*engine, 101, i, i, i == 3 ? "enroll" : nullptr, 1);
    // The sample is stored once OnFeatureInfo has returned.
    EXPECT_TRUE(pumpUntil(*engine, [&] { return engine->EnrollIndex() == 3 - i; }));
  }
  // Each accepted sample reports quality 0.
  EXPECT_EQ(log_.qualities(), (std::vector<std::int32_t>{0, 0, 0}));
  EXPECT_EQ(log_.sentOrder(), (std::vector<std::string>{"feature", "feature", "feature", "enroll"}));
  const RecordedEvent* enroll = log_.last("enroll");
  ASSERT_NE(enroll, nullptr);
  EXPECT_TRUE(enroll->result);
  ASSERT_TRUE(enroll->templ.isBytes());
  // Registration templates carry version 26; verification templates carry 29.
  EXPECT_EQ(versionOf(enroll->templ), 26);
  // The length in the template header equals the delivered size, so no bytes follow the template.
  EXPECT_EQ(templateLength(enroll->templ.bytes()), static_cast<int>(enroll->templ.bytes().size()));
  EXPECT_FALSE(engine->IsRegister());
  EXPECT_EQ(engine->GetTemplate(), enroll->templ);
  EXPECT_EQ(engine->GetTemplateEx("9"), enroll->templ);

  // The verification template of the last sample carries a zero block, scrambled.
  const Variant ver = engine->GetVerTemplate();
  ASSERT_TRUE(ver.isBytes());
  EXPECT_EQ(versionOf(ver), 29);
  // SplitTemplate separates the template from its appended block.
  const SplitTemplateResult split = SplitTemplate(ver.bytes());
  EXPECT_TRUE(split.templateValid);
  EXPECT_TRUE(split.blockPresent);
  // The total size is the template length plus the 300-byte block.
  EXPECT_EQ(ver.bytes().size(), static_cast<std::size_t>(split.templateLength) + 300);
  // The block, as SplitTemplate returns it, is 300 zero bytes.
  EXPECT_EQ(std::vector<std::uint8_t>(split.block.begin(), split.block.begin() + 300), std::vector<std::uint8_t>(300, 0));

  // The second-generation registration template came from the library.
  const Variant reg10 = engine->GetTemplateEx("10");
  ASSERT_TRUE(reg10.isBytes());
  ASSERT_GE(reg10.bytes().size(), 10u);
  // The library's templates begin with the four bytes "FPS2".
  EXPECT_EQ(std::string(reg10.bytes().begin(), reg10.bytes().begin() + 4), "FPS2");

  EXPECT_EQ(log_.count("image"), 3);
  // Touch events may repeat, so only a lower bound is checked.
  EXPECT_GE(log_.count("touch"), 3);
  // All events, sent and posted, arrive on the thread that pumps the window.
  EXPECT_TRUE(log_.allOn(std::this_thread::get_id()));
}

TEST_F(EngineFlowTest, OneImageEnrollsWithEnrollCountOneAndTheFileIsWrittenOnlyWhenItsEventIsAssigned) {
  const fs::path file = folder_ / "reg.tpl";
  auto engine = startEngine();
  engine->SetEnrollCount(1);
  engine->SetRegTplFileName(file.string());
  engine->BeginEnroll();
  placeAndWait(*engine, 102, 1, 1, "enroll", 1);
  ASSERT_TRUE(log_.last("enroll")->result);  // the print reaches its self-comparison threshold
  EXPECT_EQ(versionOf(log_.last("enroll")->templ), 26);
  // With no OnEnrollToFile handler assigned, the registration file is not written.
  EXPECT_FALSE(fs::exists(file));

  engine->OnEnrollToFile = [this](TVXFPEng&, bool ok) { log_.add("enrollFile", 0, ok); };
  engine->BeginEnroll();
  // A host that starts the next enrollment from OnEnroll keeps it.
  engine->OnEnroll = [this](TVXFPEng& sender, bool ok, const Variant& t) {
    log_.add("enroll", 0, ok, t);
    // Calling BeginEnroll from inside OnEnroll leaves the new enrollment active after the handler
    // returns.
    sender.BeginEnroll();
  };
  // Counts are cumulative: two feature events and two enroll events in all.
  placeAndWait(*engine, 102, 2, 2, "enroll", 2);
  // The file event is raised before OnEnroll.
  EXPECT_EQ(log_.sentOrder(), (std::vector<std::string>{"feature", "enroll", "feature", "enrollFile", "enroll"}));
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(ReadTemplateFile(file.string()), log_.last("enroll")->templ.bytes());
  EXPECT_TRUE(engine->IsRegister());
  // The enrollment begun inside the handler is still open, waiting for its single sample.
  EXPECT_EQ(engine->EnrollIndex(), 1);
}

TEST_F(EngineFlowTest, EnrollCountFourTakesFourImagesMergesThreeAndReadsThreeAfterwards) {
  auto engine = startEngine();
  engine->SetEnrollCount(4);
  engine->BeginEnroll();
  for (int i = 1; i <= 4; ++i) placeAndWait(*engine, 102, i, i, i == 4 ? "enroll" : nullptr, 1);
  EXPECT_EQ(log_.count("enroll"), 1);
  EXPECT_EQ(log_.qualities().size(), 4u);
  EXPECT_TRUE(log_.last("enroll")->result);
  // Four samples were taken, yet EnrollCount reads 3 afterwards.
  EXPECT_EQ(engine->EnrollCount(), 3);
}

TEST_F(EngineFlowTest, ALowQualityImageRaisesOnlyFeatureInfoOneAndDoesNotCount) {
  auto engine = startEngine();
  engine->BeginEnroll();
  // A uniform grey image the size of the sensor.
  ASSERT_EQ(control_.placeGrey(0, 388, 374, 200), 0);
  ASSERT_TRUE(pumpUntil(*engine, [&] { return log_.count("feature") == 1; }));
  // The quality falls below the lowest accepted, and the feature event carries 1.
  EXPECT_EQ(engine->LastQuality() < engine->LowestQuality(), true);
  // The rejected image does not count as a sample.
  EXPECT_EQ(engine->EnrollIndex(), 3);
  // A good print afterwards is the first sample; nothing came between.
  placeAndWait(*engine, 101, 1, 2);
  EXPECT_TRUE(pumpUntil(*engine, [&] { return engine->EnrollIndex() == 2; }));
  EXPECT_EQ(log_.sentOrder(), (std::vector<std::string>{"feature", "feature"}));
  EXPECT_EQ(log_.qualities(), (std::vector<std::int32_t>{1, 0}));
}

TEST_F(EngineFlowTest, AFakeFingerIsRejectedUntilDetectionIsSwitchedOff) {
  // With these sensor settings, the print is reported with quality -1 and no capture follows.
  configure("[Sensor]\nWidth=388\nHeight=374\nProductId=288\nLiveness=7\n");
  auto engine = startEngine();
  placeAndWait(*engine, 101, 1, 1);
  EXPECT_EQ(log_.qualities(), (std::vector<std::int32_t>{-1}));
  EXPECT_EQ(engine->LastQuality(), -1);

  // 0 switches fake detection off, so the next print is captured.
  engine->SetFakeFunOn(0);
  placeAndWait(*engine, 101, 2, 2, "capture", 1);
  EXPECT_EQ(log_.qualities(), (std::vector<std::int32_t>{-1, 0}));
  EXPECT_EQ(log_.sentOrder(), (std::vector<std::string>{"feature", "feature", "capture"}));
}

TEST_F(EngineFlowTest, CaptureDeliversARegistrationVersionTemplateAndWritesItsFileWhenAssigned) {
  const fs::path file = folder_ / "ver.tpl";
  auto engine = startEngine(true);
  engine->SetVerTplFileName("  " + file.string());  // blanks count only for the emptiness test
  placeAndWait(*engine, 104, 1, 1, "capture", 1);
  EXPECT_FALSE(fs::exists(file));  // the untrimmed name is used, which names another file
  engine->SetVerTplFileName(file.string());
  placeAndWait(*engine, 104, 2, 2, "capture", 2);
  const RecordedEvent* capture = log_.last("capture");
  EXPECT_TRUE(capture->result);
  EXPECT_EQ(versionOf(capture->templ), 26);
  EXPECT_EQ(engine->GetTemplateEx("9"), capture->templ);
  // The file event is raised for both captures, the first with the padded name as well, and each
  // time before OnCapture.
  EXPECT_EQ(log_.sentOrder(),
            (std::vector<std::string>{"feature", "captureFile", "capture", "feature", "captureFile", "capture"}));
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(ReadTemplateFile(file.string()), capture->templ.bytes());
  std::error_code ec;
  // The error_code overload keeps a missing padded-name file from throwing.
  fs::remove(fs::path("  " + file.string()), ec);
}

TEST_F(EngineFlowTest, AutoIdentifyAnswersWithTheIdentificationArray) {
  auto engine = startEngine();
  EngineState& s = engine->state();
  // The cache is created directly in the engine state and linked for auto-identification with
  // score 10.
  const std::int32_t cache = s.caches.create();
  s.IdentifyCache = cache;
  s.IdentifyScore = 10;
  engine->SetAutoIdentify(true);

  placeAndWait(*engine, 105, 1, 1, "capture", 1);
  const Variant empty = log_.last("capture")->templ;
  ASSERT_TRUE(empty.isIntegers());
  // Against an empty cache, the array holds id -1, the score 10 that was set, and 0 compared.
  EXPECT_EQ(empty.integers(), (Variant::Integers{-1, 10, 0, 0}));

  // Enroll the finger without identification, add it, and capture it again.
  engine->SetAutoIdentify(false);
  engine->SetEnrollCount(1);
  engine->BeginEnroll();
  placeAndWait(*engine, 105, 2, 2, "enroll", 1);
  ASSERT_TRUE(log_.last("enroll")->result);
  const std::vector<std::uint8_t> reg = log_.last("enroll")->templ.bytes();
  // withCache runs the lambda on the cache behind the handle; the template is stored under id 77.
  ASSERT_TRUE(s.caches.withCache(cache, [&](CFPMEMBASE* c) { return addTemplate(c, 77, reg); }));
  engine->SetAutoIdentify(true);
  placeAndWait(*engine, 105, 3, 3, "capture", 2);
  const Variant found = log_.last("capture")->templ;
  ASSERT_TRUE(found.isIntegers());
  EXPECT_EQ(found.integers()[0], 77);
  EXPECT_GE(found.integers()[1], engine->Threshold());
  EXPECT_EQ(found.integers()[2], 1);
  EXPECT_EQ(engine->VerScore(), found.integers()[1]);
  // After auto-identification, GetTemplateEx("9") returns the identification array.
  EXPECT_EQ(engine->GetTemplateEx("9"), found);
}

TEST_F(EngineFlowTest, IsImageChangeShowsAndExtractsTheMirrorOfTheSensorImage) {
  auto engine = startEngine();
  // CurrentImage is copied under dataMutex because the capture thread writes it.
  auto current = [&] {
    std::lock_guard lock(engine->state().dataMutex);
    return engine->state().CurrentImage;
  };
  placeAndWait(*engine, 106, 1, 1);
  const GreyBitmap plain = current();
  engine->SetIsImageChange(true);
  // The same impression is placed again; the wait is for the second feature event in all.
  placeAndWait(*engine, 106, 1, 2);
  const GreyBitmap changed = current();
  ASSERT_EQ(plain.width, 388);
  ASSERT_EQ(changed.width, 388);
  for (int y = 0; y < plain.height; ++y)
    for (int x = 0; x < plain.width; ++x)
      ASSERT_EQ(changed.row(y)[x], plain.row(y)[plain.width - 1 - x]) << x << "," << y;
}

TEST_F(EngineFlowTest, CancelCaptureDropsImagesAndBeginCaptureResumes) {
  auto engine = startEngine();
  engine->CancelCapture();
  // After the cancel, the sensor manager's stop flag reads 1.
  EXPECT_EQ(engine->manager()->StopFlag(), 1);
  // An image reaching the handler after the cancel is dropped: nothing is posted or sent.
  const cli::GreyImage image = print(101, 1);
  // The generation is read after the cancel, and the handler is called on another thread, as a
  // late image would arrive.
  const std::uint64_t gen = engine->state().currentGeneration();
  std::thread late([&] { engine->state().HandleSensorImage(image.pixels.data(), gen); });
  late.join();
  // pump returning 0 means nothing was posted.
  EXPECT_EQ(engine->window().pump(), 0);
  EXPECT_TRUE(log_.events.empty());

  engine->BeginCapture();
  placeAndWait(*engine, 101, 2, 1, "capture", 1);
  EXPECT_EQ(log_.sentOrder(), (std::vector<std::string>{"feature", "capture"}));
}

// The host does not pump: the capture thread waits in OnFeatureInfo's message.
// EndEngine releases it, nothing is raised for that image, and the engine starts again.
TEST_F(EngineFlowTest, EndEngineWhileCapturingReleasesACaptureThreadWaitingForTheHost) {
  auto engine = startEngine();
  place(101, 1);
  // waitUntil does not pump, so the capture thread stays blocked inside OnFeatureInfo's sent
  // message.
  ASSERT_TRUE(waitUntil([&] { return engine->state().sendsWaiting() == 1; }));
  engine->EndEngine();
  // EndEngine leaves no sends waiting.
  EXPECT_EQ(engine->state().sendsWaiting(), 0);
  EXPECT_FALSE(engine->EngineValid());
  // Pumping after EndEngine delivers no event for that image.
  engine->window().pump();
  EXPECT_EQ(log_.count("feature"), 0);
  EXPECT_EQ(log_.count("capture"), 0);

  // The engine can be started again; the quality list then holds only the new image's 0.
  ASSERT_EQ(engine->InitEngine(), 0);
  placeAndWait(*engine, 101, 2, 1, "capture", 1);
  EXPECT_EQ(log_.qualities(), (std::vector<std::int32_t>{0}));
}

TEST_F(EngineFlowTest, DestructionReleasesACaptureThreadWaitingForAHostThatNeverPumps) {
  auto engine = startEngine();
  place(101, 1);
  ASSERT_TRUE(waitUntil([&] { return engine->state().sendsWaiting() == 1; }));
  // Destroying the engine while a send waits delivers no events.
  engine.reset();
  EXPECT_TRUE(log_.events.empty());
}

TEST_F(EngineFlowTest, TwoEnginesWorkIndependently) {
  // Count=2 provides two virtual sensors, indexes 0 and 1.
  configure("[vxfpCap]\nCount=2\n[Sensor]\nWidth=388\nHeight=374\n");
  auto a = std::make_unique<TVXFPEng>(TAMSEK_MODULE_DIR);
  auto b = std::make_unique<TVXFPEng>(TAMSEK_MODULE_DIR);
  EventLog logA, logB;
  logA.attach(*a);
  logB.attach(*b);
  // The sensor index must be set before InitEngine.
  b->SetSensorIndex(1);
  ASSERT_EQ(a->InitEngine(), 0);
  ASSERT_EQ(b->InitEngine(), 0);
  EXPECT_EQ(a->SensorSN(), "VS00000");
  EXPECT_EQ(b->SensorSN(), "VS00001");
  a->SetEnrollCount(1);
  a->BeginEnroll();
  b->SetAutoIdentify(true);
  // Engine b's auto-identification is linked to an empty cache, so its capture delivers an integer
  // array.
  b->state().IdentifyCache = b->state().caches.create();

  const cli::GreyImage one = print(107, 1), two = print(108, 1);
  ASSERT_EQ(control_.placeFingerImage(0, one.pixels.data(), one.width, one.height), 0);
  ASSERT_EQ(control_.placeFingerImage(1, two.pixels.data(), two.width, two.height), 0);
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  // Each engine raises its events only when its own window is pumped, so both are pumped in turn.
  while ((logA.count("enroll") < 1 || logB.count("capture") < 1) && std::chrono::steady_clock::now() < deadline) {
    a->window().pumpFor(2ms);
    b->window().pumpFor(2ms);
  }
  EXPECT_EQ(logA.sentOrder(), (std::vector<std::string>{"feature", "enroll"}));
  EXPECT_EQ(logB.sentOrder(), (std::vector<std::string>{"feature", "capture"}));
  EXPECT_TRUE(logB.last("capture")->templ.isIntegers());
  EXPECT_TRUE(logA.last("enroll")->templ.isBytes());
  EXPECT_FALSE(a->IsRegister());
}

TEST_F(EngineFlowTest, AnImageFromTheHostIsProcessedOnItsThreadWithEventsRaisedAtOnce) {
  TVXFPEng engine(sensor::test::makeTempFolder("nolibs"));
  log_.attach(engine);
  // Started without libraries: InitEngine returns 2.
  ASSERT_EQ(engine.InitEngine(), 2);
  const cli::GreyImage image = print(101, 1);
  GreyBitmap bitmap(image.width, image.height);
  bitmap.pixels = image.pixels;
  // 500 is the image's resolution. The feature and capture events are raised on this thread before
  // ProcessImage returns.
  engine.ProcessImage(bitmap, 500);
  // Without the library there is no quality figure: the own extraction decides.
  EXPECT_EQ(log_.sentOrder(), (std::vector<std::string>{"feature", "capture"}));
  EXPECT_EQ(log_.qualities(), (std::vector<std::int32_t>{0}));
  EXPECT_EQ(versionOf(log_.last("capture")->templ), 26);
  EXPECT_EQ(log_.count("image"), 0);  // posted: raised when the window is pumped
  engine.window().pump();
  EXPECT_EQ(log_.count("image"), 1);
  {
    std::lock_guard lock(engine.state().dataMutex);
    EXPECT_EQ(engine.state().CurrentImage.width, 328);  // the 328 x 356 working image
    EXPECT_EQ(engine.state().CurrentImage.height, 356);
  }

  // Silent processing: the template is made, the capture event is not raised.
  engine.state().SilentProcessing = true;
  engine.ProcessImage(bitmap, 500);
  engine.state().SilentProcessing = false;
  // The silent call added only a feature event.
  EXPECT_EQ(log_.sentOrder(), (std::vector<std::string>{"feature", "capture", "feature"}));
  // The template is still made and stored.
  EXPECT_EQ(versionOf(engine.GetTemplate()), 26);

  // A 1000 dpi image is halved before it is centred.
  GreyBitmap doubled(image.width * 2, image.height * 2);
  for (int y = 0; y < doubled.height; ++y)
    for (int x = 0; x < doubled.width; ++x) doubled.row(y)[x] = image.pixels[(y / 2) * image.width + x / 2];
  engine.ProcessImage(doubled, 1000);
  std::lock_guard lock(engine.state().dataMutex);
  const GreyBitmap& current = engine.state().CurrentImage;
  // Centred: the print's centre pixel lands on the working image's centre.
  const int ox = (image.width - 328) / 2, oy = (image.height - 356) / 2;
  // For the 388 x 374 print, the centring offsets are ox = 30 and oy = 9. A grid of every 37th row
  // and 41st column is checked.
  for (int y = 0; y < 356; y += 37)
    for (int x = 0; x < 328; x += 41) ASSERT_EQ(current.row(y)[x], image.pixels[(y + oy) * image.width + x + ox]);
}

TEST(EngineShutdown, DestructionWhileTheCaptureThreadIsInsideTheCaptureLibrary) {
  std::atomic<int> images{0};
  {
    // This folder's capture library blocks its caller and counts its status calls.
    TVXFPEng engine(TAMSEK_STUCK_DIR);
    engine.OnFeatureInfo = [&](TVXFPEng&, std::int32_t) { ++images; };
    ASSERT_EQ(engine.InitEngine(), 0);
    EXPECT_EQ(engine.ReservedParam(), -1);  // no second-generation library there
    // The capture library is loaded separately to read its call count; -1 means loading or binding
    // failed.
    auto statusCalls = [] {
      auto library = platform::Library::load(TAMSEK_STUCK_DIR, "vxfpCap");
      std::int32_t (*calls)() = nullptr;
      return library && library->bind("stuckStatusCalls", calls) ? calls() : -1;
    };
    // Once the capture thread has called into the library, the scope ends and the engine is
    // destroyed while that thread is still inside.
    ASSERT_TRUE(waitUntil([&] { return statusCalls() >= 1; }));
  }
  // The destroyed engine raised no feature event.
  EXPECT_EQ(images, 0);
}

}  // namespace
}  // namespace tamsek::engine::test
