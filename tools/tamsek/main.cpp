// tamsek: extract, inspect and compare fingerprint templates from the command line.
// Results are JSON on stdout; a failure is one line on stderr and a non-zero exit.
#include <iostream>

#include "tools/tamsek/commands.h"

int main(int argc, char** argv) {
  CLI::App app{"Tamsek fingerprint engine tools"};
  app.require_subcommand(1);
  for (tamsek::cli::RegisterFn add : tamsek::cli::commandRegistry()) add(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  } catch (const tamsek::cli::CommandError& e) {
    std::cerr << "tamsek: " << e.what() << "\n";
    return e.code;
  } catch (const std::exception& e) {
    std::cerr << "tamsek: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
