// The frame shared by the project's command-line programs (`tamsek`, `halvor-update`):
// subcommand registration, the error a subcommand reports, the exit code it sets, and
// the runner that parses the arguments and turns every error into one line on stderr.
// Header-only, on CLI11 alone, so that a program built on it links nothing of another.
//
// Each cmd_*.cpp of a program defines a registration function and a static
// CommandRegistrar that adds it to the program's list; main() adds them all to its
// CLI::App and hands over to run().
#pragma once

#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace command_line {

// A failure reported as one line on stderr with the given exit code.
struct CommandError : std::runtime_error {
  CommandError(const std::string& message, int exitCode = 1)
      : std::runtime_error(message), code(exitCode) {}
  int code;
};

using RegisterFn = void (*)(CLI::App&);

// The program's registration functions, in the order their files registered them.
inline std::vector<RegisterFn>& commandRegistry() {
  static std::vector<RegisterFn> registry;
  return registry;
}

struct CommandRegistrar {
  explicit CommandRegistrar(RegisterFn fn) { commandRegistry().push_back(fn); }
};

// A subcommand's exit code, set when it finishes without an exception (default 0).
inline int& exitCode() {
  static int code = 0;
  return code;
}

// Adds every registered subcommand to `app`.
inline void addCommands(CLI::App& app) {
  for (RegisterFn add : commandRegistry()) add(app);
}

// Parses the arguments and runs the chosen subcommand. A usage error is answered by
// CLI11 (help text, its exit code); a CommandError or any other exception becomes
// "<program>: <message>" on stderr (the message passed through `forTerminal` when
// given) and the error's code, or 1. Otherwise the subcommand's exitCode().
inline int run(CLI::App& app, int argc, char** argv, const std::string& program,
               std::string (*forTerminal)(const std::string&) = nullptr) {
  auto show = [&](const char* message) { return forTerminal ? forTerminal(message) : std::string(message); };
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  } catch (const CommandError& e) {
    std::cerr << program << ": " << show(e.what()) << "\n";
    return e.code;
  } catch (const std::exception& e) {
    std::cerr << program << ": " << show(e.what()) << "\n";
    return 1;
  }
  return exitCode();
}

}  // namespace command_line
