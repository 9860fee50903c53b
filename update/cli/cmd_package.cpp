// `halvor-update package init DIR`: an empty package (Data.Db with every package table,
// and the Files folder).
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "update/cli/commands.h"
#include "update/engine/package.h"
#include "update/engine/upgrader.h"

namespace halvor::update::cli {

namespace {

// The version defaults to kSeedVersion. An empty client version is passed on as it is.
struct InitArgs {
  std::string folder;
  std::string version = kSeedVersion;
  std::string clientVersion;
};

void registerPackage(CLI::App& app) {
  CLI::App* package = app.add_subcommand("package", "Upgrade package tools");
  package->require_subcommand(1);
  // CLI11 binds the options to these fields by reference, and the callback runs after
  // registerPackage returns. The shared pointer keeps the fields alive for both.
  auto args = std::make_shared<InitArgs>();
  CLI::App* init = package->add_subcommand("init", "Create an empty package in DIR");
  init->add_option("DIR", args->folder, "Package folder")->required();
  init->add_option("--version", args->version, "Database version of the package")->capture_default_str();
  init->add_option("--client-version", args->clientVersion, "Client version of the package");
  init->callback([args] {
    createEmptyPackage(args->folder, args->version, args->clientVersion);
    // Reports the database file inside the folder, under kPackageFileName.
    nlohmann::json out{{"package", (std::filesystem::path(args->folder) / kPackageFileName).string()},
                       {"version", args->version},
                       {"clientVersion", args->clientVersion}};
    // Compact output with non-ASCII kept as is. Invalid UTF-8 is replaced rather than thrown on.
    std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  });
}

// Registration happens when this file-scope object is constructed, at static initialisation.
CommandRegistrar registrar(registerPackage);

}  // namespace

}  // namespace halvor::update::cli
