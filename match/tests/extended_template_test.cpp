// Extended template (version 33): layout, run-coded map with its shortest
// coding, the reader's refusals, and byte-exact round trips.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "match/compact_template.h"
#include "match/extended_template.h"

namespace tamsek {
namespace {

std::unique_ptr<FeatureSet> features(int minutiae, int singular) {
  auto f = std::make_unique<FeatureSet>();
  clearFeatureSet(*f);
  f->density = 91;
  f->minutiaCount = minutiae;
  for (int i = 0; i < minutiae; ++i) {
    f->x[i] = (i * 37) % 512;
    f->y[i] = (i * 53 + 11) % 512;
    f->direction[i] = (i * 7) % 240;
    f->type[i] = i % 2;
    f->variation[i] = (i * 29) % 256;
  }
  f->singularCount = singular;
  for (int i = 0; i < singular; ++i) {
    f->singularX[i] = 40 + i;
    f->singularY[i] = 300 - i;
    f->singularDirection[i] = 17 * i % 240;
    f->singularType[i] = i % 3;
  }
  return f;
}

std::vector<uint8_t> write(const FeatureSet& f, bool withMap = true) {
  std::vector<uint8_t> out(kExtendedTemplateMax);
  out.resize(static_cast<size_t>(writeExtendedTemplate(f, withMap, 33, out.data())));
  return out;
}

// The map bytes of a template written from a record without minutiae.
std::vector<uint8_t> mapBytes(const std::vector<std::vector<int>>& rows) {
  auto f = features(0, 0);
  f->mapHeight = static_cast<int>(rows.size());
  f->mapWidth = static_cast<int>(rows[0].size());
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c) f->orientationMap[r][c] = static_cast<uint8_t>(rows[r][c]);
  const std::vector<uint8_t> t = write(*f);
  EXPECT_EQ(t[3], 0x80);
  return {t.begin() + 5, t.end()};
}

TEST(ExtendedTemplate, RunCodingExamples) {
  constexpr int N = 255;
  // Literal 10, then the previous value repeated four times.
  EXPECT_EQ(mapBytes({{10, 10, 10, 10, 10}}), (std::vector<uint8_t>{4, 0, 10, 0x83}));
  // An empty row followed by a row holding values.
  EXPECT_EQ(mapBytes({{N, N, N}, {5, 5, 5}}), (std::vector<uint8_t>{2, 1, 0xC0, 5, 0x81}));
  // Three empty rows between two rows whose last cells hold values.
  EXPECT_EQ(mapBytes({{N, N, N, 7}, {N, N, N, N}, {N, N, N, N}, {N, N, N, N}, {N, N, N, 9}}),
            (std::vector<uint8_t>{3, 4, 0xC2, 7, 0xE2, 0xC2, 9}));
  // Nothing after a value: the rest of the map is empty.
  EXPECT_EQ(mapBytes({{1, N, N}, {N, N, N}}), (std::vector<uint8_t>{2, 1, 1, 0xE0}));
  // Steps: 20 then +2, +2, -3, +7 (two step bytes) and literals for 120, 200, 255.
  EXPECT_EQ(mapBytes({{20, 22, 24, 21, 28, 120, 200, N, 3}}),
            (std::vector<uint8_t>{8, 0, 20, 0xA1, 0xAA, 0x5F, 120, 127, 126, 3}));
}

// The coding exactly as documented: every candidate in order, a later one
// replacing the best only when strictly shorter.
std::vector<uint8_t> exhaustiveCoding(const std::vector<int>& a, size_t j, int v) {
  const size_t n = a.size() - j;
  if (n == 0) return {};
  std::optional<std::vector<uint8_t>> best;
  auto consider = [&best](std::vector<uint8_t> head, const std::vector<uint8_t>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    if (!best || head.size() < best->size()) best = std::move(head);
  };
  auto wrap = [](int d) { return d >= 60 ? d - 120 : d < -60 ? d + 120 : d; };
  if (v < 120) {
    size_t k = 0;
    while (k < n && a[j + k] == v) ++k;
    if (k >= 2 && k == n && k <= 32) {
      consider({static_cast<uint8_t>(0x80 + k - 1)}, {});
    } else {
      for (size_t m = 2; m <= std::min<size_t>(k, 32); ++m)
        consider({static_cast<uint8_t>(0x80 + m - 1)}, exhaustiveCoding(a, j + m, v));
    }
    size_t count = 0;
    for (int p = v; count < n; ++count) {
      const int d = wrap(a[j + count] - p);
      if (d < -8 || d > 7) break;
      p = a[j + count];
    }
    for (size_t m = 2; m <= std::min<size_t>(count / 2, 32); ++m) {
      std::vector<uint8_t> head = {static_cast<uint8_t>(0xA0 + m - 1)};
      int p = v;
      for (size_t b = 0; b < m; ++b) {
        const int hi = wrap(a[j + 2 * b] - p) + 8, lo = wrap(a[j + 2 * b + 1] - a[j + 2 * b]) + 8;
        p = a[j + 2 * b + 1];
        head.push_back(static_cast<uint8_t>(hi * 16 + lo));
      }
      consider(head, exhaustiveCoding(a, j + 2 * m, p));
    }
  }
  consider({static_cast<uint8_t>(a[j])}, exhaustiveCoding(a, j + 1, a[j]));
  return *best;
}

TEST(ExtendedTemplate, ShortestCodingEqualsExhaustiveSearch) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 400; ++trial) {
    const int n = 1 + static_cast<int>(rng() % 10);
    std::vector<int> a;
    int v = static_cast<int>(rng() % 120);
    for (int i = 0; i < n; ++i) {
      switch (rng() % 4) {
        case 0: break;  // repeat
        case 1: v = (v + static_cast<int>(rng() % 16) - 8 + 120) % 120; break;
        case 2: v = (v + static_cast<int>(rng() % 5) - 2 + 120) % 120; break;
        default: v = static_cast<int>(rng() % 120);
      }
      a.push_back(v);
    }
    const int previous = rng() % 3 == 0 ? 126 : (rng() % 2 ? a[0] : static_cast<int>(rng() % 120));
    std::vector<uint8_t> values(a.begin(), a.end());
    uint8_t out[64];
    const int len = codeOrientationRun(values.data(), n, previous, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + len), exhaustiveCoding(a, 0, previous)) << trial;
  }
  // A run of 32 equal values is one token; 33 need a repeat and a remainder.
  std::vector<uint8_t> same(32, 50);
  uint8_t out[64];
  EXPECT_EQ(codeOrientationRun(same.data(), 32, 50, out), 1);
  EXPECT_EQ(out[0], 0x9F);
}

