// halvor-update: upgrades the business application's databases and client folder from an
// upgrade package. Subcommands print JSON on stdout; progress and warnings go to stderr.
#include <clocale>
#include <iostream>

#include "update/cli/commands.h"
#include "update/engine/text.h"

namespace halvor::update::cli {

std::string forTerminal(const std::string& utf8) { return utf8ToLocale(utf8); }

}  // namespace halvor::update::cli

int main(int argc, char** argv) {
  using namespace halvor::update::cli;
  std::setlocale(LC_ALL, "");
  if (argc == 1 && windowEntry()) return windowEntry()(argc, argv);
  CLI::App app{"Upgrade tool of the Halvor chain-store application"};
  app.require_subcommand(1);
  for (RegisterFn add : commandRegistry()) add(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  } catch (const CommandError& e) {
    std::cerr << "halvor-update: " << forTerminal(e.what()) << "\n";
    return e.code;
  } catch (const std::exception& e) {
    std::cerr << "halvor-update: " << forTerminal(e.what()) << "\n";
    return 1;
  }
  return exitCode();
}
