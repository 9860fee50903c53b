// `halvor-update upgrade`: database mode as the window runs it, for one package and the
// databases named on the command line.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "update/cli/commands.h"
#include "update/engine/package.h"
#include "update/engine/servers.h"
#include "update/engine/settings.h"
#include "update/engine/text.h"
#include "update/engine/upgrader.h"
#include "update/run/upgrade_run.h"

namespace halvor::update::cli {

namespace {

using nlohmann::json;

// Compact JSON, non-ASCII unescaped, invalid UTF-8 replaced.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Byte parameters are reported only by their size, for example {"bytes": 16}. Any value that is
// not null, integer, real, text or bytes is treated as a date-time and given in ISO form.
json paramValue(const Value& v) {
  if (v.isNull()) return nullptr;
  if (v.isInteger()) return v.integer();
  if (v.isReal()) return v.real();
  if (v.isText()) return v.text();
  if (v.isBytes()) return json{{"bytes", v.bytes().size()}};
  return json{{"datetime", v.dateTime().iso()}};
}

// Returns an empty string for a value outside the listed kinds.
const char* kindName(StatementRecord::Kind k) {
  switch (k) {
    case StatementRecord::Kind::Query: return "query";
    case StatementRecord::Kind::Execute: return "execute";
    case StatementRecord::Kind::Raw: return "raw";
    case StatementRecord::Kind::Call: return "call";
  }
  return "";
}

json recordJson(const StatementRecord& r) {
  json params = json::object();
  for (const Param& p : r.params) params[p.name] = paramValue(p.value);
  // nlohmann::json keeps object keys sorted, so each line begins with "database" followed by
  // "kind". checkLogTarget relies on that order.
  json j{{"database", r.database}, {"kind", kindName(r.kind)}, {"sql", r.sql}, {"params", params}, {"sent", r.sent}};
  if (!r.note.empty()) j["note"] = r.note;
  return j;
}

// A log that cannot be written: the run stops sending statements it cannot record.
struct LogError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Progress and warnings on stderr, statements into the log and the plan.
class TerminalObserver : public UpgradeObserver {
 public:
  // `log` may be null, and then nothing is logged. `logName` is used only in error messages.
  TerminalObserver(std::ofstream* log, std::string logName) : log_(log), logName_(std::move(logName)) {}
  void status(const std::string& text) override { std::cerr << forTerminal(text) << "\n"; }
  void warning(const std::string& text) override {
    std::string line = text;
    // Carriage returns become newlines, so the terminal does not overwrite the warning's start.
    for (char& c : line)
      if (c == '\r') c = '\n';
    std::cerr << forTerminal("警告: " + line) << "\n";
  }
  // Every statement reaches the log before it is sent.
  void statement(const StatementRecord& r) override {
    if (log_) {
      // errno is cleared so that a failure reports only an error from this write.
      errno = 0;
      *log_ << dump(recordJson(r)) << "\n" << std::flush;
      // The message is kept in `logFailed` as well as thrown. run() then still exits with an error
      // after printing its summary.
      if (!*log_) {
        logFailed = "cannot write the log " + logName_ + (errno ? std::string(": ") + std::strerror(errno) : "");
        throw LogError(logFailed);
      }
    }
    // Statements that were not sent go into the plan, grouped by database in the order they
    // arrived.
    if (!r.sent) plan[r.database].push_back(recordJson(r));
  }
  // A std::map, so the plan's databases come out sorted by name.
  std::map<std::string, json> plan;
  std::string logFailed;

