// `tamsek template to-string FILE` and `tamsek template from-string TEXT -o FILE`:
// template files to and from the text form hosts keep them in (Base64; on
// input, hexadecimal when the text is exactly twice as long as its reading).
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "engine/template_files.h"
#include "engine/template_strings.h"
#include "tools/tamsek/commands.h"

namespace tamsek::cli {

namespace {

struct FromStringOptions {
  std::string text;
  std::string output;
};

void toString(const std::string& path) {
  try {
    std::cout << engine::EncodeTemplateString(engine::ReadTemplateFile(path)) << "\n";
  } catch (const engine::EngineError& e) {
    throw CommandError(e.what());
  }
}

void fromString(const FromStringOptions& o) {
  const std::vector<std::uint8_t> bytes = engine::DecodeTemplateString(o.text);
  const bool hex = o.text.size() == 2 * engine::HexPairsToBytes(o.text).size();
  if (!engine::WriteTemplateFile(o.output, bytes)) throw CommandError("cannot write " + o.output);
  std::cout << nlohmann::json{{"length", bytes.size()}, {"read_as", hex ? "hexadecimal" : "base64"}}.dump() << "\n";
}

}  // namespace

// Adds the two subcommands to the `template` group.
void registerTemplateTextCommands(CLI::App& group) {
  auto toPath = std::make_shared<std::string>();
  CLI::App* to = group.add_subcommand("to-string", "Print a template file as Base64 text");
  to->add_option("file", *toPath, "Template file")->required();
  to->callback([toPath] { toString(*toPath); });

  auto opts = std::make_shared<FromStringOptions>();
  CLI::App* from = group.add_subcommand(
      "from-string", "Write a template file from Base64 or hexadecimal text (upper-case pairs)");
  from->add_option("text", opts->text, "Template text")->required();
  from->add_option("-o,--output", opts->output, "Template file to write")->required();
  from->callback([opts] { fromString(*opts); });
}

}  // namespace tamsek::cli