// A random map with empty areas, smooth areas, repeats and values of 120 and up.
void randomMap(FeatureSet& f, std::mt19937& rng, int w, int h) {
  f.mapWidth = w;
  f.mapHeight = h;
  int v = 60;
  for (int r = 0; r < h; ++r) {
    const bool emptyRow = rng() % 5 == 0;
    for (int c = 0; c < w; ++c) {
      const unsigned pick = rng() % 20;
      if (emptyRow || pick < 4) {
        f.orientationMap[r][c] = 255;
        continue;
      }
      if (pick < 10) v = (v + static_cast<int>(rng() % 9) - 4 + 120) % 120;
      else if (pick < 16) {}  // repeat
      else if (pick < 18) v = static_cast<int>(rng() % 120);
      f.orientationMap[r][c] = pick == 18 ? 120 : pick == 19 ? static_cast<uint8_t>(121 + rng() % 134)
                                                             : static_cast<uint8_t>(v);
    }
  }
}

TEST(ExtendedTemplate, RoundTripsByteExact) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 300; ++trial) {
    auto f = features(static_cast<int>(rng() % 120), static_cast<int>(rng() % 32));
    const int w = 1 + static_cast<int>(rng() % 32), h = 1 + static_cast<int>(rng() % 32);
    randomMap(*f, rng, w, h);
    const std::vector<uint8_t> t = write(*f);
    ASSERT_LE(t.size(), static_cast<size_t>(kExtendedTemplateMax));
    auto back = std::make_unique<FeatureSet>();
    ASSERT_EQ(readExtendedTemplate(t, *back), static_cast<int>(t.size())) << trial;
    ASSERT_EQ(back->minutiaCount, f->minutiaCount);
    ASSERT_EQ(back->singularCount, f->singularCount);
    ASSERT_EQ(back->mapWidth, w);
    ASSERT_EQ(back->mapHeight, h);
    for (int i = 0; i < f->minutiaCount; ++i) {
      ASSERT_EQ(back->x[i], f->x[i]);
      ASSERT_EQ(back->y[i], f->y[i]);
      ASSERT_EQ(back->direction[i], f->direction[i]);
      ASSERT_EQ(back->type[i], f->type[i]);
      ASSERT_EQ(back->variation[i], f->variation[i]);
    }
    for (int i = 0; i < f->singularCount; ++i) {
      ASSERT_EQ(back->singularX[i], f->singularX[i]);
      ASSERT_EQ(back->singularType[i], f->singularType[i]);
      ASSERT_EQ(back->singularDirection[i], f->singularDirection[i]);
    }
    for (int r = 0; r < 128; ++r)
      for (int c = 0; c < 128; ++c) {
        const int v = r < h && c < w ? f->orientationMap[r][c] : 255;
        const int want = v == 255 ? 255 : v > 120 ? 127 : v;
        ASSERT_EQ(back->orientationMap[r][c], want) << trial << " " << r << "," << c;
      }
    EXPECT_EQ(write(*back), t) << trial;
  }
}

