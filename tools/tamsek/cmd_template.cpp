// `tamsek template decode|encode|fit|convert`: template bytes <-> JSON, fitting
// a template into a byte budget and converting legacy templates.
#include <iostream>
#include <utility>
#include <memory>

#include "match/compact_template.h"
#include "match/extended_template.h"
#include "match/template_decode.h"
#include "tools/tamsek/commands.h"
#include "tools/tamsek/feature_json.h"
#include "tools/tamsek/io.h"

namespace tamsek::cli {

void registerTemplateTextCommands(CLI::App& group);  // cmd_template_text.cpp

using nlohmann::json;

namespace {

// By default the input comes from standard input, and the output is a compact verification
// template of version 29 with a map.
struct EncodeOptions {
  std::string input = "-";
  std::string output;
  std::string format = "compact";
  int version = 29;
  int kind = 0;
  bool noMap = false;
};

// budget is required on the command line, so its 0 default only stands until parsing fills it.
struct FitOptions {
  std::string input;
  std::string output;
  int budget = 0;
};

struct ConvertOptions {
  std::string input;
  std::string output;
};

// Reads at most kMaxTemplateFileBytes. The family is taken from the raw bytes, and a consumed
// count of 0 from decodeTemplate marks the template as unreadable.
void decode(const std::string& path) {
  const std::vector<uint8_t> bytes = readBytes(path, kMaxTemplateFileBytes);
  auto f = std::make_unique<FeatureSet>();
  const TemplateFamily family = templateFamily(bytes);
  const int consumed = decodeTemplate(bytes, *f);
  if (consumed == 0) throw CommandError("not a readable template: " + path);
  json j;
  j["family"] = templateFamilyName(family);
  // The star family has no header word; extended templates carry no kind.
  j["version"] = family == TemplateFamily::kStar ? json(nullptr) : json(templateVersion(bytes.data()));
  // The kind is the low two bits of byte 2: a byte of 0x1D gives kind 1.
  j["kind"] = family == TemplateFamily::kCompact || family == TemplateFamily::kLegacy ? json(bytes[2] & 3)
                                                                                      : json(nullptr);
  j["consumed"] = consumed;
  // The feature fields are merged into the same top-level object as family, version, kind and
  // consumed.
  j.update(featureSetToJson(*f));
  std::cout << j.dump() << "\n";
}

// What of `given` the template read back as `back` lost, or "" when it holds
// everything (map cells compared when `withMap`; cells outside a map are empty).
std::string lostInTemplate(const FeatureSet& given, const FeatureSet& back, bool withMap) {
  // Formats one mismatch, for example "minutia 3 direction 40 reads back as 42".
  auto field = [](const char* what, int index, const char* name, int was, int is) {
    return std::string(what) + " " + std::to_string(index) + " " + name + " " + std::to_string(was) +
           " reads back as " + std::to_string(is);
  };
  // Counts are compared first, so the loops below index only entries that both sets hold.
  if (back.minutiaCount != given.minutiaCount)
    return "it holds " + std::to_string(back.minutiaCount) + " of the " + std::to_string(given.minutiaCount) +
           " minutiae";
  if (back.singularCount != given.singularCount)
    return "it holds " + std::to_string(back.singularCount) + " of the " + std::to_string(given.singularCount) +
           " singular points";
  if (back.density != given.density) return "the density reads back as " + std::to_string(back.density);
  // Fields are compared in a fixed order, and only the first difference is returned.
  for (int i = 0; i < given.minutiaCount; ++i) {
    const std::pair<const char*, std::pair<int, int>> fields[] = {
        {"x", {given.x[i], back.x[i]}},
        {"y", {given.y[i], back.y[i]}},
        {"direction", {given.direction[i], back.direction[i]}},
        {"type", {given.type[i], back.type[i]}},
        {"variation", {given.variation[i], back.variation[i]}}};
    for (const auto& [name, v] : fields)
      if (v.first != v.second) return field("minutia", i, name, v.first, v.second);
  }
  for (int i = 0; i < given.singularCount; ++i) {
    const std::pair<const char*, std::pair<int, int>> fields[] = {
        {"x", {given.singularX[i], back.singularX[i]}},
        {"y", {given.singularY[i], back.singularY[i]}},
        {"direction", {given.singularDirection[i], back.singularDirection[i]}},
        {"type", {given.singularType[i], back.singularType[i]}}};
    for (const auto& [name, v] : fields)
      if (v.first != v.second) return field("singular point", i, name, v.first, v.second);
  }
  if (!withMap) return "";
  // Cells outside a set's map read as kNoOrientation, so maps of different sizes agree wherever
  // the larger one holds kNoOrientation.
  auto cell = [](const FeatureSet& f, int r, int c) {
    return r < f.mapHeight && c < f.mapWidth ? f.orientationMap[r][c] : kNoOrientation;
  };
  // The whole kMaxMapSide square is scanned, row by row.
  for (int r = 0; r < kMaxMapSide; ++r)
    for (int c = 0; c < kMaxMapSide; ++c)
      if (cell(given, r, c) != cell(back, r, c))
        return "map row " + std::to_string(r) + " column " + std::to_string(c) + " reads back as " +
               std::to_string(cell(back, r, c)) + " (given " + std::to_string(cell(given, r, c)) + ")";
  return "";
}

void encode(const EncodeOptions& o) {
  json j;
  try {
    // Parse errors become command errors carrying the library's message.
    j = json::parse(readText(o.input));
  } catch (const json::exception& e) {
    throw CommandError(std::string("bad JSON: ") + e.what());
  }
  auto f = std::make_unique<FeatureSet>();
  featureSetFromJson(j, *f);
  // One buffer of kExtendedTemplateMax bytes is handed to either writer, and the writer's result
  // is taken as the written length.
  std::vector<uint8_t> out(kExtendedTemplateMax);
  int len = 0;
  if (o.format == "extended") {
    // Checked before writing, since an extended template reads back at most
    // kExtendedReadableMinutiae minutiae.
    if (f->minutiaCount > kExtendedReadableMinutiae) {
      throw CommandError("an extended template holds at most " + std::to_string(kExtendedReadableMinutiae) +
                         " readable minutiae; this record has " + std::to_string(f->minutiaCount));
    }
    len = writeExtendedTemplate(*f, !o.noMap, kExtendedVersion, out.data());
  } else {
    // The map is stored unless --no-map is given, for both formats.
    len = writeCompactTemplate(*f, o.kind, !o.noMap, o.version, out.data());
  }
  // Only what reads back as given is written: a template that loses or changes
  // something (too many minutiae for the family, a map too large, a version
  // the reader takes for another family) is refused.
  out.resize(static_cast<size_t>(len));
  auto back = std::make_unique<FeatureSet>();
  // The read-back set starts cleared, so fields the template does not carry are compared against
  // cleared values.
  clearFeatureSet(*back);
  // Decoding must consume exactly the written length; a failed or different-length read means the
  // bytes are taken for something else.
  if (decodeTemplate(out, *back) != len) {
    throw CommandError("a " + o.format + " template of version " +
                       std::to_string(o.format == "extended" ? kExtendedVersion : o.version) +
                       " does not read back as one");
  }
  // The map is compared only when one was written.
  const std::string lost = lostInTemplate(*f, *back, !o.noMap);
  if (!lost.empty()) throw CommandError("the template would not read back as given: " + lost);
  // The file is written only after both read-back checks pass.
  writeBytes(o.output, out.data(), out.size());
  std::cout << json{{"length", len}}.dump() << "\n";
}

void fit(const FitOptions& o) {
  // fitTemplate works on bytes in place, since the whole vector is written out afterwards. On a
  // result of 0, templateLength tells an unreadable input apart from one that cannot fit the
  // budget.
  std::vector<uint8_t> bytes = readBytes(o.input, kMaxTemplateFileBytes);
  const int len = fitTemplate(bytes, o.budget);
  if (len == 0) {
    throw CommandError(templateLength(bytes) == 0
                           ? "not a readable template: " + o.input
                           : "the template cannot be fitted into " + std::to_string(o.budget) + " bytes");
  }
  writeBytes(o.output, bytes.data(), bytes.size());
  // The reported version is the extended one whatever the input was.
  std::cout << json{{"length", len}, {"version", kExtendedVersion}}.dump() << "\n";
}

void convert(const ConvertOptions& o) {
  const std::vector<uint8_t> bytes = readBytes(o.input, kMaxTemplateFileBytes);
  std::vector<uint8_t> out;
  // A false result stops the command before anything is written.
  if (!convertLegacyTemplate(bytes, out)) {
    throw CommandError("only star and version-32 templates convert: " + o.input);
  }
  writeBytes(o.output, out.data(), out.size());
  // The version and kind are read back from the header of the converted bytes, the kind as the low
  // two bits of byte 2.
  std::cout << json{{"length", out.size()}, {"version", templateVersion(out.data())}, {"kind", out[2] & 3}}.dump()
            << "\n";
}

void registerTemplateCommands(CLI::App& app) {
  CLI::App* group = app.add_subcommand("template", "Decode, encode, fit and convert templates");
  // Exactly one of the group's subcommands must be given.
  group->require_subcommand(1);
  // Adds to-string and from-string to the group alongside decode, encode, fit and convert.
  registerTemplateTextCommands(*group);

  // Shared so that the callback can read the path after this function returns; "-" stands for
  // standard input.
  auto decodePath = std::make_shared<std::string>("-");
  CLI::App* dec = group->add_subcommand("decode", "Print a template of any family as JSON");
  dec->add_option("file", *decodePath, "Template file, or - for standard input");
  dec->callback([decodePath] { decode(*decodePath); });

  auto opts = std::make_shared<EncodeOptions>();
  CLI::App* enc = group->add_subcommand("encode", "Write a template from JSON");
  enc->add_option("json", opts->input, "Feature JSON file, or - for standard input");
  enc->add_option("--format", opts->format, "compact, or extended (version 33)")
      ->check(CLI::IsMember({"compact", "extended"}));
  // Versions are limited to 0..63 and kinds to 0..2 before encode runs.
  enc->add_option("--version", opts->version, "Compact template version")->check(CLI::Range(0, 63));
  enc->add_option("--kind", opts->kind, "Compact template kind: 0 verification, 1 registration, 2 generic")
      ->check(CLI::Range(0, 2));
  enc->add_flag("--no-map", opts->noMap, "Store no orientation map");
  enc->add_option("-o,--output", opts->output, "Output file")->required();
  enc->callback([opts] { encode(*opts); });

  auto fitOpts = std::make_shared<FitOptions>();
  CLI::App* fitCmd = group->add_subcommand("fit", "Rewrite a template as an extended template within a byte budget");
  fitCmd->add_option("file", fitOpts->input, "Template file, or - for standard input")->required();
  fitCmd->add_option("--budget", fitOpts->budget, "Largest length in bytes")->required();
  fitCmd->add_option("-o,--output", fitOpts->output, "Output file")->required();
  fitCmd->callback([fitOpts] { fit(*fitOpts); });

  auto convOpts = std::make_shared<ConvertOptions>();
  CLI::App* conv = group->add_subcommand("convert", "Convert a star or version-32 template to a registration template (26)");
  conv->add_option("file", convOpts->input, "Template file, or - for standard input")->required();
  conv->add_option("-o,--output", convOpts->output, "Output file")->required();
  conv->callback([convOpts] { convert(*convOpts); });
}

// Adds the template group to the program's commands at static initialisation.
const CommandRegistrar kRegistrar(registerTemplateCommands);

}  // namespace

}  // namespace tamsek::cli
