// `tamsek verify REG VER [--threshold T]`: one-to-one verification as the
// engine's VerFinger does it: a registration template against a verification
// template (files holding template arrays, or their Base64 or hexadecimal
// text), the own algorithm, match when the matcher's score reaches
// Threshold x 10. Prints {"match":bool,"score":VerScore}.
#include <iostream>
#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "engine/template_strings.h"
#include "match/compact_template.h"
#include "tools/tamsek/commands.h"
#include "tools/tamsek/io.h"

namespace tamsek::cli {

namespace {

struct VerifyOptions {
  std::string reg;
  std::string ver;
  int threshold = 10;
};

// A file's template array: its bytes, or the template string it holds.
engine::Variant templateArray(const std::string& path) {
  std::vector<uint8_t> bytes = readBytes(path);
  if (!hasTemplateMark(bytes)) {
    std::string text(bytes.begin(), bytes.end());
    const std::string_view trimmed = engine::trimBlanks(text);
    std::vector<uint8_t> decoded = engine::DecodeTemplateString(trimmed);
    if (hasTemplateMark(decoded)) bytes = std::move(decoded);
  }
  return engine::Variant::fromBytes(std::move(bytes));
}

void run(const VerifyOptions& o) {
  const engine::Variant reg = templateArray(o.reg);
  const engine::Variant ver = templateArray(o.ver);
  engine::TVXFPEng eng;
  eng.InitEngine();  // 0 or 2: either way the engine verifies
  eng.SetThreshold(o.threshold);
  bool changed = false;
  bool match = false;
  try {
    match = eng.VerFinger(reg, ver, false, changed);
  } catch (const engine::EngineError& e) {
    throw CommandError(e.what());
  }
  const nlohmann::json out = {{"match", match}, {"score", eng.VerScore()}};
  std::cout << out.dump() << "\n";
}

void registerVerifyCommand(CLI::App& app) {
  auto opts = std::make_shared<VerifyOptions>();
  CLI::App* cmd = app.add_subcommand(
      "verify", "Verify a template against a registration template as the engine does (VerFinger)");
  cmd->add_option("reg", opts->reg, "Registration template (file of bytes, or its Base64 or hexadecimal text)")
      ->required();
  cmd->add_option("ver", opts->ver, "Verification template (same forms)")->required();
  cmd->add_option("--threshold", opts->threshold,
                  "Threshold in tenths of the matcher's score (1..100; other values mean 10)");
  cmd->callback([opts] { run(*opts); });
}

const CommandRegistrar kRegistrar(registerVerifyCommand);

}  // namespace

}  // namespace tamsek::cli
