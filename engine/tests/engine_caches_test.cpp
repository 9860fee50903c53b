// The engine's cache, identification and one-to-one members on both sides.
#include "engine/tests/engine_fixture.h"
#include "engine/tests/library_fixture.h"
#include "engine/tests/real_templates.h"

namespace tamsek::engine::test {
namespace {

// An engine started without a sensor (its folder holds no libraries), and
// templates of the shared prints.
class EngineCaches : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests skip rather than fail when the shared prints are absent.
    if (!fs::exists(printPath(101, 1))) GTEST_SKIP() << "shared prints not found in " << TAMSEK_DATA_DIR;
    // The "nolibs" folder holds no libraries, so InitEngine returns 2 here instead of 0.
    engine_ = std::make_unique<TVXFPEng>(sensor::test::makeTempFolder("nolibs"));
    ASSERT_EQ(engine_->InitEngine(), 2);
  }
  // Wraps raw template bytes in a Variant for the engine calls.
  static Variant bytes(const std::vector<std::uint8_t>& b) { return Variant::fromBytes(b); }
  std::unique_ptr<TVXFPEng> engine_;
};

TEST(EngineCachesBeforeStart, GenerationNineVerificationAndIdentificationFailWithAnError) {
  // This engine is never started with InitEngine.
  TVXFPEng engine(sensor::test::makeTempFolder("nolibs"));
  const Variant t = Variant::fromBytes(verificationTemplate("101_5"));
  const std::int32_t cache = engine.CreateFPCacheDB();
  std::int32_t score = 0, processed = 0;
  bool changed = true;
  EXPECT_THROW(engine.IdentificationInFPCacheDB(cache, t, score, processed), EngineError);
  EXPECT_THROW(engine.VerFinger(t, t, false, changed), EngineError);
  std::string str = EncodeTemplateString(t.bytes());
  // Unlike the Variant and file forms, the string form reports the same failure as false instead
  // of throwing.
  EXPECT_FALSE(engine.VerFingerFromStr(str, str, false, changed));  // the string forms give false
  EXPECT_THROW(engine.AddRegTemplateFileToFPCacheDB(cache, 1, "/nonexistent/t.tpl"), EngineError);
}

TEST_F(EngineCaches, EnrolledTemplatesTravelAsStringsFilesAndArraysAndIdentifyTheirFingers) {
  const std::int32_t cache = engine_->CreateFPCacheDB();
  ASSERT_GT(cache, 0);
  const auto reg101 = enrolledTemplate(101), reg102 = enrolledTemplate(102), reg103 = enrolledTemplate(103);
  const fs::path file = sensor::test::makeTempFolder("cachefiles") / "102.tpl";
  ASSERT_TRUE(WriteTemplateFile(file.string(), reg102));
  // Generation-nine caches report success as 1, by every route of adding.
  EXPECT_EQ(engine_->AddRegTemplateToFPCacheDB(cache, 101, bytes(reg101)), 1);
  EXPECT_EQ(engine_->AddRegTemplateFileToFPCacheDB(cache, 102, file.string()), 1);
  EXPECT_EQ(engine_->AddRegTemplateStrToFPCacheDB(cache, 103, EncodeTemplateString(reg103)), 1);
  std::int32_t oneToOne = -1, total = -1;
  engine_->GetTemplateCount(cache, oneToOne, total);
  EXPECT_EQ(total, 3);
  // Three adds by three different routes are all counted; none of them is a one-to-one member.
  EXPECT_EQ(oneToOne, 0);

  // A capture's template with its appended block, as OnCapture delivers it.
  std::vector<std::uint8_t> probe = JoinTemplate(verificationTemplate("102_7"), nullptr);
  const std::vector<std::uint8_t> block(kTemplateLimit, 0);
  probe = JoinTemplate(probe, &block);
  // The score goes in as 10 and comes back at least 10 when a match is found.
  std::int32_t score = 10, processed = 0;
  EXPECT_EQ(engine_->IdentificationInFPCacheDB(cache, bytes(probe), score, processed), 102);
  EXPECT_GE(score, 10);
  EXPECT_GE(processed, 1);
  // VerScore keeps the score of the last identification.
  EXPECT_EQ(engine_->VerScore(), score);

  std::string hex;
  // Spells the template as uppercase hex, high nibble first, so a byte 0x3C becomes "3C". The
  // string identification accepts this form.
  for (std::uint8_t b : verificationTemplate("101_7")) {
    const char* digits = "0123456789ABCDEF";
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  score = 10;
  EXPECT_EQ(engine_->IdentificationFromStrInFPCacheDB(cache, hex, score, processed), 101);

  // Not a template: -1 without comparing.
  score = 10;
  // Four bytes do not form a template, so -1 comes back and processed is 0.
  EXPECT_EQ(engine_->IdentificationInFPCacheDB(cache, bytes({1, 2, 3, 4}), score, processed), -1);
  EXPECT_EQ(processed, 0);

  EXPECT_EQ(engine_->RemoveRegTemplateFromFPCacheDB(cache, 102), 1);
  score = 10;
  // With 102 removed, the same probe no longer identifies as 102.
  EXPECT_NE(engine_->IdentificationInFPCacheDB(cache, bytes(probe), score, processed), 102);
}

TEST_F(EngineCaches, AFreedOrInventedHandleIsRefusedAndFreeingTheAutoIdentifyCacheClearsTheLink) {
  const std::int32_t cache = engine_->CreateFPCacheDB();
  const auto reg = enrolledTemplate(101);
  // A newly created cache becomes the auto-identification cache.
  EXPECT_EQ(engine_->state().IdentifyCache.load(), cache);
  // Turns auto-identification on for this cache, with 12 as its score.
  engine_->SetAutoIdentifyPara(true, cache, 12);
  EXPECT_TRUE(engine_->AutoIdentify());
  EXPECT_EQ(engine_->state().IdentifyScore.load(), 12);
  engine_->FreeFPCacheDB(cache);
  // Freeing the linked cache resets the link to 0.
  EXPECT_EQ(engine_->state().IdentifyCache.load(), 0);
  const Variant probe = bytes(verificationTemplate("101_7"));
  // A freed handle, one never issued, 0 and -1 are all treated alike. Adds and removes return 0,
  // the count is 0, and identification returns -1 with processed reset from 5 to 0.
  for (std::int32_t handle : {cache, cache + 7, 0, -1}) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(engine_->AddRegTemplateToFPCacheDB(handle, 1, bytes(reg)), 0);
    EXPECT_EQ(engine_->RemoveRegTemplateFromFPCacheDB(handle, 1), 0);
    std::int32_t oneToOne = -1, total = -1;
    engine_->GetTemplateCount(handle, oneToOne, total);
    EXPECT_EQ(total, 0);
    std::int32_t score = 10, processed = 5;
    EXPECT_EQ(engine_->IdentificationInFPCacheDB(handle, probe, score, processed), -1);
    EXPECT_EQ(processed, 0);
    engine_->FreeFPCacheDBEx(handle);  // nothing to free
  }
}

