// Hands `halvor-update` without a subcommand over to the window.
#include "update/cli/commands.h"
#include "update/gui/window_app.h"

namespace halvor::update::cli {
namespace {
WindowRegistrar windowRegistrar(&gui::runUpgradeWindow);
}  // namespace
}  // namespace halvor::update::cli
