// `tamsek template decode|encode`: template bytes <-> JSON.
#include <iostream>
#include <memory>

#include "match/compact_template.h"
#include "tools/tamsek/commands.h"
#include "tools/tamsek/feature_json.h"
#include "tools/tamsek/io.h"

namespace tamsek::cli {

using nlohmann::json;

namespace {

struct EncodeOptions {
  std::string input = "-";
  std::string output;
  int version = 29;
  int kind = 0;
  bool noMap = false;
};

void decode(const std::string& path) {
  const std::vector<uint8_t> bytes = readBytes(path);
  auto f = std::make_unique<FeatureSet>();
  const int consumed = readCompactTemplate(bytes, kKindGeneric, *f);
  if (consumed == 0) throw CommandError("not a readable template: " + path);
  json j;
  j["family"] = "compact";
  j["version"] = templateVersion(bytes.data());
  j["kind"] = bytes[2] & 3;
  j["consumed"] = consumed;
  j.update(featureSetToJson(*f));
  std::cout << j.dump() << "\n";
}

void encode(const EncodeOptions& o) {
  json j;
  try {
    j = json::parse(readText(o.input));
  } catch (const json::exception& e) {
    throw CommandError(std::string("bad JSON: ") + e.what());
  }
  auto f = std::make_unique<FeatureSet>();
  featureSetFromJson(j, *f);
  uint8_t out[kTemplateBudget];
  const int len = writeCompactTemplate(*f, o.kind, !o.noMap, o.version, out);
  writeBytes(o.output, out, static_cast<size_t>(len));
  std::cout << json{{"length", len}}.dump() << "\n";
}

}  // namespace

namespace {

void registerTemplateCommands(CLI::App& app) {
  CLI::App* group = app.add_subcommand("template", "Decode and encode templates");
  group->require_subcommand(1);

  auto decodePath = std::make_shared<std::string>("-");
  CLI::App* dec = group->add_subcommand("decode", "Print a template as JSON");
  dec->add_option("file", *decodePath, "Template file, or - for standard input");
  dec->callback([decodePath] { decode(*decodePath); });

  auto opts = std::make_shared<EncodeOptions>();
  CLI::App* enc = group->add_subcommand("encode", "Write a template from JSON");
  enc->add_option("json", opts->input, "Feature JSON file, or - for standard input");
  enc->add_option("--version", opts->version, "Template version")->check(CLI::Range(0, 63));
  enc->add_option("--kind", opts->kind, "Template kind: 0 verification, 1 registration, 2 generic")
      ->check(CLI::Range(0, 2));
  enc->add_flag("--no-map", opts->noMap, "Store no orientation map rows");
  enc->add_option("-o,--output", opts->output, "Output file")->required();
  enc->callback([opts] { encode(*opts); });
}

const CommandRegistrar kRegistrar(registerTemplateCommands);

}  // namespace

}  // namespace tamsek::cli