 private:
  std::ofstream* log_;
  std::string logName_;
};

// The log is written only where it destroys nothing: a new or empty file, a log of an
// earlier run, or something that is no regular file (a terminal, a pipe, /dev/stderr).
// Any other file (a database, the package, a settings file) is refused.
void checkLogTarget(const std::string& path) {
  // A path that does not exist is accepted, because the log will be a new file.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw CommandError("cannot use the log " + path + ": " + std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) throw CommandError("the log " + path + " is a folder");
  // Terminals, pipes and empty files are written without inspection.
  if (!S_ISREG(st.st_mode) || st.st_size == 0) return;
  // A log line is a JSON object whose keys come sorted: "database" first, then "kind".
  // Lines may be long (a script's text), so only their start is looked at.
  std::ifstream in(path, std::ios::binary);
  // At most 4096 bytes are read and cut at the first newline. With no newline, find returns npos
  // and the whole read stays.
  std::string start(4096, '\0');
  in.read(start.data(), static_cast<std::streamsize>(start.size()));
  start.resize(static_cast<size_t>(in.gcount()));
  start = start.substr(0, start.find('\n'));
  // The first line must start as recordJson's output does and contain the "kind" key right after
  // the database value. Otherwise the file is not treated as a log.
  if (start.rfind("{\"database\":\"", 0) != 0 || start.find("\",\"kind\":\"") == std::string::npos)
    throw CommandError("refusing to write the log over " + path + ": it exists and is not a statement log");
}

// The client upgrade's information boxes become progress lines too.
class TerminalRunHost : public RunHost {
 public:
  // Forwards everything to the observer. Information boxes from the client upgrade are shown as
  // status lines.
  explicit TerminalRunHost(TerminalObserver& inner) : inner_(inner) {}
  void status(const std::string& text) override { inner_.status(text); }
  void warning(const std::string& text) override { inner_.warning(text); }
  void statement(const StatementRecord& r) override { inner_.statement(r); }
  void info(const std::string& text) override { inner_.status(text); }

