// Subcommand registration for the `halvor-update` program: each cmd_*.cpp defines a
// registration function and a static CommandRegistrar that adds it to the list (the
// frame shared by the command-line programs, cli/command_line.h).
#pragma once

#include <string>

#include "cli/command_line.h"

namespace halvor::update::cli {

using command_line::CommandError;
using command_line::CommandRegistrar;
using command_line::exitCode;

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

}  // namespace halvor::update::cli
