/*
 * Tests the algorithm library loaded from the module folder, using real FVC2002 DB1 prints. It
 * covers the load results and parameter codes, verification between same and different fingers,
 * enrolment into the template cache with identification, and the quality score of degraded images.
 * The fixture loads the library for 388 x 374 images and skips when the image set is missing. Each
 * print is read from a TIFF and placed centred into that size before extraction. Templates live in
 * fixed buffers of kAlgorithmTemplateBuffer bytes, and algorithmTemplateLength reads their real
 * length back from the template itself.
 */
#include "sensor/algorithm_library.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "sensor/libs/vxfpcap/image_file.h"
#include "sensor/tests/sensor_fixture.h"

namespace tamsek::sensor::test {
namespace {

using Template = std::array<std::uint8_t, kAlgorithmTemplateBuffer>;

// Names like 101_1 pick finger 101, impression 1; the tests treat impressions sharing a prefix as
// the same finger.
fs::path fvcImage(const std::string& name) { return fs::path(TAMSEK_DATA_DIR) / "fvc2002_db1_b" / (name + ".tif"); }

class AlgorithmLibraryTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 388, kHeight = 374;  // FVC2002 DB1 image size
  void SetUp() override {
    // GTEST_SKIP inside SetUp skips the test body too, so the tests pass without the image set.
    if (!fs::exists(fvcImage("101_1"))) GTEST_SKIP() << "no FVC2002 images in " << TAMSEK_DATA_DIR;
    // Starts at 99 so that a load which never writes result fails the check below.
    std::int32_t result = 99;
    library_ = AlgorithmLibrary::load(TAMSEK_MODULE_DIR, kWidth, kHeight, result);
    ASSERT_NE(library_, nullptr);
    ASSERT_EQ(result, 0);
    ASSERT_NE(library_->context, 0);
  }
  std::vector<std::uint8_t> image(const std::string& name) {
    vxfp::GreyImage source;
    std::string error;
    EXPECT_TRUE(vxfp::readGreyImage(fvcImage(name), source, error)) << error;
    std::vector<std::uint8_t> pixels(kWidth * kHeight);
    // Puts the source into a kWidth x kHeight buffer, centred, whatever the file's own size.
    vxfp::placeCentred(source, kWidth, kHeight, pixels.data());
    return pixels;
  }
  // Extracts like the engine: the image in a buffer twice its size.
  Template extract(const std::vector<std::uint8_t>& pixels, std::int32_t* quality = nullptr) {
    // The pixels fill the first half and the second half stays zero.
    std::vector<std::uint8_t> doubled(pixels.size() * 2, 0);
    std::copy(pixels.begin(), pixels.end(), doubled.begin());
    Template t{};
    std::int32_t length = library_->TAMSEK_EXTRACT(library_->context, doubled.data(), t.data(), 0);
    EXPECT_GT(length, 0);
    // The length stored in the template must agree with the length extract returned.
    EXPECT_EQ(algorithmTemplateLength(t.data()), length);
    if (quality) *quality = library_->TAMSEK_GETLASTQUALITY(library_->context);
    return t;
  }
  Template extract(const std::string& name) { return extract(image(name)); }
  std::int32_t verify(const Template& a, const Template& b) {
    return library_->TAMSEK_VERIFY(library_->context, a.data(), b.data());
  }
  std::unique_ptr<AlgorithmLibrary> library_;
};

TEST(AlgorithmLibrary, LoadResults) {
  std::int32_t result = 0;
  fs::path empty = makeTempFolder("nofps");
  // A folder without the library gives nullptr and result -1.
  EXPECT_EQ(AlgorithmLibrary::load(empty, 328, 356, result), nullptr);
  EXPECT_EQ(result, -1);
  // A context for an impossible image size cannot be opened.
  auto library = AlgorithmLibrary::load(TAMSEK_MODULE_DIR, 0, 356, result);
  ASSERT_NE(library, nullptr);
  // An impossible size still loads and binds the library but gives result -2 and no context (0).
  EXPECT_EQ(result, -2);
  EXPECT_EQ(library->context, 0);
  // Every function is bound, parameter 4 was set to 180.
  library = AlgorithmLibrary::load(TAMSEK_MODULE_DIR, 328, 356, result);
  ASSERT_EQ(result, 0);
  const AlgorithmLibrary& l = *library;
  EXPECT_TRUE(l.TAMSEK_CLOSE && l.TAMSEK_GENTEMPLATE && l.TAMSEK_GETLASTQUALITY && l.TAMSEK_DB_GET_TEMPLATE &&
              l.TAMSEK_DB_ADD && l.TAMSEK_DB_ADDEX && l.TAMSEK_DB_DEL && l.TAMSEK_IDENTIFYTEMP && l.TAMSEK_DB_CLEAR &&
              l.TAMSEK_DB_CLEAREX && l.TAMSEK_VERIFY && l.TAMSEK_GETLASTERROR && l.TAMSEK_SET_PARAMETER &&
              l.TAMSEK_GET_PARAMETER && l.TAMSEK_MATCHINGPARAM);
  std::int32_t value = 0;
  // Parameter 4 reads back as 180 after load.
  EXPECT_EQ(l.TAMSEK_GET_PARAMETER(l.context, 4, &value), 0);
  EXPECT_EQ(value, 180);
  // Each refusal has its own code: a new value for parameter 4 gives -5, code 5003 gives -11 and
  // unknown code 77 gives -10.
  EXPECT_EQ(l.TAMSEK_SET_PARAMETER(l.context, 4, 181), -5);
  EXPECT_EQ(l.TAMSEK_SET_PARAMETER(l.context, 5003, 1), -11);
  EXPECT_EQ(l.TAMSEK_SET_PARAMETER(l.context, 77, 1), -10);
  // GETLASTERROR repeats the result of the last failed call, here the -10 above.
  EXPECT_EQ(l.TAMSEK_GETLASTERROR(l.context), -10);
  EXPECT_EQ(l.TAMSEK_CLOSE(l.context), 0);
  // After TAMSEK_CLOSE, the same context answers -3.
  EXPECT_EQ(l.TAMSEK_GET_PARAMETER(l.context, 4, &value), -3);  // closed
  // Only reached when no ASSERT above failed, so a failed run can leave the temporary folder
  // behind.
  fs::remove_all(empty);
}

TEST_F(AlgorithmLibraryTest, SameFingerVerifiesDifferentFingersDoNot) {
  const std::string fingers[] = {"101", "102", "103", "104"};
  std::vector<std::array<Template, 2>> t;
  for (const auto& f : fingers) t.push_back({extract(f + "_1"), extract(f + "_2")});
  for (std::size_t i = 0; i < t.size(); ++i) {
    // The same finger must score above zero in both argument orders; a different finger must score
    // exactly 0, with only first impressions checked against second ones.
    EXPECT_GT(verify(t[i][0], t[i][1]), 0) << fingers[i];
    EXPECT_GT(verify(t[i][1], t[i][0]), 0) << fingers[i];
    for (std::size_t j = 0; j < t.size(); ++j) {
      if (i != j) {
        EXPECT_EQ(verify(t[i][0], t[j][1]), 0) << fingers[i] << " vs " << fingers[j];
      }
    }
  }
  // A threshold above every score refuses even the same finger.
  ASSERT_EQ(library_->TAMSEK_MATCHINGPARAM(library_->context, 0, 100000), 0);
  // MATCHINGPARAM code 0 sets the threshold, and at 100000 the pair that matched above now scores
  // 0.
  EXPECT_EQ(verify(t[0][0], t[0][1]), 0);
  Template broken = t[0][0];
  // A damaged first byte makes verify answer negative, an error rather than a score of 0.
  broken[0] = 'X';
  EXPECT_LT(verify(broken, t[0][1]), 0);
}

TEST_F(AlgorithmLibraryTest, EnrollmentCacheAndIdentification) {
  std::int32_t h = library_->context;
  Template samples[3] = {extract("105_1"), extract("105_2"), extract("105_3")};
  const std::uint8_t* pointers[3] = {samples[0].data(), samples[1].data(), samples[2].data()};
  Template reg{};
  // Merges three impressions of finger 105 into one registration template, whose length is then
  // used for the cache.
  std::int32_t length = library_->TAMSEK_GENTEMPLATE(h, pointers, 3, reg.data());
  ASSERT_GT(length, 0);
  EXPECT_EQ(algorithmTemplateLength(reg.data()), length);
  Template other{};
  const std::uint8_t* otherSamples[2] = {samples[0].data(), samples[0].data()};
  // Two copies of the same sample still give a template.
  EXPECT_GT(library_->TAMSEK_GENTEMPLATE(h, otherSamples, 2, other.data()), 0);

  Template enrolled106 = extract("106_1");
  // Starts from an empty cache, so the count below is exactly the two ids added.
  ASSERT_EQ(library_->TAMSEK_DB_CLEAREX(h), 0);
  ASSERT_EQ(library_->TAMSEK_DB_ADD(h, 5, length, reg.data()), 0);
  ASSERT_EQ(library_->TAMSEK_DB_ADD(h, 6, algorithmTemplateLength(enrolled106.data()), enrolled106.data()), 0);
  // A second ADD under id 6 is refused with -7, while ADDEX replaces it, and the count stays 2.
  EXPECT_EQ(library_->TAMSEK_DB_ADD(h, 6, algorithmTemplateLength(enrolled106.data()), enrolled106.data()), -7);
  EXPECT_EQ(library_->TAMSEK_DB_ADDEX(h, 6, algorithmTemplateLength(enrolled106.data()), enrolled106.data()), 0);
  // A length of 5, shorter than the length the template itself declares, is refused with -6.
  EXPECT_EQ(library_->TAMSEK_DB_ADD(h, 7, 5, reg.data()), -6);  // shorter than the template says
  std::int32_t count = 0;
  ASSERT_EQ(library_->TAMSEK_GET_PARAMETER(h, kAlgorithmParamCacheCount, &count), 0);
  EXPECT_EQ(count, 2);

  std::int32_t processed = -1, score = -1;
  Template probe = extract("105_4");
  // IDENTIFYTEMP answers the matching id (5); processed is the number of cached templates
  // compared, here 2.
  EXPECT_EQ(library_->TAMSEK_IDENTIFYTEMP(h, probe.data(), &processed, &score), 5);
  EXPECT_EQ(processed, 2);
  EXPECT_GT(score, 0);
  EXPECT_GT(verify(reg, probe), 0);
  Template stranger = extract("107_1");
  // No match answers id 0 with score 0.
  EXPECT_EQ(library_->TAMSEK_IDENTIFYTEMP(h, stranger.data(), &processed, &score), 0);
  EXPECT_EQ(score, 0);

  Template copy{};
  // Both buffers are zero-initialised, so after the stored length bytes are copied the whole
  // arrays must be equal.
  EXPECT_EQ(library_->TAMSEK_DB_GET_TEMPLATE(h, 5, copy.data()), length);
  EXPECT_EQ(copy, reg);
  EXPECT_EQ(library_->TAMSEK_DB_DEL(h, 5), 0);
  // Deleting an id that is no longer cached gives -8.
  EXPECT_EQ(library_->TAMSEK_DB_DEL(h, 5), -8);
  EXPECT_EQ(library_->TAMSEK_IDENTIFYTEMP(h, probe.data(), &processed, &score), 0);
  // Only id 6 is left, so one template is compared and finger 105 finds no match.
  EXPECT_EQ(processed, 1);
  ASSERT_EQ(library_->TAMSEK_DB_CLEAR(h), 0);
  ASSERT_EQ(library_->TAMSEK_GET_PARAMETER(h, kAlgorithmParamCacheCount, &count), 0);
  EXPECT_EQ(count, 0);
}

TEST_F(AlgorithmLibraryTest, QualityDropsForBlurredAndMostlyEmptyImages) {
  // Expects sharp quality within 50..100, blurred and mostly empty prints below half of it, and an
  // all-white image at 0.
  std::vector<std::uint8_t> sharp = image("101_1");
  std::int32_t good = 0;
  extract(sharp, &good);

  // Blur: a 9 x 9 box mean applied three times washes out the ridges.
  std::vector<std::uint8_t> blurred = sharp;
  // Three passes of a 9 x 9 box mean. Near the edges n counts only the pixels inside the image, so
  // a corner pixel averages 5 x 5 = 25 values.
  for (int pass = 0; pass < 3; ++pass) {
    std::vector<std::uint8_t> next(blurred.size());
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        int sum = 0, n = 0;
        for (int dy = -4; dy <= 4; ++dy) {
          for (int dx = -4; dx <= 4; ++dx) {
            int yy = y + dy, xx = x + dx;
            if (yy < 0 || yy >= kHeight || xx < 0 || xx >= kWidth) continue;
            sum += blurred[yy * kWidth + xx];
            ++n;
          }
        }
        next[y * kWidth + x] = static_cast<std::uint8_t>(sum / n);
      }
    }
    // Each pass reads only the previous pass's output, because writes go to next and are swapped
    // in afterwards.
    blurred.swap(next);
  }
  Template t{};
  ASSERT_NE(library_->TAMSEK_EXTRACT(library_->context, blurred.data(), t.data(), 0), 0);
  std::int32_t blurredQuality = library_->TAMSEK_GETLASTQUALITY(library_->context);

  // Mostly empty: only an 80 x 80 patch of the print is left on white.
  std::vector<std::uint8_t> empty(sharp.size(), 255);
  // Copies rows 150..229 and columns 150..229 of the sharp print; every other pixel stays 255.
  for (int y = 150; y < 230; ++y) {
    std::copy(sharp.begin() + y * kWidth + 150, sharp.begin() + y * kWidth + 230, empty.begin() + y * kWidth + 150);
  }
  library_->TAMSEK_EXTRACT(library_->context, empty.data(), t.data(), 0);
  std::int32_t emptyQuality = library_->TAMSEK_GETLASTQUALITY(library_->context);
  std::vector<std::uint8_t> white(sharp.size(), 255);
  // An all-white image makes extraction fail with a negative result and leaves a template of
  // length 0.
  EXPECT_LT(library_->TAMSEK_EXTRACT(library_->context, white.data(), t.data(), 0), 0);
  EXPECT_EQ(algorithmTemplateLength(t.data()), 0);
  std::int32_t whiteQuality = library_->TAMSEK_GETLASTQUALITY(library_->context);

  // Writes the three scores into the test report, so changes in quality show even while the checks
  // pass.
  RecordProperty("quality_sharp", good);
  RecordProperty("quality_blurred", blurredQuality);
  RecordProperty("quality_empty", emptyQuality);
  EXPECT_GE(good, 50);
  EXPECT_LE(good, 100);
  // good / 2 is integer division: a sharp quality of 73 allows at most 35.
  EXPECT_LT(blurredQuality, good / 2);
  EXPECT_LT(emptyQuality, good / 2);
  EXPECT_EQ(whiteQuality, 0);
}

}  // namespace
}  // namespace tamsek::sensor::test
