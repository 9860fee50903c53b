// halvor-update: upgrades the business application's databases and client folder from an
// upgrade package. Subcommands print JSON on stdout; progress and warnings go to stderr.
#include <clocale>
#include <cstdlib>
#include <iostream>

#include "update/cli/commands.h"
#include "update/engine/text.h"

namespace halvor::update::cli {

std::string forTerminal(const std::string& utf8) { return utf8ToLocale(utf8); }

}  // namespace halvor::update::cli

namespace {

// Whether a window can open: a display to show it on, or a Qt platform chosen outright
// (offscreen, for one).
bool displayAvailable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace halvor::update::cli;
  std::setlocale(LC_ALL, "");
  CLI::App app{"Upgrade tool of the Halvor chain-store application"};
  app.require_subcommand(1);
  command_line::addCommands(app);
  if (argc == 1) {
    // Without a subcommand the window opens; with nowhere to show it, the usage.
    if (windowEntry() && displayAvailable()) return windowEntry()(argc, argv);
    std::cerr << app.help();
    return 2;
  }
  return command_line::run(app, argc, argv, "halvor-update", &forTerminal);
}
