/*
 * Drives getParameter and setParameter on a Context and checks what they store: defaults, per-code
 * limits, refused codes and values, the batch lock, presets that rewrite groups of codes, the
 * linked code 110, text and kind queries, the counted default context and score calibration. Each
 * test takes its own context from fresh(), except the library test, which uses the shared default
 * context through a null pointer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/context.h"

namespace tamsek {
namespace {

using ContextPtr = std::unique_ptr<Context, int (*)(Context*)>;
// unique_ptr holds freeContext as its deleter, so every exit from a test frees the context.
ContextPtr fresh() { return ContextPtr(createContext(), freeContext); }

int get(Context* c, int code) {
  // The sentinel -12345 exposes a read that reports success without writing the value.
  int32_t v = -12345;
  EXPECT_EQ(getParameter(code, &v, c), 0) << code;
  return v;
}

TEST(Context, DefaultsMatchTheParameterTable) {
  auto c = fresh();
  const struct { int code, value; } cases[] = {
      {10000, 120}, {10001, 1}, {10002, 3}, {10003, 3}, {10004, 5}, {10005, 7}, {10006, 130},
      {10007, 115}, {10008, 19}, {10009, 17}, {10010, 196}, {10011, 207}, {10012, 0},
      {10013, 30}, {10014, 20}, {10015, 0}, {10016, 0}, {10017, 12}, {10018, 1}, {10019, 1},
      {10020, 1024}, {10021, 1}, {10022, 1}, {10023, 64}, {10024, 0}, {10025, 1}, {10026, 4},
      {10027, 128}, {10028, 16}, {10029, 16}, {10030, 12}, {10031, 12}, {10032, 12}, {10033, 12},
      {10034, 0}, {10035, 0}, {10036, 0}, {10037, 0}, {10038, 16}, {110, 0},
      {20000, 13}, {20001, 9}, {20003, 700}, {20004, 1400}, {20005, 50}, {20006, 150},
      {20007, 30}, {20008, 900}, {20009, 40}, {20010, 30}, {20011, 900}, {20012, 100},
      {20013, 200}, {20014, 20}, {20015, 500}, {20016, 1}, {20017, 1}, {20018, 1}, {20019, 0},
      {20020, 1}, {20021, 929}, {20022, 2898}, {200, 47}, {201, 120}, {300, 63}, {210, 0},
      {220, 0}, {1000, 0}};
  for (const auto& tc : cases) EXPECT_EQ(get(c.get(), tc.code), tc.value) << "code " << tc.code;
}

TEST(Context, SetParameterAppliesLimitsPerCode) {
  auto c = fresh();
  // The cases run in order on one context, so each read sees its own write: 201 clamps to 0..120
  // and 10000 to 0..255, while 10001, 20022, 20016 and 10034 keep negative values as given.
  const struct { int code, value, stored; } cases[] = {
      {201, 500, 120}, {201, -3, 0},     {10000, 300, 255}, {10000, -1, 0}, {10002, 7, 3},
      {10002, -1, 0},  {10001, -7, -7},  {10003, -4, 0},    {20022, -9, -9}, {20016, -2, -2},
      {200, -5, 0},    {300, -1, 0},     {10038, 9, 9},     {20001, 11, 11}, {10034, -3, -3},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(setParameter(tc.code, tc.value, c.get()), 0) << tc.code;
    EXPECT_EQ(get(c.get(), tc.code), tc.stored) << "code " << tc.code << " value " << tc.value;
  }
}

TEST(Context, RefusedCodesAndValues) {
  auto c = fresh();
  // A byte copy of the whole context lets memcmp show that the refused preset 250 wrote nothing.
  const Context before = *c;
  EXPECT_EQ(setParameter(1000, 250, c.get()), kBadValue);
  EXPECT_EQ(std::memcmp(&before, c.get(), sizeof before), 0) << "an unknown preset changed the context";
  EXPECT_EQ(setParameter(20002, 1, c.get()), kUnknownParameter);
  EXPECT_EQ(setParameter(10039, 1, c.get()), kUnknownParameter);
  EXPECT_EQ(setParameter(999, 1, c.get()), kUnknownParameter);
  for (int code : {0, 10, 11, 12, 13}) EXPECT_EQ(setParameter(code, 1, c.get()), kReadOnlyParameter);
  EXPECT_EQ(setParameter(110, 3, c.get()), kBadValue);
  EXPECT_EQ(setParameter(210, 3, c.get()), kBadValue);
  EXPECT_EQ(setParameter(220, 255, c.get()), kBadValue);
  int32_t v = 0;
  EXPECT_EQ(getParameter(20002, &v, c.get()), kUnknownParameter);
  EXPECT_EQ(getParameter(10000, nullptr, c.get()), kMissingArgument);
}

TEST(Context, IdentifyBatchBlocksEverySet) {
  auto c = fresh();
  // The flag is set directly; code 12 yields kBatchState rather than kReadOnlyParameter, so the
  // batch check comes first.
  c->identifyBatchOpen = 1;
  EXPECT_EQ(setParameter(200, 10, c.get()), kBatchState);
  EXPECT_EQ(setParameter(12, 1, c.get()), kBatchState);
  EXPECT_EQ(get(c.get(), 200), 47);  // reads still work
}

TEST(Context, PresetsWriteExtractionMatchingAndCalibration) {
  auto c = fresh();
  // Both values differ from the defaults, so the checks below can show that preset 200 leaves them
  // alone.
  ASSERT_EQ(setParameter(10001, 0, c.get()), 0);
  ASSERT_EQ(setParameter(10002, 1, c.get()), 0);
  ASSERT_EQ(setParameter(1000, 200, c.get()), 0);
  EXPECT_EQ(get(c.get(), 10001), 0) << "preset 200 keeps adaptiveBinarize";
  EXPECT_EQ(get(c.get(), 10002), 1) << "preset 200 keeps reserved10002";
  EXPECT_EQ(get(c.get(), 10030), 24);
  EXPECT_EQ(get(c.get(), 10033), 20);
  EXPECT_EQ(get(c.get(), 10026), 6);
  EXPECT_EQ(get(c.get(), 20005), 20);
  EXPECT_EQ(get(c.get(), 20021), 2200);
  EXPECT_EQ(get(c.get(), 20022), -6318);
  ASSERT_EQ(setParameter(1000, 300, c.get()), 0);
  EXPECT_EQ(get(c.get(), 10001), 1);
  EXPECT_EQ(get(c.get(), 10000), 110);
  EXPECT_EQ(get(c.get(), 20006), 300);

  ASSERT_EQ(setParameter(1000, 600, c.get()), 0);
  EXPECT_EQ(get(c.get(), 20003), 650);
  EXPECT_EQ(get(c.get(), 20004), 1300);
  EXPECT_EQ(get(c.get(), 10018), 0);
  // Setting 220 to 256 puts 20003 and 20004 at 150 and 300, over the values preset 600 wrote, and
  // changes the calibration pair as well.
  ASSERT_EQ(setParameter(220, 256, c.get()), 0);  // large database: row 256, pair limits reset
  EXPECT_EQ(get(c.get(), 20003), 150);
  EXPECT_EQ(get(c.get(), 20004), 300);
  EXPECT_EQ(get(c.get(), 20021), 1151);
  EXPECT_EQ(get(c.get(), 20022), -2015);
  ASSERT_EQ(setParameter(210, 2, c.get()), 0);
  EXPECT_EQ(get(c.get(), 20017), 0);
  EXPECT_EQ(get(c.get(), 20018), 0);
  EXPECT_EQ(get(c.get(), 20021), 694);
  EXPECT_EQ(get(c.get(), 20022), -5109);
  // Mode 1 sets 20017 back to 1 but leaves 20018 at the 0 that mode 2 wrote.
  ASSERT_EQ(setParameter(210, 1, c.get()), 0);
  EXPECT_EQ(get(c.get(), 20017), 1);
  EXPECT_EQ(get(c.get(), 20018), 0);

  // The calibration pair after preset 900 depends on the 220 and 210 settings made earlier, so
  // this order of steps is part of what is checked.
  ASSERT_EQ(setParameter(1000, 900, c.get()), 0);
  EXPECT_EQ(get(c.get(), 10037), 1);
  EXPECT_EQ(get(c.get(), 10010), 130);
  EXPECT_EQ(get(c.get(), 20000), 16);
  EXPECT_EQ(get(c.get(), 20021), 499);  // 900, large database, mode 1
  EXPECT_EQ(get(c.get(), 1000), 900);

  ASSERT_EQ(setParameter(1000, 1100, c.get()), 0);
  EXPECT_EQ(get(c.get(), 10036), 1);
  ASSERT_EQ(setParameter(1000, 700, c.get()), 0);
  EXPECT_EQ(get(c.get(), 20019), 1);
  EXPECT_EQ(get(c.get(), 10027), 16);
}

TEST(Context, Parameter110WritesTheReservedTriple) {
  auto c = fresh();
  // Writing 110 also writes 10025 and 10021: 0 gives (1, 1), 1 gives (0, 1) and 2 gives (0, 0).
  const struct { int value, r110, r10025, r10021; } cases[] = {{1, 1, 0, 1}, {2, 2, 0, 0}, {0, 0, 1, 1}};
  for (const auto& tc : cases) {
    ASSERT_EQ(setParameter(110, tc.value, c.get()), 0);
    EXPECT_EQ(get(c.get(), 110), tc.r110);
    EXPECT_EQ(get(c.get(), 10025), tc.r10025);
    EXPECT_EQ(get(c.get(), 10021), tc.r10021);
  }
}

TEST(Context, InformationCodesAndKinds) {
  auto c = fresh();
  char text[64];
  // With a null output, codes 10 and 13 return their string length, 14 or 35, instead of a status;
  // with a buffer they return 0 and write a terminated string of that length.
  EXPECT_EQ(getParameter(10, nullptr, c.get()), 14);
  EXPECT_EQ(getParameter(13, nullptr, c.get()), 35);
  ASSERT_EQ(getParameter(10, text, c.get()), 0);
  EXPECT_EQ(std::strlen(text), 14u);
  ASSERT_EQ(getParameter(13, text, c.get()), 0);
  EXPECT_EQ(std::strlen(text), 35u);
  EXPECT_EQ(get(c.get(), 11), 0x40001);
  EXPECT_EQ(get(c.get(), 12), 2);
  const struct { int code, kind; } kinds[] = {{10, 100}, {13, 100}, {11, 5}, {12, 5}, {10001, 10},
                                              {20020, 10}, {20021, 6}, {20022, 6}, {10000, 6},
                                              {201, 6}, {1000, 6}, {110, 6}};
  for (const auto& k : kinds) {
    // A kind query passes the code in v and gets its kind back in the same variable.
    int32_t v = k.code;
    ASSERT_EQ(getParameter(0, &v, c.get()), 0) << k.code;
    EXPECT_EQ(v, k.kind) << "kind of " << k.code;
  }
  int32_t unknown = 20002;
  // An unknown code here is a bad value for code 0, not an unknown parameter.
  EXPECT_EQ(getParameter(0, &unknown, c.get()), kBadValue);
}

TEST(Context, LibraryInitManagesTheDefaultContext) {
  int32_t v = 0;
  // Before libraryInit a null context finds nothing to use, and libraryExit has nothing to
  // release.
  EXPECT_EQ(getParameter(200, &v, nullptr), kNoContext);
  EXPECT_EQ(setParameter(200, 1, nullptr), kNoContext);
  EXPECT_EQ(libraryExit(), kNoContext);
  EXPECT_EQ(libraryInit(), 0);
  // libraryInit returns the number of earlier inits and libraryExit the number still left, so the
  // default context lives until the count reaches 0.
  EXPECT_EQ(libraryInit(), 1);
  ASSERT_EQ(setParameter(200, 30, nullptr), 0);
  ASSERT_EQ(getParameter(200, &v, nullptr), 0);
  EXPECT_EQ(v, 30);
  EXPECT_EQ(libraryExit(), 1);
  EXPECT_NE(defaultContext(), nullptr);
  EXPECT_EQ(libraryExit(), 0);
  EXPECT_EQ(defaultContext(), nullptr);
  EXPECT_EQ(freeContext(nullptr), kMissingArgument);
}

TEST(Context, CalibrationTruncatesTowardZero) {
  auto c = fresh();
  // With the defaults of 20021 and 20022, a score maps to (929 * score + 2898 + 500) / 1000.
  EXPECT_EQ(calibrateScore(*c, 0), 3);        // (2898 + 500) / 1000
  EXPECT_EQ(calibrateScore(*c, 100), 96);     // (92900 + 3398) / 1000
  ASSERT_EQ(setParameter(1000, 200, c.get()), 0);
  EXPECT_EQ(calibrateScore(*c, 0), -5);       // (-6318 + 500) / 1000 = -5.8 -> -5
}

}  // namespace
}  // namespace tamsek
