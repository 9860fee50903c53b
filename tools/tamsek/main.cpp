// tamsek: extract, inspect and compare fingerprint templates from the command line.
// Results are JSON on stdout; a failure is one line on stderr and a non-zero exit.
#include "tools/tamsek/commands.h"

int main(int argc, char** argv) {
  CLI::App app{"Tamsek fingerprint engine tools"};
  app.require_subcommand(1);
  command_line::addCommands(app);
  return command_line::run(app, argc, argv, "tamsek");
}
