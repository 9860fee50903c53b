// `halvor-update settings show` and `halvor-update databases`: what the window shows of
// the settings file, and the database picker's list.
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "update/cli/commands.h"
#include "update/engine/servers.h"
#include "update/engine/settings.h"

namespace halvor::update::cli {

namespace {

using nlohmann::json;

// Compact JSON that keeps non-ASCII text unescaped and replaces invalid UTF-8 rather than
// throwing.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

void registerSettings(CLI::App& app) {
  CLI::App* settings = app.add_subcommand("settings", "The settings file HalvorPath.Ini");
  settings->require_subcommand(1);
  // The shared pointers keep the option targets alive after registerSettings returns, for the
  // callback that CLI11 runs later.
  auto showPassword = std::make_shared<bool>(false);
  auto server = std::make_shared<std::string>();
  CLI::App* show = settings->add_subcommand("show", "Print the saved server and user name");
  show->add_option("--server", *server, "Server whose saved credentials to show (default: the last one)");
  show->add_flag("--show-password", *showPassword, "Also print the unscrambled password");
  show->callback([showPassword, server] {
    SettingsFile file = SettingsFile::inWindowsFolder();
    // Without `--server`, the server saved in the settings file is shown.
    std::string serv = server->empty() ? savedServer(file) : *server;
    Credentials c = savedCredentials(file, serv);
    json out{{"file", file.path().string()},
             {"path", file.read("Halvor", "Path", kDefaultClientPath)},
             {"server", serv},
             {"user", c.user}};
    // The password appears only when `--show-password` is given.
    if (*showPassword) out["password"] = c.password;
    std::cout << dump(out) << "\n";
  });

  struct DbArgs {
    std::string server, user, password;
  };
  // Like the options above, the bound fields live in a shared object that the callback keeps.
  auto args = std::make_shared<DbArgs>();
  CLI::App* databases = app.add_subcommand("databases", "List the databases of a server (the picker's list)");
  databases->add_option("--server", args->server, "SQL Server name or embedded server folder")->required();
  databases->add_option("--user", args->user, "SQL user name");
  databases->add_option("--password", args->password, "SQL password");
  databases->callback([args] {
    std::vector<std::string> names;
    try {
      // Any exception from the server query is rethrown as a CommandError. It carries the
      // user-facing message with the original reason in parentheses.
      names = serverDatabases(args->server, args->user, args->password);
    } catch (const std::exception& e) {
      throw CommandError(std::string("对不起,服务器连接错误,请检查！ (") + e.what() + ")");
    }
    std::cout << dump(json{{"databases", names}}) << "\n";
  });
}

// Registration happens when this file-scope object is constructed.
CommandRegistrar registrar(registerSettings);

}  // namespace

}  // namespace halvor::update::cli
