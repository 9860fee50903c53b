// `tamsek enroll I1 I2 I3 -o OUT`: merges three samples of one finger into a
// registration template (compact, kind 1, with map, version 26), with the
// enrollment threshold the engine uses.
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "match/compact_template.h"
#include "match/entry_points.h"
#include "tools/tamsek/commands.h"
#include "tools/tamsek/features_from_file.h"
#include "tools/tamsek/io.h"

namespace tamsek::cli {

namespace {

constexpr int kEngineEnrollThreshold = 50;
constexpr int kRegistrationVersion = 26;

struct EnrollOptions {
  std::vector<std::string> samples;
  std::string output;
};

void run(const EnrollOptions& o) {
  if (o.samples.size() != 3) throw CommandError("enroll needs exactly three samples");
  LoadedFeatures loaded[3];
  const FeatureSet* samples[3];
  for (int i = 0; i < 3; ++i) {
    // The pointers in `samples` point into `loaded`, so `loaded` must live until the merge is
    // done.
    loaded[i] = featuresFromFile(o.samples[static_cast<size_t>(i)]);
    samples[i] = loaded[i].features.get();
  }
  std::unique_ptr<Context, int (*)(Context*)> ctx(createContext(), freeContext);
  if (!ctx) throw CommandError("cannot create a context");
  // Sets the context's parameter 300 to the enrollment threshold before merging, so the merge uses
  // the engine's value.
  setParameter(300, kEngineEnrollThreshold, ctx.get());
  auto merged = std::make_unique<FeatureSet>();
  clearFeatureSet(*merged);
  const int code = mergeEnrollment(3, samples, merged.get(), ctx.get());
  // A negative code means the samples did not merge; the minutia count is then reported as 0.
  nlohmann::json out = {{"code", code}, {"minutiae", code >= 0 ? merged->minutiaCount : 0}};
  if (code >= 0) {
    uint8_t bytes[kTemplateBudget];
    const int length =
        writeCompactTemplate(*merged, kKindRegistration, true, kRegistrationVersion, bytes);
    // Only the `length` bytes the writer filled are written.
    writeBytes(o.output, bytes, static_cast<size_t>(length));
    out["length"] = length;
  }
  std::cout << out.dump() << "\n";
  // The JSON is printed before the throw, so the failing code still reaches the user; in that case
  // no output file is written.
  if (code < 0) throw CommandError("the samples do not merge (result " + std::to_string(code) + ")");
}

void registerEnrollCommand(CLI::App& app) {
  // Shared, so the options outlive this function for the callback that fills and reads them.
  auto opts = std::make_shared<EnrollOptions>();
  CLI::App* cmd = app.add_subcommand(
      "enroll", "Merge three samples of a finger into a registration template");
  cmd->add_option("samples", opts->samples, "Three templates, feature JSON files or images")
      ->required()
      ->expected(3);
  cmd->add_option("-o,--output", opts->output, "Registration template file")->required();
  cmd->callback([opts] { run(*opts); });
}

const CommandRegistrar kRegistrar(registerEnrollCommand);

}  // namespace

}  // namespace tamsek::cli