 private:
  TerminalObserver& inner_;
};

// Returns an empty string for an outcome outside the listed ones.
const char* outcomeName(RunOutcome o) {
  switch (o) {
    case RunOutcome::WrongFolder: return "wrong-folder";
    case RunOutcome::ClientRunning: return "client-running";
    case RunOutcome::DatabasesFailed: return "databases-failed";
    case RunOutcome::CopyFailed: return "copy-failed";
    case RunOutcome::Done: return "done";
  }
  return "";
}

struct UpgradeArgs {
  std::string package;
  std::string server;
  std::string databases;
  // Tells an explicit `--databases ""` apart from an omitted option; only the omitted case allows
  // a client-only upgrade.
  bool databasesGiven = false;
  std::string user;
  std::string password;
  int report = 0;
  std::string clientFolder;
  std::string log;
  bool plan = false;
};

void run(const UpgradeArgs& a) {
  // Database mode needs a database; only a client upgrade (--client-folder without
  // --databases) names none.
  bool named = false;
  // True when at least one comma-separated name is non-blank. For example, " , " names none.
  for (const std::string& name : splitDatabaseNames(trimmed(a.databases))) named = named || !trimmed(name).empty();
  // Naming no database is allowed only with `--client-folder` and `--databases` left out
  // altogether.
  if (!named && (a.clientFolder.empty() || a.databasesGiven))
    throw CommandError("no database named: give the databases to upgrade with --databases A,B");
  std::unique_ptr<Database> package = openPackage(a.package);
  SettingsFile settings = SettingsFile::inWindowsFolder();
  std::ofstream log;
  if (!a.log.empty()) {
    // The target is checked before opening, because opening with trunc would already destroy what
    // is there.
    checkLogTarget(a.log);
    log.open(a.log, std::ios::binary | std::ios::trunc);
    if (!log) throw CommandError("cannot write the log " + a.log + ": " + std::strerror(errno));
  }
  // With no `--log`, the observer gets a null stream and only collects the plan.
  TerminalObserver observer(a.log.empty() ? nullptr : &log, a.log);
  UpgradeOptions options{a.server, a.user, a.password, a.report, a.plan};

  json upgraded = json::array(), current = json::array(), failed = json::array();
  // Sorts each database's outcome into one of the three result lists.
  auto record = [&](const std::string& name, Outcome outcome) {
    switch (outcome) {
      case Outcome::Upgraded: upgraded.push_back(name); break;
      case Outcome::Current: current.push_back(name); break;
      case Outcome::Failed: failed.push_back(name); break;
    }
  };
  json out;
  bool ok = true;
  if (!a.clientFolder.empty()) {
    // A plan run sends and copies nothing, so it cannot go with a client upgrade.
    if (a.plan) throw CommandError("--plan sends nothing and copies nothing: leave out --client-folder");
    // Databases first, then the client files, exactly as the window runs it.
    RunRequest request;
    request.clientFolder = a.clientFolder;
    request.programFolder = a.package;
    // Database mode is on only when `--databases` has non-blank text. Otherwise just the client
    // files are handled.
    request.databaseMode = !trimmed(a.databases).empty();
    request.databases = a.databases;
    request.options = options;
    // The context holds the package, a factory that makes a connector per server name, the
    // settings, and the Wine prefix of the current environment.
    RunContext context{package.get(),
                            [](const std::string& server) { return connectorFor(server); },
                            &settings, winePrefix(Environment::current())};
    TerminalRunHost host(observer);
    RunResult result = runUpgrade(request, context, host);
    for (const auto& [name, outcome] : result.databases) record(name, outcome);
    json files = json::array();
    for (const CopyFailure& f : result.failedFiles)
      files.push_back(json{{"file", f.file.generic_string()}, {"reason", f.reason}});
    out = json{{"upgraded", upgraded}, {"current", current}, {"failed", failed},
               {"client", json{{"outcome", outcomeName(result.outcome)}, {"failedFiles", files}}}};
    // Success needs the client run to reach Done. Failed databases show in the lists, and the
    // outcome reflects them.
    ok = result.outcome == RunOutcome::Done;
  } else {
    // Without a client folder, one connector to `--server` is made and the named databases are
    // upgraded through it.
    std::unique_ptr<Connector> connector = connectorFor(a.server);
    Upgrader upgrader(*package, *connector, &settings, observer);
    for (const auto& [name, outcome] : upgradeDatabases(upgrader, a.databases, options, observer))
      record(name, outcome);
    out = json{{"upgraded", upgraded}, {"current", current}, {"failed", failed}};
    // Success here means no database failed.
    ok = failed.empty();
  }
  if (a.plan) {
    json plan = json::object();
    // Adds the unsent statements per database, as TerminalObserver collected them.
    for (auto& [db, statements] : observer.plan) plan[db] = statements;
    out["plan"] = plan;
  }
  std::cout << dump(out) << "\n";
  // The summary and exit code are set first, so a log failure still leaves the results printed
  // before the error is raised.
  exitCode() = ok ? 0 : 1;
  if (!observer.logFailed.empty()) throw CommandError(observer.logFailed);
}

void registerUpgrade(CLI::App& app) {
  auto args = std::make_shared<UpgradeArgs>();
  CLI::App* cmd = app.add_subcommand("upgrade", "Upgrade databases from a package (database mode)");
  cmd->add_option("--package", args->package, "Package folder holding Data.Db")->required();
  cmd->add_option("--server", args->server,
                  "SQL Server name, or an embedded server folder (a folder path or embedded:PATH)")
      ->required();
  // The Option pointer is kept so the callback can count whether `--databases` appeared at all.
  CLI::Option* databases = cmd->add_option("--databases", args->databases, "Database names separated by commas");
  cmd->add_option("--user", args->user, "SQL user name (empty: integrated security)");
  cmd->add_option("--password", args->password, "SQL password");
  cmd->add_option("--report", args->report, "Report formats: 0 keep, 1 add changed, 2 replace all")
      ->check(CLI::Range(0, 2));
  cmd->add_option("--client-folder", args->clientFolder,
                  "Then copy the package's client files into this client folder and record its version");
  cmd->add_option("--log", args->log, "Write every statement for the target to FILE (JSON lines)");
  cmd->add_flag("--plan", args->plan, "Run only the read-only probes and print the statements that would be sent");
  cmd->callback([args, databases] {
    // The count is known only after parsing, so it is taken here and not when the options are
    // registered.
    args->databasesGiven = databases->count() > 0;
    run(*args);
  });
}

// Registration happens when this file-scope object is constructed.
CommandRegistrar registrar(registerUpgrade);

}  // namespace

}  // namespace halvor::update::cli
