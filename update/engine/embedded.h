// The embedded server: a stand-in for SQL Server built on SQLite, for machines without
// one. A server is a folder; the database named N is the SQLite file "N.db" in it.
//
// It accepts what the upgrade engine sends and nothing more general than that:
//  - catalogue: SYSOBJECTS (Name, XTYPE 'U'/'V'/'P', Status, id), syscolumns (id, name)
//    with object_Id('name'), and Master..SysDatabases (the .db files of the folder plus
//    the four system databases) on any connection;
//  - functions IsNull/ISNULL (as ifnull), GetDate(), LTRIM/RTRIM (SQLite's own);
//  - "IF [NOT] EXISTS (query)" followed by one statement;
//  - "ON [PRIMARY]" and "TEXTIMAGE_ON [PRIMARY]" after CREATE TABLE (dropped);
//  - "ALTER TABLE t ADD col type [CONSTRAINT name DEFAULT value [WITH VALUES]]";
//  - "ALTER VIEW v AS ..." (the view is replaced inside one savepoint); CREATE VIEW and
//    ALTER VIEW check at once that the view compiles, as SQL Server does;
//  - "CREATE PROCEDURE"/"CREATE PROC" (the text is kept in the database) and
//    "DROP PROCEDURE"/"DROP PROC";
//  - "Sp_REFRESHVIEW name" (checks that the view exists and still compiles);
//  - the procedure Sp_Sys_GetAutoIncId(TableName, AutoIncId OUTPUT), built in: it
//    returns an id above the table's first column's values and above every id it
//    returned for that table before;
// Everything else is handed to SQLite unchanged, so package scripts for this server are
// written in SQLite's own SQL.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "update/engine/database.h"
#include "update/engine/sqlite_db.h"

namespace halvor::update {

class EmbeddedDatabase : public Database {
 public:
  // Connects to database `catalog` of the server folder; "master" is always there.
  // Throws DbError when the folder or the database does not exist.
  EmbeddedDatabase(const std::filesystem::path& folder, const std::string& catalog);

  ResultSet query(const std::string& sql, const Params& params = {}) override;
  void execute(const std::string& sql, const Params& params) override;
  void executeRaw(const std::string& sql) override;
  Value callProcedure(const std::string& name, const Params& params,
                      const std::string& output) override;

  // One SQLite transaction (BEGIN IMMEDIATE: the database's write lock is taken at
  // once). While it is open, a statement that would begin, commit or roll back a
  // transaction of its own is refused, so a script cannot end it half way.
  void begin() override;
  void commit() override;
  void rollback() noexcept override;
  // Schema changes roll back with the data, and the server is this machine's own.
  bool upgradesAtomically() const override { return true; }

 private:
  void run(const std::string& sql, const Params& params, bool raw, ResultSet* out);
  void installCatalogue();
  void refreshDatabaseList();
  void ensureProcedureTable();
  // Throws DbError unless the view exists and compiles.
  void checkView(const std::string& view);

  // Runs a statement of the caller; a refusal of the transaction guard gets its reason.
  void runGuarded(const std::string& sql, const Params& params, bool raw, ResultSet* out);
  static int authorize(void* self, int action, const char*, const char*, const char*, const char*);

  std::filesystem::path folder_;
  std::unique_ptr<SqliteConnection> conn_;
  bool inTransaction_ = false;
  bool guardTransactions_ = false;
};

class EmbeddedConnector : public Connector {
 public:
  // The server named in the connection string must name a folder (see below).
  std::unique_ptr<Database> open(const std::string& connectionString) override;
  // An exclusive lock on the server folder (a lock on the file "halvor-update.lock" in
  // it), held by one upgrade run at a time; throws DbError when another run holds it.
  std::unique_ptr<UpgradeLock> lockForUpgrade(const std::string& server) override;
};

// "embedded:PATH" gives PATH; a name that is an existing folder (other than ".", the
// usual name of the local SQL Server) gives that folder; anything else gives empty.
std::filesystem::path embeddedServerFolder(const std::string& server);

}  // namespace halvor::update
