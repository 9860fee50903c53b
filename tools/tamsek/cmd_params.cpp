// `tamsek params`: the parameters of a fresh context after presets and settings.
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/context.h"
#include "tools/tamsek/commands.h"

namespace tamsek::cli {

namespace {

// Holds the changes to apply to the fresh context, one pair per --preset or --set occurrence, so a
// later step can override an earlier one.
struct ParamsOptions {
  // (code, value) in command-line order; code 1000 for --preset.
  std::vector<std::pair<int, int>> steps;
};

void run(const ParamsOptions& o) {
  // freeContext releases the context on every exit, including the throws below.
  std::unique_ptr<Context, int (*)(Context*)> ctx(createContext(), freeContext);
  if (!ctx) throw CommandError("cannot create a context", 1);
  for (const auto& [code, value] : o.steps) {
    // Steps run in command-line order. The first nonzero result stops the command, and the message
    // gives the code, the value and the result.
    const int rc = setParameter(code, value, ctx.get());
    if (rc != 0)
      throw CommandError("parameter " + std::to_string(code) + "=" + std::to_string(value) +
                         " refused with result " + std::to_string(rc));
  }
  const int* codes = nullptr;
  // storableParameterCodes points codes at an array and returns its length; each listed code is
  // then read back from the context.
  const int n = storableParameterCodes(&codes);
  nlohmann::json out = nlohmann::json::object();
  for (int i = 0; i < n; ++i) {
    int32_t value = 0, kind = codes[i];
    if (getParameter(codes[i], &value, ctx.get()) != 0 || getParameter(0, &kind, ctx.get()) != 0)
      throw CommandError("cannot read parameter " + std::to_string(codes[i]));
    // JSON keys must be strings, so code 12 becomes the key "12", holding an object with its value
    // and kind.
    out[std::to_string(codes[i])] = {{"value", value}, {"kind", kind}};
  }
  std::cout << out.dump() << "\n";
}

// Parses the whole of text as an int. For "12x", used stops at 2 of 3 and the text is refused.
// Empty text and out-of-range numbers are refused too, because the stoi exceptions set used to 0.
int parseInt(const std::string& text, const std::string& what) {
  size_t used = 0;
  int v = 0;
  try {
    v = std::stoi(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size()) throw CommandError("bad " + what + ": " + text, 2);
  return v;
}

}  // namespace

namespace {

void registerParamsCommand(CLI::App& app) {
  CLI::App* cmd = app.add_subcommand("params", "Show every parameter of a context");
  CLI::Option* preset = cmd->add_option("--preset", "Apply a preset (parameter 1000); repeatable")
                            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                            ->expected(1);
  CLI::Option* set = cmd->add_option("--set", "Set CODE=VALUE; repeatable")
                         ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                         ->expected(1);
  // --preset and --set are applied in the order they were given on the line.
  cmd->callback([cmd, preset, set] {
    ParamsOptions o;
    size_t nextPreset = 0, nextSet = 0;
    // parse_order lists each occurrence in the order it was parsed, and the two counters walk each
    // option's results alongside it: --set 5=1 --preset 3 --set 5=2 gives steps (5,1), (1000,3),
    // (5,2).
    for (const CLI::Option* opt : cmd->parse_order()) {
      if (opt == preset) {
        o.steps.emplace_back(1000, parseInt(preset->results().at(nextPreset++), "preset"));
      } else if (opt == set) {
        const std::string& text = set->results().at(nextSet++);
        // Only the first '=' splits, so for "5=1=2" the value "1=2" is refused by parseInt.
        const size_t eq = text.find('=');
        if (eq == std::string::npos) throw CommandError("--set expects CODE=VALUE: " + text, 2);
        o.steps.emplace_back(parseInt(text.substr(0, eq), "code"), parseInt(text.substr(eq + 1), "value"));
      }
    }
    run(o);
  });
}

// Constructed at static initialisation, adding registerParamsCommand to the program's list of
// commands.
const CommandRegistrar kRegistrar(registerParamsCommand);

}  // namespace

}  // namespace tamsek::cli
