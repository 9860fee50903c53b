// ODBC access through unixODBC: the SQL Server target through FreeTDS and the Jet
// package database through MDBTools.
#pragma once

#include <memory>
#include <string>

#include "update/engine/database.h"

namespace halvor::update {

// How long opening a connection may take; a dead server gives up after this.
inline constexpr int kLoginTimeoutSeconds = 15;
// Command time-out for statements: long scripts must never be cut off.
inline constexpr int kCommandTimeoutSeconds = 30000;

class OdbcDatabase : public Database {
 public:
  // Opens `odbcConnectionString`; throws DbError with the driver's messages on failure.
  OdbcDatabase(const std::string& odbcConnectionString, int loginTimeoutSeconds,
               int commandTimeoutSeconds);
  ~OdbcDatabase() override;
  OdbcDatabase(const OdbcDatabase&) = delete;
  OdbcDatabase& operator=(const OdbcDatabase&) = delete;

  ResultSet query(const std::string& sql, const Params& params = {}) override;
  void execute(const std::string& sql, const Params& params) override;
  void executeRaw(const std::string& sql) override;
  Value callProcedure(const std::string& name, const Params& params,
                      const std::string& output) override;

  // Manual commit mode until commit() or rollback(), which restore auto-commit.
  void begin() override;
  void commit() override;
  void rollback() noexcept override;

 private:
  struct Handles;
  ResultSet run(const std::string& sql, const Params& params, bool raw, bool fetch);
  std::unique_ptr<Handles> h_;
  int commandTimeout_;
  bool inTransaction_ = false;
};

// Replaces each `:Name` marker outside literals and comments by '?' and lists the names
// in order.
std::string positionalParameters(const std::string& sql, std::vector<std::string>& names);

// Opens SQL Server targets through FreeTDS.
class FreeTdsConnector : public Connector {
 public:
  std::unique_ptr<Database> open(const std::string& connectionString) override;
};

}  // namespace halvor::update
