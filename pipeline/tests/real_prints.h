// Feature sets extracted from the shared FVC2002 DB1_B prints, and the
// byte-exact extended template round trip checked on them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "match/extended_template.h"
#include "tools/tamsek/image_io.h"

namespace tamsek {

// "101_1" -> the path of ../shared/data/fvc2002_db1_b/101_1.tif.
inline std::string realPrintPath(const std::string& name) {
  return std::string(TAMSEK_DATA_DIR) + "/fvc2002_db1_b/" + name + ".tif";
}

// "101_1" -> the features of that print (500 dpi, the whole image, a fresh context).
inline std::unique_ptr<FeatureSet> realPrint(const std::string& name) {
  cli::GreyImage image = cli::readGreyImage(realPrintPath(name));
  std::vector<uint8_t*> rows = image.rows();
  std::unique_ptr<Context, int (*)(Context*)> ctx(createContext(), freeContext);
  auto f = std::make_unique<FeatureSet>();
  clearFeatureSet(*f);
  const int rc = extract(image.width, image.height, rows.data(), 500, f.get(), ctx.get());
  EXPECT_TRUE(rc == kOk || rc == kPoorImage) << name << ": " << rc;
  return f;
}

inline std::vector<std::string> realPrintNames(int fingers, int impressions) {
  std::vector<std::string> names;
  for (int finger = 101; finger < 101 + fingers; ++finger)
    for (int i = 1; i <= impressions; ++i) names.push_back(std::to_string(finger) + "_" + std::to_string(i));
  return names;
}

// Writes the print as an extended template with map, reads it back, and checks
// that every field survives and that writing the result gives the same bytes.
inline void expectExtendedRoundTrip(const FeatureSet& f, const std::string& name) {
  std::vector<uint8_t> first(kExtendedTemplateMax);
  first.resize(static_cast<size_t>(writeExtendedTemplate(f, true, kExtendedVersion, first.data())));
  ASSERT_TRUE(first[3] & 0x80) << name << ": the map was not written";
  auto back = std::make_unique<FeatureSet>();
  ASSERT_EQ(readExtendedTemplate(first, *back), static_cast<int>(first.size())) << name;
  ASSERT_EQ(back->minutiaCount, f.minutiaCount) << name;
  for (int i = 0; i < f.minutiaCount; ++i) {
    ASSERT_EQ(back->x[i], f.x[i]) << name << " minutia " << i;
    ASSERT_EQ(back->y[i], f.y[i]) << name << " minutia " << i;
    ASSERT_EQ(back->direction[i], f.direction[i]) << name << " minutia " << i;
    ASSERT_EQ(back->type[i], f.type[i]) << name << " minutia " << i;
    ASSERT_EQ(back->variation[i], f.variation[i]) << name << " minutia " << i;
  }
  ASSERT_EQ(back->singularCount, f.singularCount) << name;
  for (int i = 0; i < f.singularCount; ++i) {
    EXPECT_EQ(back->singularX[i], f.singularX[i]) << name;
    EXPECT_EQ(back->singularY[i], f.singularY[i]) << name;
    EXPECT_EQ(back->singularType[i], f.singularType[i]) << name;
    EXPECT_EQ(back->singularDirection[i], f.singularDirection[i]) << name;
  }
  ASSERT_EQ(back->density, f.density) << name;
  ASSERT_EQ(back->mapWidth, f.mapWidth) << name;
  ASSERT_EQ(back->mapHeight, f.mapHeight) << name;
  for (int r = 0; r < f.mapHeight; ++r)
    for (int c = 0; c < f.mapWidth; ++c) ASSERT_EQ(back->orientationMap[r][c], f.orientationMap[r][c]) << name;

  std::vector<uint8_t> second(kExtendedTemplateMax);
  second.resize(static_cast<size_t>(writeExtendedTemplate(*back, true, kExtendedVersion, second.data())));
  EXPECT_EQ(second, first) << name;
}

}  // namespace tamsek
