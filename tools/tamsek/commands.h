// Subcommand registration for the `tamsek` program: each cmd_*.cpp defines a
// registration function and a static CommandRegistrar that adds it to the list (the
// frame shared by the command-line programs, cli/command_line.h).
#pragma once

#include "cli/command_line.h"

namespace tamsek::cli {

using command_line::CommandError;
using command_line::CommandRegistrar;
using command_line::RegisterFn;

}  // namespace tamsek::cli
