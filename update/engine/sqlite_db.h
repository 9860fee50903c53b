// SQLite access: the connection helper shared by the SQLite package database and the
// embedded server, and the plain SQLite database used for packages.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "update/engine/database.h"

struct sqlite3;
struct sqlite3_stmt;

namespace halvor::update {

class SqliteConnection {
 public:
  enum class Mode { ReadOnly, ReadWrite, Create };
  // Opens a file (or ":memory:"); throws DbError when it cannot be opened or is not a
  // SQLite database.
  SqliteConnection(const std::string& file, Mode mode);
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  sqlite3* handle() const { return db_; }

  // How a date-time parameter is stored.
  std::function<std::string(const DateTime&)> dateTimeText = [](const DateTime& d) { return d.iso(); };

  // Runs every statement of `sql`. With `raw`, a parameter marker is an error; otherwise
  // `:Name` markers are bound from `params` (letter case ignored) and a marker without a
  // value is an error. Rows of the statements that return columns go into `out` when
  // given (the last such statement's columns).
  void run(const std::string& sql, const Params& params, bool raw, ResultSet* out);
  // The number of rows the last statement changed.
  int changes() const;
  [[noreturn]] void fail(const std::string& context = {}) const;

 private:
  void bind(sqlite3_stmt* stmt, const Params& params, bool raw);
  sqlite3* db_ = nullptr;
};

// A SQLite file accessed without translation (the SQLite form of the package database).
class SqliteDatabase : public Database {
 public:
  SqliteDatabase(const std::filesystem::path& file, SqliteConnection::Mode mode)
      : conn_(file.string(), mode) {}
  ResultSet query(const std::string& sql, const Params& params = {}) override;
  void execute(const std::string& sql, const Params& params) override;
  void executeRaw(const std::string& sql) override;
  Value callProcedure(const std::string& name, const Params& params,
                      const std::string& output) override;
  SqliteConnection& connection() { return conn_; }

 private:
  SqliteConnection conn_;
};

}  // namespace halvor::update
