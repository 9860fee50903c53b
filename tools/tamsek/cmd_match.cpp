// `tamsek match A B`: one-to-one comparison of two templates, feature files or
// images, A as the first and B as the second feature set, with a fresh context.
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "match/entry_points.h"
#include "tools/tamsek/commands.h"
#include "tools/tamsek/features_from_file.h"

namespace tamsek::cli {

namespace {

struct MatchOptions {
  std::string first;
  std::string second;
};

void run(const MatchOptions& o) {
  const LoadedFeatures a = featuresFromFile(o.first);
  const LoadedFeatures b = featuresFromFile(o.second);
  std::unique_ptr<Context, int (*)(Context*)> ctx(createContext(), freeContext);
  if (!ctx) throw CommandError("cannot create a context");
  auto result = std::make_unique<MatchResult>();
  result->request = kRequestScore;
  const int code = compareFeatureSets(a.features.get(), b.features.get(), result.get(), ctx.get());
  const nlohmann::json out = {{"code", code},
                              {"score", result->score},
                              {"rotation", result->rotation},
                              {"translation", {result->translationX, result->translationY}}};
  std::cout << out.dump() << "\n";
}

void registerMatchCommand(CLI::App& app) {
  auto opts = std::make_shared<MatchOptions>();
  CLI::App* cmd = app.add_subcommand(
      "match", "Compare two fingerprints (templates, feature JSON files or images)");
  cmd->add_option("first", opts->first, "First fingerprint (compared as the probe)")->required();
  cmd->add_option("second", opts->second, "Second fingerprint (the reference)")->required();
  cmd->callback([opts] { run(*opts); });
}

const CommandRegistrar kRegistrar(registerMatchCommand);

}  // namespace

}  // namespace tamsek::cli
