// Subcommand registration for the `tamsek` program.
#pragma once

#include <CLI/CLI.hpp>
#include <stdexcept>
#include <string>

namespace tamsek::cli {

// A failure reported as one line on stderr with the given exit code.
struct CommandError : std::runtime_error {
  CommandError(const std::string& message, int exitCode = 1)
      : std::runtime_error(message), code(exitCode) {}
  int code;
};

void registerTemplateCommands(CLI::App& app);
void registerParamsCommand(CLI::App& app);

}  // namespace tamsek::cli
