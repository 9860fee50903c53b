// Subcommand registration for the `tamsek` program: each cmd_*.cpp defines a
// registration function and a static CommandRegistrar that adds it to the list.
#pragma once

#include <CLI/CLI.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace tamsek::cli {

// A failure reported as one line on stderr with the given exit code.
struct CommandError : std::runtime_error {
  CommandError(const std::string& message, int exitCode = 1)
      : std::runtime_error(message), code(exitCode) {}
  int code;
};

using RegisterFn = void (*)(CLI::App&);

inline std::vector<RegisterFn>& commandRegistry() {
  static std::vector<RegisterFn> registry;
  return registry;
}

struct CommandRegistrar {
  explicit CommandRegistrar(RegisterFn fn) { commandRegistry().push_back(fn); }
};

}  // namespace tamsek::cli