TEST_F(EngineCaches, VerificationAcceptsTheSameFingerAndNeverAsksForARewrite) {
  const auto reg = enrolledTemplate(101);
  bool changed = true;
  // Even with learning requested, changed comes back false.
  EXPECT_TRUE(engine_->VerFinger(bytes(reg), bytes(verificationTemplate("101_7")), true, changed));
  EXPECT_FALSE(changed);
  EXPECT_GE(engine_->VerScore(), engine_->Threshold());
  changed = true;
  // A different finger (104) is rejected, and its score stays below the threshold.
  EXPECT_FALSE(engine_->VerFinger(bytes(reg), bytes(verificationTemplate("104_7")), false, changed));
  EXPECT_FALSE(changed);
  EXPECT_LT(engine_->VerScore(), engine_->Threshold());

  const fs::path dir = sensor::test::makeTempFolder("verfiles");
  ASSERT_TRUE(WriteTemplateFile((dir / "reg.tpl").string(), reg));
  ASSERT_TRUE(WriteTemplateFile((dir / "ver.tpl").string(), verificationTemplate("101_7")));
  EXPECT_TRUE(engine_->VerFingerFromFile((dir / "reg.tpl").string(), (dir / "ver.tpl").string(), false, changed));
  EXPECT_TRUE(engine_->VerRegFingerFile((dir / "reg.tpl").string(), bytes(verificationTemplate("101_7")), false,
                                        changed));
  EXPECT_EQ(ReadTemplateFile((dir / "reg.tpl").string()), reg);  // untouched
  // A missing file gives false rather than an exception.
  EXPECT_FALSE(engine_->VerFingerFromFile((dir / "missing.tpl").string(), (dir / "ver.tpl").string(), false, changed));

  std::string regStr = EncodeTemplateString(reg);
  const std::string before = regStr;
  changed = true;
  EXPECT_TRUE(engine_->VerFingerFromStr(regStr, EncodeTemplateString(verificationTemplate("101_7")), false, changed));
  // The reference string passed in is not rewritten.
  EXPECT_EQ(regStr, before);
}

TEST_F(EngineCaches, SetOneToOneParaIsIgnoredDuringAnEnrollment) {
  engine_->BeginEnroll();
  // During an enrollment the call has no effect: learning stays off and the security stays at 1.
  engine_->SetOneToOnePara(1, 2);
  EXPECT_FALSE(engine_->OneToOneLearning());
  EXPECT_EQ(engine_->MatchSecurity(), 1);
  engine_->CancelEnroll();
  // After the enrollment is cancelled, the same call takes effect and MatchSecurity reads 2.
  engine_->SetOneToOnePara(1, 7);
  EXPECT_TRUE(engine_->OneToOneLearning());
  EXPECT_EQ(engine_->MatchSecurity(), 2);
}

