// tamsek: extract, inspect and compare fingerprint templates from the command line.
// Results are JSON on stdout; a failure is one line on stderr and a non-zero exit.
#include <cstdio>
#include <iostream>

#include "tools/tamsek/commands.h"

int main(int argc, char** argv) {
  CLI::App app{"Tamsek fingerprint engine tools"};
  app.require_subcommand(1);
  command_line::addCommands(app);
  const int code = command_line::run(app, argc, argv, "tamsek");
  // The results on stdout count only when they were written (a full disk, a closed pipe).
  std::cout.flush();
  if (code == 0 && (!std::cout || std::fflush(stdout) != 0)) {
    std::cerr << "tamsek: cannot write the results to standard output\n";
    return 1;
  }
  return code;
}
