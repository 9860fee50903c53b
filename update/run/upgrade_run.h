// One run of the upgrade as the main window's OK button starts it: the client folder
// check, the running-program check, the database upgrades in database mode, the copy of
// the client files and the recording of the client version. Free of any window so that
// it runs the same under the window and in tests; the window supplies the host.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "update/engine/database.h"
#include "update/engine/settings.h"
#include "update/engine/upgrader.h"
#include "update/run/client_files.h"

namespace halvor::update {

// Messages of a run (UTF-8).
inline constexpr const char* kMsgWrongFolder = "对不起,软件路径不正确,请检查！";
inline constexpr const char* kMsgClientRunning = "对不起,检测到软件处于运行状态,请先退出软件再升级！";
inline constexpr const char* kMsgDatabasesDone = "Ok,数据库升级完毕！！！";
inline constexpr const char* kMsgDatabasesFailed = "以下数据库升级有误(";
inline constexpr const char* kMsgAllDone = "Ok,升级完毕！！！";
inline constexpr const char* kMsgCopyFailed = "客户端文件复制有误,请检查！";
inline constexpr const char* kMsgVersionNotWritten = "客户端版本号未能写入 HalvorSet.Ini：";
inline constexpr const char* kMsgCopyFailedList =
    "以下客户端文件未能复制,请退出占用这些文件的程序后重新升级：";

// The client settings file in the client folder, and the files whose use by a running
// process means the business application is running, in the order they are checked.
inline constexpr const char* kClientSettingsFile = "HalvorSet.Ini";
inline constexpr const char* kRunningFiles[] = {"Halvor.exe", "Halvor.bpl", "Sys.dll"};
inline constexpr const char* kClientFilesFolder = "Files";

// What a run tells its window: status texts, warnings and pumping come through the
// engine's observer; `info` is the information box.
class RunHost : public UpgradeObserver {
 public:
  virtual void info(const std::string& text) = 0;
};

using ConnectorFactory = std::function<std::unique_ptr<Connector>(const std::string& server)>;

struct RunRequest {
  std::string clientFolder;             // the text of edtPath
  std::filesystem::path programFolder;  // the package: Data.Db, Files
  bool databaseMode = false;            // chkServer checked
  std::string databases;                // the text of edtData
  UpgradeOptions options;               // server, user, password, report option
};

struct RunContext {
  Database* package = nullptr;           // the open package database
  ConnectorFactory connectors;           // reaches the server named in the request
  const SettingsFile* settings = nullptr;  // "HalvorPath.Ini"; receives the connection
  std::filesystem::path winePrefix;      // maps Windows paths to this machine
};

enum class RunOutcome {
  WrongFolder,      // no "HalvorSet.Ini" in the client folder; nothing done
  ClientRunning,    // a client file is in use; nothing done
  DatabasesFailed,  // some database failed; no client file copied
  CopyFailed,       // some client files could not be written; no version recorded
  Done,             // files copied and "CurVer" written
};

struct RunResult {
  RunOutcome outcome = RunOutcome::Done;
  // Every database the run tried, in order, with what became of it.
  std::vector<std::pair<std::string, Outcome>> databases;
  std::vector<std::string> failedDatabases;
  std::vector<CopyFailure> failedFiles;
};

// Database mode's step: every database named in `databases` (split as the window
// splits it), in order, then "Ok,数据库升级完毕！！！" or the list of the failed ones
// as a status. Returns each database with what became of it.
std::vector<std::pair<std::string, Outcome>> upgradeDatabases(Upgrader& upgrader, const std::string& databases,
                                                              const UpgradeOptions& options,
                                                              UpgradeObserver& observer);

// Runs the upgrade. Errors nobody expects (no package database, a package that cannot
// serve the upgrade, a missing Files folder, a client folder inside it or on a drive
// the Wine prefix does not map, another run on the same server) are thrown to the
// caller, which shows them in the standard error box; they all come before any
// database or file is touched. Once a database has been touched the run ends with its
// result.
RunResult runUpgrade(const RunRequest& request, const RunContext& context, RunHost& host);

// The client version of the package: trimmed CltVer of the first Sys_Version row, empty
// when the column or the row is missing.
std::string packageClientVersion(Database& package);

}  // namespace halvor::update