// With a sensor the second-generation library is loaded too.
class EngineLibraryCaches : public EngineFlowTest {};

TEST_F(EngineLibraryCaches, VersionTenUsesTheLibrarysCacheUnderHandleZero) {
  auto engine = startEngine();
  auto library = engine->state().algorithmLibrary();
  ASSERT_TRUE(library);
  // The templates are made by the loaded library at the engine's image size.
  const auto t1 = libraryTemplateOf(*library, "101_1", engine->ImageWidth(), engine->ImageHeight());
  const auto t2 = libraryTemplateOf(*library, "102_1", engine->ImageWidth(), engine->ImageHeight());
  // Version "10" routes the cache calls to the library's own cache.
  engine->SetFPEngineVersion("10");
  // Under version ten, the cache handle is 0.
  EXPECT_EQ(engine->CreateFPCacheDB(), 0);
  // The library signals success with 0, where generation nine uses 1.
  EXPECT_EQ(engine->AddRegTemplateToFPCacheDB(0, 101, Variant::fromBytes(t1)), 0);  // the library's success
  EXPECT_EQ(engine->AddRegTemplateStrToFPCacheDB(0, 102, EncodeTemplateString(t2)), 0);
  std::int32_t oneToOne = -1, total = -1;
  engine->GetTemplateCount(0, oneToOne, total);
  EXPECT_EQ(oneToOne, 0);
  EXPECT_EQ(total, 2);
  std::int32_t score = 10, processed = 0;
  EXPECT_EQ(engine->IdentificationInFPCacheDB(0, Variant::fromBytes(libraryTemplateOf(*library, "102_2", engine->ImageWidth(), engine->ImageHeight())), score,
                                              processed),
            102);
  EXPECT_GT(score, 0);
  bool changed = true;
  std::string regStr = EncodeTemplateString(t1);
  EXPECT_TRUE(engine->VerFingerFromStr(regStr, EncodeTemplateString(libraryTemplateOf(*library, "101_2", engine->ImageWidth(), engine->ImageHeight())),
                                       false, changed));
  EXPECT_FALSE(changed);
  // Under version ten, verification leaves VerScore at 0.
  EXPECT_EQ(engine->VerScore(), 0);
  engine->FreeFPCacheDB(1);  // any handle above 0 empties the library's cache
  engine->GetTemplateCount(0, oneToOne, total);
  EXPECT_EQ(total, 0);
}

TEST_F(EngineLibraryCaches, ExAddWithOrWithoutTheSecondGenerationTemplate) {
  auto engine = startEngine();
  auto library = engine->state().algorithmLibrary();
  ASSERT_TRUE(library);
  const std::int32_t cache = engine->CreateFPCacheDBEx();
  const Variant reg = Variant::fromBytes(enrolledTemplate(101));
  const Variant t10 = Variant::fromBytes(libraryTemplateOf(*library, "101_1", engine->ImageWidth(), engine->ImageHeight()));
  // A null second-generation template still lets the generation-nine template be added.
  EXPECT_EQ(engine->AddRegTemplateToFPCacheDBEx(cache, 1, reg, Variant::null()), 1);
  EXPECT_EQ(engine->AddRegTemplateToFPCacheDBEx(cache, 2, reg, t10), 1);
  EXPECT_LT(engine->AddRegTemplateToFPCacheDBEx(cache, 2, reg, t10), 0);  // the library refuses id 2 again
  // A second-generation template alone is added with the return value 0.
  EXPECT_EQ(engine->AddRegTemplateToFPCacheDBEx(cache, 3, Variant::null(), t10), 0);
  std::int32_t oneToOne = 0, total = 0;
  engine->GetTemplateCount(cache, oneToOne, total);
  // The generation-nine view counts 3. The version-ten view counts only ids 2 and 3, which carried
  // a second-generation template.
  EXPECT_EQ(total, 3);
  engine->SetFPEngineVersion("10");
  engine->GetTemplateCount(cache, oneToOne, total);
  EXPECT_EQ(total, 2);
  engine->SetFPEngineVersion("9");
  // Removal under version nine returns 1.
  EXPECT_EQ(engine->RemoveRegTemplateFromFPCacheDBEx(cache, 2), 1);
  engine->FreeFPCacheDBEx(cache);
  engine->SetFPEngineVersion("10");
  engine->GetTemplateCount(cache, oneToOne, total);
  // FreeFPCacheDBEx also empties the library's side, leaving a version-ten count of 0.
  EXPECT_EQ(total, 0);
}

}  // namespace
}  // namespace tamsek::engine::test
