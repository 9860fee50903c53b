// `tamsek eval` over a whole shared set.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tools/tamsek/tests/cli_run.h"

namespace {

TEST(EvalWholeSet, ReportsTheCompetitionCountsInTheEnginesOrder) {
  const std::string set = std::string(TAMSEK_DATA_DIR) + "/fvc2002_db1_b";
  const auto r = tamsek::testing::runTamsek("eval " + set, tamsek::testing::Stderr::kDiscard);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["genuine"], 280);
  EXPECT_EQ(j["impostor"], 45);
  EXPECT_EQ(j["images"], 80);
  EXPECT_EQ(j["order"], "registered-first");
  EXPECT_EQ(j["input"], "templates");
  // A sound matcher on these prints stays well under 10 %.
  EXPECT_LT(j["eer"].get<double>(), 0.10);
  EXPECT_GT(j["eer"].get<double>(), 0.0);
}

}  // namespace