TEST(ExtendedTemplate, ReadsBackWhatTheWriterWrites) {
  // Eight or more singular points: the count is read from all five bits.
  auto f = features(3, 12);
  auto back = std::make_unique<FeatureSet>();
  std::vector<uint8_t> t = write(*f, false);
  EXPECT_EQ(t[3], 12);
  ASSERT_EQ(readExtendedTemplate(t, *back), static_cast<int>(t.size()));
  EXPECT_EQ(back->singularCount, 12);
  EXPECT_EQ(back->singularY[11], 289);

  // A map one block wide with seven empty rows: the row skip is bounded by the height.
  f->mapWidth = 1;
  f->mapHeight = 10;
  f->orientationMap[0][0] = 5;
  f->orientationMap[9][0] = 6;
  t = write(*f);
  EXPECT_EQ(t[t.size() - 2], 0xE7);
  ASSERT_EQ(readExtendedTemplate(t, *back), static_cast<int>(t.size()));
  EXPECT_EQ(back->mapHeight, 10);
  EXPECT_EQ(back->orientationMap[9][0], 6);

  // A map of one block with a value (three bytes for one cell).
  f->mapHeight = 1;
  t = write(*f);
  ASSERT_EQ(readExtendedTemplate(t, *back), static_cast<int>(t.size()));
  EXPECT_EQ(back->mapWidth, 1);
  EXPECT_EQ(back->orientationMap[0][0], 5);
}

TEST(ExtendedTemplate, MinutiaLimits) {
  auto back = std::make_unique<FeatureSet>();
  auto f = features(250, 0);
  std::vector<uint8_t> t = write(*f, false);
  EXPECT_EQ(t.size(), 5u + 250 * 5);
  EXPECT_EQ(readExtendedTemplate(t, *back), static_cast<int>(t.size()));
  EXPECT_EQ(back->minutiaCount, 250);

  f = features(251, 0);
  t = write(*f, false);
  EXPECT_EQ(t[2] | ((t[3] >> 5) & 3) << 8, 251);
  EXPECT_EQ(readExtendedTemplate(t, *back), 0);

  // More than 1023: the middle 1023 are written, 10 bits of count.
  f = features(1024, 0);
  t = write(*f, false);
  EXPECT_EQ(t[2] | ((t[3] >> 5) & 3) << 8, 1023);
  EXPECT_EQ(t.size(), 5u + 1023 * 5);

  // Version 32 writes a generic compact template, anything else nothing.
  uint8_t out[kExtendedTemplateMax];
  f = features(10, 1);
  EXPECT_GT(writeExtendedTemplate(*f, false, 32, out), 0);
  EXPECT_EQ(templateVersion(out), 32);
  EXPECT_EQ(out[2] & 3, kKindGeneric);
  EXPECT_EQ(writeExtendedTemplate(*f, false, 29, out), 0);
}

