// Subcommand registration for the `halvor-update` program: each cmd_*.cpp defines a
// registration function and a static CommandRegistrar that adds it to the list.
#pragma once

#include <CLI/CLI.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvor::update::cli {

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

// The window, when the program is built with one: run without a subcommand, the program
// hands over to it. A window file sets this through a static WindowRegistrar.
using WindowFn = int (*)(int argc, char** argv);

inline WindowFn& windowEntry() {
  static WindowFn entry = nullptr;
  return entry;
}

struct WindowRegistrar {
  explicit WindowRegistrar(WindowFn fn) { windowEntry() = fn; }
};

// A text for the terminal (converted from UTF-8 to the locale's charset).
std::string forTerminal(const std::string& utf8);

// A subcommand's exit code, set when it finishes without an exception.
inline int& exitCode() {
  static int code = 0;
  return code;
}

}  // namespace halvor::update::cli
