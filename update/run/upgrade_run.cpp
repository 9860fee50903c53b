#include "update/run/upgrade_run.h"

#include <stdexcept>

#include "update/engine/text.h"

namespace halvor::update {

namespace fs = std::filesystem;

namespace {

// At most this many failed files are named in the warning; the rest are counted.
constexpr size_t kListedFailures = 20;

std::string failureList(const std::vector<CopyFailure>& failures) {
  std::string text = kMsgCopyFailedList;
  for (size_t i = 0; i < failures.size() && i < kListedFailures; ++i) {
    text += '\r';
    text += failures[i].file.string();
    text += "  (";
    text += failures[i].reason;
    text += ')';
  }
  if (failures.size() > kListedFailures)
    text += "\r……等共" + std::to_string(failures.size()) + "个文件";
  return text;
}

}  // namespace

std::string packageClientVersion(Database& package) {
  ResultSet version = package.query("SELECT * FROM Sys_Version");
  if (version.empty() || version.column("CltVer") < 0) return {};
  return trimmed(version.at(0, "CltVer").asText());
}

std::vector<std::pair<std::string, Outcome>> upgradeDatabases(Upgrader& upgrader, const std::string& databases,
                                                              const UpgradeOptions& options,
                                                              UpgradeObserver& observer) {
  std::vector<std::pair<std::string, Outcome>> outcomes;
  // One run at a time on a server; a plan writes nothing, so it takes no lock.
  std::unique_ptr<UpgradeLock> lock = options.plan ? nullptr : upgrader.lockServer(options.server);
  std::string failed;
  for (const std::string& item : splitDatabaseNames(trimmed(databases))) {
    const std::string name = trimmed(item);
    if (name.empty()) continue;
    const Outcome outcome = upgrader.upgradeDatabase(name, options);
    outcomes.emplace_back(name, outcome);
    if (outcome == Outcome::Failed) failed += (failed.empty() ? "" : ",") + name;
  }
  observer.status(failed.empty() ? std::string(kMsgDatabasesDone) : kMsgDatabasesFailed + failed + ")");
  return outcomes;
}

RunResult runUpgrade(const RunRequest& request, const RunContext& context, RunHost& host) {
  RunResult result;
  const fs::path client = clientFolderPath(request.clientFolder, context.winePrefix);
  if (char drive = unmappedDrive(client))
    throw std::runtime_error(std::string("软件路径所在的盘符 ") + static_cast<char>(drive - 'a' + 'A') +
                             ": 未在 Wine 中映射,请检查：" + client.string());

  // 1. Only a folder holding the client settings file is a client folder.
  const fs::path clientSettings = findEntry(client, kClientSettingsFile);
  std::error_code ec;
  if (!fs::is_regular_file(clientSettings, ec)) {
    host.info(kMsgWrongFolder);
    result.outcome = RunOutcome::WrongFolder;
    return result;
  }

  // 2. A running client holds its program files.
  for (const char* name : kRunningFiles) {
    if (IsFileInUse(findEntry(client, name))) {
      host.info(kMsgClientRunning);
      result.outcome = RunOutcome::ClientRunning;
      return result;
    }
  }

  // The package's client files, and a client folder outside them (a copy into itself
  // would never end): checked before any database is touched.
  const fs::path files = findEntry(request.programFolder, kClientFilesFolder);
  if (!fs::is_directory(files, ec)) throw std::runtime_error("升级包中没有客户端文件夹：" + files.string());
  if (folderWithin(client, files))
    throw std::runtime_error("软件路径位于升级包的客户端文件夹之内,无法升级：" + client.string());

  // 3. The client version this package brings.
  if (!context.package) throw std::runtime_error("升级数据库 Data.Db 未能打开");
  const std::string clientVersion = packageClientVersion(*context.package);

  // 4. Database mode: every named database, in order.
  if (request.databaseMode) {
    std::unique_ptr<Connector> connector = context.connectors(request.options.server);
    Upgrader upgrader(*context.package, *connector, context.settings, host);
    result.databases = upgradeDatabases(upgrader, request.databases, request.options, host);
    for (const auto& [name, outcome] : result.databases)
      if (outcome == Outcome::Failed) result.failedDatabases.push_back(name);
    if (!result.failedDatabases.empty()) {
      result.outcome = RunOutcome::DatabasesFailed;
      return result;
    }
  }

  // 5. The client files. A file that cannot be written does not stop the others, but
  // the client is then not up to date: say which files failed and record no version.
  try {
    result.failedFiles = CopyFolder(files, client, [&host] { host.pump(); });
  } catch (const std::exception& e) {
    // The databases may already be upgraded: the run still ends with its result.
    result.failedFiles.push_back({fs::path(), e.what()});
  }
  if (!result.failedFiles.empty()) {
    host.status(kMsgCopyFailed);
    host.warning(failureList(result.failedFiles));
    result.outcome = RunOutcome::CopyFailed;
    return result;
  }

  // 6. The client version; the business application reads it, the upgrade does not
  // depend on it.
  try {
    SettingsFile(findEntry(client, kClientSettingsFile)).write("Update", "CurVer", clientVersion);
  } catch (const std::exception& e) {
    // The files are in place; only the record is missing. Say so rather than hide it.
    host.warning(std::string(kMsgVersionNotWritten) + e.what());
  }

  // 7.
  host.info(kMsgAllDone);
  result.outcome = RunOutcome::Done;
  return result;
}

}  // namespace halvor::update