// A template with one minutia and the given map bytes.
std::vector<uint8_t> withMapBytes(const std::vector<uint8_t>& map) {
  const uint8_t head[] = {0xA1, 0xCA, 1, 0x80, 33, 0x00, 0x0C, 0x41, 9, 100};
  std::vector<uint8_t> t(sizeof head + map.size());
  std::copy(std::begin(head), std::end(head), t.begin());
  std::copy(map.begin(), map.end(), t.begin() + sizeof head);
  return t;
}

TEST(ExtendedTemplate, RefusedMapKeepsTheRest) {
  struct Case {
    std::vector<uint8_t> map;
    int consumed;  // template end: after the last map bytes read whole
    const char* why;
  };
  const Case cases[] = {
      {{32, 0, 5}, 12, "width above 32"},
      {{0, 32, 5}, 12, "height above 32"},
      {{1, 0, 0x82}, 12, "repeat beyond the row"},
      {{1, 0, 0xC2}, 12, "empty cells beyond the row"},
      {{2, 0, 0xA1, 0x88, 0x88}, 12, "steps beyond the row"},
      {{1, 1, 0xE2}, 12, "row skip beyond the height"},
      {{1, 1, 5, 0xC0}, 14, "map ends early"},
      {{1, 1, 0xA0}, 12, "step bytes missing"},
  };
  auto f = std::make_unique<FeatureSet>();
  for (const Case& c : cases) {
    const std::vector<uint8_t> t = withMapBytes(c.map);
    EXPECT_EQ(readExtendedTemplate(t, *f), c.consumed) << c.why;
    EXPECT_EQ(f->minutiaCount, 1) << c.why;
    EXPECT_EQ(f->x[0], 24) << c.why;
    EXPECT_EQ(f->mapWidth, 0) << c.why;
    EXPECT_EQ(f->orientationMap[0][0], 255) << c.why;
  }
  // Accepted: a 2 x 2 map skipping its last row, and trailing bytes left alone.
  const std::vector<uint8_t> t = withMapBytes({1, 1, 5, 0x80, 0xE0, 0x77});
  EXPECT_EQ(readExtendedTemplate(t, *f), static_cast<int>(t.size()) - 1);
  EXPECT_EQ(f->orientationMap[0][1], 5);
  EXPECT_EQ(f->orientationMap[1][0], 255);
}

TEST(ExtendedTemplate, ShortInputNeverReadsPastItsEnd) {
  std::mt19937 rng(3);
  auto f = features(20, 4);
  randomMap(*f, rng, 12, 9);
  const std::vector<uint8_t> t = write(*f);
  auto back = std::make_unique<FeatureSet>();
  for (size_t n = 0; n < t.size(); ++n) {
    const std::vector<uint8_t> prefix(t.begin(), t.begin() + static_cast<long>(n));
    const int consumed = readExtendedTemplate(prefix, *back);
    EXPECT_LE(consumed, static_cast<int>(n));
    if (n >= 5 + 20 * 5 + 4 * 4) {
      EXPECT_GT(consumed, 0) << n;  // the minutiae are intact; only the map is dropped
      EXPECT_EQ(back->mapWidth, 0) << n;
    } else {
      EXPECT_EQ(consumed, 0) << n;
    }
  }
}

}  // namespace
}  // namespace tamsek
