// The database upgrade engine: brings one target database up to the package's version
// (UpdateData), reporting progress, warnings and every statement through an observer
// so that the window and the command line can each show them their own way.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "update/engine/database.h"
#include "update/engine/settings.h"

namespace halvor::update {

inline constexpr const char* kSeedVersion = "08.12.31.0001";
inline constexpr const char* kSeedMemo = "#$2#$F8";

// One statement for the target, as sent (or, when planning, as it would be sent).
struct StatementRecord {
  enum class Kind { Query, Execute, Raw, Call };
  Kind kind = Kind::Execute;
  std::string database;
  std::string sql;  // for Call: the procedure's name
  Params params;
  bool sent = true;
  std::string note;  // a failed probe while planning
};

// Everything the engine tells its caller. Texts are UTF-8.
class UpgradeObserver {
 public:
  virtual ~UpgradeObserver() = default;
  // The status label changed; a window repaints here (processes pending messages).
  virtual void status(const std::string& /*text*/) {}
  // A warning box.
  virtual void warning(const std::string& /*text*/) {}
  // The engine lets the window process its pending messages.
  virtual void pump() {}
  virtual void statement(const StatementRecord& /*record*/) {}
};

struct UpgradeOptions {
  // As typed (untrimmed) for the connection; trimmed for the settings file.
  std::string server;
  std::string user;
  std::string password;
  int reportOption = 0;  // 0, 1 or 2 (see the report phase)
  // Send only the read-only probes; report every other statement unsent, and write
  // neither the settings file nor "tmpReport".
  bool plan = false;
};

enum class Outcome { Upgraded, Current, Failed };

// The target connection as the engine uses it: every statement is reported to the
// observer first; when planning, only queries reach the database.
class TargetSession {
 public:
  TargetSession(Database& db, UpgradeObserver& observer, std::string database, bool plan)
      : db_(db), observer_(observer), database_(std::move(database)), plan_(plan) {}

  ResultSet query(const std::string& sql, const Params& params = {});
  void execute(const std::string& sql, const Params& params = {});
  void executeRaw(const std::string& sql);
  Value call(const std::string& procedure, const Params& params, const std::string& output);

  bool planning() const { return plan_; }
  UpgradeObserver& observer() { return observer_; }

  // Opens a transaction on the target unless planning (nothing is written then) or one
  // is open already; true when this call opened it, and so has to end it.
  bool begin();
  void commit();
  void rollback() noexcept;
  // See Database::upgradesAtomically.
  bool upgradesAtomically() const { return db_.upgradesAtomically(); }

 private:
  void record(StatementRecord::Kind kind, const std::string& sql, const Params& params, bool sent,
              const std::string& note = {});
  Database& db_;
  UpgradeObserver& observer_;
  std::string database_;
  bool plan_;
  bool inTransaction_ = false;
};

// A transaction for a scope: rolled back when the scope is left without commit(). Inside
// a transaction that is already open it does nothing, so the outer one decides.
class TargetTransaction {
 public:
  explicit TargetTransaction(TargetSession& session, bool wanted = true)
      : session_(session), owner_(wanted && session.begin()) {}
  ~TargetTransaction() {
    if (owner_) session_.rollback();
  }
  TargetTransaction(const TargetTransaction&) = delete;
  TargetTransaction& operator=(const TargetTransaction&) = delete;
  void commit() {
    if (!owner_) return;
    session_.commit();
    owner_ = false;
  }

 private:
  TargetSession& session_;
  bool owner_;
};

class Upgrader {
 public:
  // `package` is the open package database; `settings` receives the connection (may be
  // null: nothing is saved).
  Upgrader(Database& package, Connector& connector, const SettingsFile* settings, UpgradeObserver& observer)
      : package_(package), connector_(connector), settings_(settings), observer_(observer) {}

  // Upgrades one database. Problems are reported through the observer's warning and
  // the outcome. A package that cannot serve the upgrade (no version, a table or column
  // missing, a value that is not a number where one must be) is an error thrown before
  // the target is touched. On a server that upgrades atomically (the embedded one), a
  // failure leaves the target exactly as it was; elsewhere see the data phases.
  Outcome upgradeDatabase(const std::string& name, const UpgradeOptions& options);

  // The window's form of the call: empty when the database was upgraded or already
  // current, the database's name when it failed.
  std::string UpdateData(const std::string& name, const UpgradeOptions& options);

  // Keeps other upgrade runs off the server while the result lives (see
  // Connector::lockForUpgrade); throws DbError when another run holds it.
  std::unique_ptr<UpgradeLock> lockServer(const std::string& server) { return connector_.lockForUpgrade(server); }

  // The target connection; stays open on the last database after a call.
  Database* target() { return target_.get(); }

 private:
  void runSteps(TargetSession& target, const std::string& packageVersion,
                const std::string& clientVersion, const std::string& currentVersion,
                const UpgradeOptions& options);

  Database& package_;
  Connector& connector_;
  const SettingsFile* settings_;
  UpgradeObserver& observer_;
  std::unique_ptr<Database> target_;
};

// Checks that the package holds every table and column the upgrade reads (the report
// formats only for report option 1 or 2) and that the values placed unquoted into
// statements are numbers. Throws DbError naming every problem found.
void checkPackage(Database& package, int reportOption);

// Splits the database field of the window into names: commas separate names, blanks and
// control characters also end a name, and a name in double quotes ("" for a quote) keeps
// such characters. An empty item between two commas comes back as an empty name.
std::vector<std::string> splitDatabaseNames(std::string_view text);

// Package rows in the order of a numeric (or, failing that, text) key column; rows with
// equal keys keep their stored order.
std::vector<size_t> sortedRows(const ResultSet& rs, std::string_view key);

}  // namespace halvor::update
