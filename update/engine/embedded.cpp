/*
 * Emulates the target SQL Server on SQLite, with one catalog.db file per database inside a folder,
 * so an upgrade can run without a server. EmbeddedConnector turns a connection string into a
 * folder and catalog. EmbeddedDatabase opens that file, or an in-memory database for master,
 * registers object_id and getdate, and installs temporary SYSOBJECTS and syscolumns views. Every
 * statement passes through run, which emulates the recognised T-SQL forms that SQLite lacks and
 * rewrites everything else before handing it to the SQLite connection. An authorizer keeps
 * statements from ending the upgrade's own transaction, and an flock on a file in the folder keeps
 * a second run out.
 */
#include "update/engine/embedded.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "update/engine/connection.h"
#include "update/engine/embedded_statement.h"
#include "update/engine/text.h"

namespace halvor::update {

namespace fs = std::filesystem;

namespace {

using namespace sql_text;

// Holds procedure texts by name. SYSOBJECTS hides tables with this prefix and lists these rows as
// procedures.
constexpr const char* kProcedureTable = "halvor_standin_procedures";
// Keeps, per table, the last id that Sp_Sys_GetAutoIncId handed out.
constexpr const char* kAutoIncTable = "halvor_standin_autoinc";
// A temp table belongs to this connection only; it is refilled each time a statement reads
// Master..SysDatabases.
constexpr const char* kDatabaseList = "temp.halvor_standin_sysdatabases";

// Doubles embedded double quotes, so a"b becomes "a""b" and cannot end the identifier early.
std::string quoteName(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// Rewrites the T-SQL forms SQLite lacks, only ever in code (never inside literals or
// comments): ON [PRIMARY] is dropped, ISNULL( becomes ifnull(, Master..SysDatabases
// becomes the stand-in's list of databases.
std::string rewrite(std::string sql, bool* usesDatabaseList = nullptr) {
  struct Edit {
    size_t at, length;
    std::string text;
  };
  // Positions are found in the masked copy and applied to sql itself, so a keyword inside a
  // literal or comment is never matched.
  std::string m = maskLiterals(sql);
  std::vector<Edit> edits;
  // For both keywords the edit spans from the keyword through the closing bracket, so the whole
  // clause is removed.
  for (std::string_view word : {"ON", "TEXTIMAGE_ON"})
    for (size_t at = findWord(m, word); at != std::string::npos; at = findWord(m, word, at + 1))
      if (size_t end = expect(m, at + word.size(), "[PRIMARY]"); end != std::string::npos)
        edits.push_back({at, end - at, ""});
  for (size_t at = findWord(m, "ISNULL"); at != std::string::npos; at = findWord(m, "ISNULL", at + 1))
    if (expect(m, at + 6, "(") != std::string::npos) edits.push_back({at, 6, "ifnull"});
  for (size_t at = findWord(m, "MASTER"); at != std::string::npos; at = findWord(m, "MASTER", at + 1)) {
    size_t end = expect(m, at + 6, ".");
    if (end == std::string::npos) continue;
    // The owner counts only when DBO is a whole word, so both Master..SysDatabases and
    // Master.dbo.SysDatabases match.
    if (size_t owner = expect(m, end, "DBO"); owner != std::string::npos && !isNameChar(m[owner])) end = owner;
    end = expect(m, end, ".");
    if (end == std::string::npos) continue;
    end = skipSpace(m, end);
    if (keyword(m, end, "SYSDATABASES") == std::string::npos) continue;
    // The edit runs from MASTER through the 12 letters of SYSDATABASES: for Master..SysDatabases
    // at 0, end is 8, so 20 characters are replaced.
    edits.push_back({at, end + 12 - at, kDatabaseList});
    if (usesDatabaseList) *usesDatabaseList = true;
  }
  // Edits are applied from the last position backwards, so a replacement never shifts the offsets
  // of edits still to apply.
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at > b.at; });
  for (const Edit& e : edits) sql.replace(e.at, e.length, e.text);
  return sql;
}

// A default that SQLite accepts when adding a column: NULL, a number or a string,
// optionally in parentheses.
bool literalDefault(std::string_view expression) {
  std::string e = trimmed(expression);
  if (e.size() >= 2 && e.front() == '(' && e.back() == ')') e = trimmed(e.substr(1, e.size() - 2));
  if (equalsNoCase(e, "NULL")) return true;
  if (e.size() >= 2 && e.front() == '\'' && e.back() == '\'') {
    // After masking, a single literal keeps only its outer quotes, so the first quote after
    // position 0 must be the last character: 'a''b' passes, while 'a'+'b' fails at position 2.
    std::string m = maskLiterals(e);  // one literal: only its quotes stay
    return m.find('\'', 1) == m.size() - 1;
  }
  // Any other default must be an optional sign followed by digits and dots, so -1.5 passes, while
  // a bare + or GetDate() fails.
  size_t i = (!e.empty() && (e[0] == '-' || e[0] == '+')) ? 1 : 0;
  if (i >= e.size()) return false;
  for (; i < e.size(); ++i)
    if (!((e[i] >= '0' && e[i] <= '9') || e[i] == '.')) return false;
  return true;
}

// Returns the sqlite_master rowid of a table or view, which is the id that SYSOBJECTS and
// syscolumns expose, so object_id results compare with them. Letter case is ignored, and an
// unknown name gives NULL.
void objectIdFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  std::string text(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])));
  std::string name;
  // When readName cannot read a name from the text, the whole text is used as the name.
  if (readName(text, 0, name) == std::string::npos) name = text;
  sqlite3* db = sqlite3_context_db_handle(ctx);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT rowid FROM main.sqlite_master WHERE name=?1 COLLATE NOCASE "
                         "AND type IN ('table','view')",
                         -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_result_error(ctx, sqlite3_errmsg(db), -1);
    return;
  }
  sqlite3_bind_text(stmt, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(stmt) == SQLITE_ROW)
    sqlite3_result_int64(ctx, sqlite3_column_int64(stmt, 0));
  else
    sqlite3_result_null(ctx);
  sqlite3_finalize(stmt);
}

// Returns the local time as ISO text with milliseconds, taken afresh on each call.
void getDateFunction(sqlite3_context* ctx, int, sqlite3_value**) {
  std::string now = DateTime::now().iso();
  sqlite3_result_text(ctx, now.c_str(), static_cast<int>(now.size()), SQLITE_TRANSIENT);
}

// The catalog becomes a file name in the folder, so separators, a NUL character and the . and ..
// entries are refused.
bool validCatalog(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
}

// Matches without regard to letter case, and the first match wins; a missing name gives null.
const Param* findParam(const Params& params, std::string_view name) {
  for (const Param& p : params)
    if (equalsNoCase(p.name, name)) return &p;
  return nullptr;
}

}  // namespace

EmbeddedDatabase::EmbeddedDatabase(const fs::path& folder, const std::string& catalog)
    : folder_(folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    throw DbError("embedded server folder " + folder.string() + " not found");
  // master has no file: it lives in memory and holds only the catalogue views and the database
  // list.
  if (equalsNoCase(catalog, "master")) {
    conn_ = std::make_unique<SqliteConnection>(":memory:", SqliteConnection::Mode::Create);
  } else {
    if (!validCatalog(catalog)) throw DbError("invalid database name '" + catalog + "'");
    fs::path file = folder / (catalog + ".db");
    if (!fs::is_regular_file(file, ec))
      throw DbError("Cannot open database \"" + catalog + "\" requested by the login: " +
                    file.string() + " not found");
    // ReadWrite opens a file that the check above has already found.
    conn_ = std::make_unique<SqliteConnection>(file.string(), SqliteConnection::Mode::ReadWrite);
  }
  // A date-time stored into a text column keeps the server's text form.
  conn_->dateTimeText = [](const DateTime& d) { return d.serverText(); };
  // The authorizer receives this object as its context, so it reads this object's guard flag on
  // every statement.
  sqlite3_set_authorizer(conn_->handle(), &EmbeddedDatabase::authorize, this);
  installCatalogue();
}

// Only SQLITE_TRANSACTION actions are denied, and only while the guard is set. Savepoints report a
// different action, so the savepoints in run still work inside the upgrade's transaction.
int EmbeddedDatabase::authorize(void* self, int action, const char*, const char*, const char*, const char*) {
  auto* db = static_cast<EmbeddedDatabase*>(self);
  return action == SQLITE_TRANSACTION && db->guardTransactions_ ? SQLITE_DENY : SQLITE_OK;
}

void EmbeddedDatabase::begin() {
  if (inTransaction_) throw DbError("a transaction is already open");
  // IMMEDIATE takes the write lock at once, so a conflict shows here rather than at the first
  // write. The guard is set only afterwards, because it would deny this BEGIN itself.
  conn_->run("BEGIN IMMEDIATE", {}, true, nullptr);
  inTransaction_ = true;
  guardTransactions_ = true;
}

void EmbeddedDatabase::commit() {
  if (!inTransaction_) throw DbError("no transaction is open");
  // The guard is lifted first; otherwise the authorizer would deny this COMMIT as well.
  guardTransactions_ = false;
  try {
    conn_->run("COMMIT", {}, true, nullptr);
  } catch (...) {
    guardTransactions_ = true;  // still open: the caller rolls it back
    throw;
  }
  inTransaction_ = false;
}

void EmbeddedDatabase::rollback() noexcept {
  if (!inTransaction_) return;
  // The flags are cleared before anything else, so the object counts as out of a transaction even
  // if ROLLBACK fails. The guard has to be off for ROLLBACK to get past the authorizer.
  guardTransactions_ = false;
  inTransaction_ = false;
  // SQLite may have ended the transaction itself (a full disk, for one).
  if (sqlite3_get_autocommit(conn_->handle())) return;
  try {
    conn_->run("ROLLBACK", {}, true, nullptr);
  } catch (...) {
  }
}

// When the failing statement's SQLite code is SQLITE_AUTH, the authorizer refused it, and the
// error is replaced by one quoting the statement's first 80 characters. Masking with 0xFF reduces
// an extended code to its primary code.
void EmbeddedDatabase::runGuarded(const std::string& sql, const Params& params, bool raw, ResultSet* out) {
  try {
    run(sql, params, raw, out);
  } catch (const DbError&) {
    if ((sqlite3_errcode(conn_->handle()) & 0xFF) == SQLITE_AUTH)
      throw DbError("a statement may not begin, commit or roll back a transaction while the upgrade's own "
                    "transaction is open: " + trimmed(sql).substr(0, 80));
    throw;
  }
}

// The temp views exist for this connection only, so they are installed on every open. They are
// rebuilt after the procedure table is created, because the union can take in only a table that
// exists.
void EmbeddedDatabase::installCatalogue() {
  sqlite3* db = conn_->handle();
  sqlite3_create_function_v2(db, "object_id", 1, SQLITE_UTF8, nullptr, objectIdFunction, nullptr,
                             nullptr, nullptr);
  sqlite3_create_function_v2(db, "getdate", 0, SQLITE_UTF8, nullptr, getDateFunction, nullptr,
                             nullptr, nullptr);
  bool haveProcedures = false;
  {
    ResultSet rs;
    conn_->run(std::string("SELECT 1 FROM main.sqlite_master WHERE type='table' AND name='") +
                   kProcedureTable + "'",
               {}, false, &rs);
    haveProcedures = !rs.empty();
  }
  std::string objects =
      "DROP VIEW IF EXISTS temp.SYSOBJECTS;"
      "CREATE TEMP VIEW SYSOBJECTS AS "
      "SELECT name COLLATE NOCASE AS Name, CASE type WHEN 'table' THEN 'U' ELSE 'V' END AS XTYPE,"
      " 0 AS Status, rowid AS id FROM main.sqlite_master"
      " WHERE type IN ('table','view') AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"
      " AND name NOT LIKE 'halvor\\_standin\\_%' ESCAPE '\\'";
  // Procedures get negated rowids, so their ids never collide with the positive rowids of tables
  // and views.
  if (haveProcedures)
    objects += std::string(" UNION ALL SELECT Name COLLATE NOCASE, 'P', 0, -rowid FROM main.") +
               kProcedureTable;
  objects +=
      ";DROP VIEW IF EXISTS temp.syscolumns;"
      "CREATE TEMP VIEW syscolumns AS SELECT m.rowid AS id, p.name COLLATE NOCASE AS name,"
      " p.cid + 1 AS colid, p.type AS type FROM main.sqlite_master m,"
      " pragma_table_info(m.name, 'main') p WHERE m.type IN ('table','view');"
      "CREATE TEMP TABLE IF NOT EXISTS halvor_standin_sysdatabases"
      "(name TEXT COLLATE NOCASE, dbid INTEGER, filename TEXT);";
  // Sent raw because the text holds several statements.
  conn_->run(objects, {}, true, nullptr);
}

// The four system names get dbids 1 to 4, then the .db files follow in sorted order; with a.db and
// b.db in the folder, a gets 5 and b gets 6. A master.db file is skipped because master is already
// listed.
void EmbeddedDatabase::refreshDatabaseList() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder_, ec)) {
    if (entry.path().extension() == ".db" && entry.is_regular_file(ec))
      names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  // Emptied first, so the list matches the folder as it is now.
  conn_->run(std::string("DELETE FROM ") + kDatabaseList, {}, true, nullptr);
  const std::string insert = std::string("INSERT INTO ") + kDatabaseList +
                             "(name,dbid,filename) VALUES (:name,:dbid,:filename)";
  int64_t id = 1;
  for (const char* system : {"master", "tempdb", "model", "msdb"})
    conn_->run(insert, {{"name", system}, {"dbid", id++}, {"filename", Value()}}, false, nullptr);
  for (const std::string& name : names) {
    if (equalsNoCase(name, "master")) continue;
    conn_->run(insert,
               {{"name", name}, {"dbid", id++}, {"filename", (folder_ / (name + ".db")).string()}},
               false, nullptr);
  }
}

void EmbeddedDatabase::checkView(const std::string& view) {
  ResultSet rs;
  conn_->run("SELECT name FROM main.sqlite_master WHERE type='view' AND name=:Name COLLATE NOCASE",
             {{"Name", view}}, false, &rs);
  if (rs.empty())
    throw DbError("The object '" + view + "' does not exist in database or is invalid for this operation.");
  sqlite3_stmt* stmt = nullptr;
  // Preparing a zero-row select makes SQLite resolve the view's tables and columns, so a broken
  // reference fails here without any row being read. The stored name is used, so letter case
  // matches.
  std::string probe = "SELECT * FROM " + quoteName(rs.rows[0][0].asText()) + " LIMIT 0";
  int rc = sqlite3_prepare_v2(conn_->handle(), probe.c_str(), -1, &stmt, nullptr);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_OK) conn_->fail("view '" + view + "' does not compile");
}

void EmbeddedDatabase::ensureProcedureTable() {
  conn_->run(std::string("CREATE TABLE IF NOT EXISTS main.") + kProcedureTable +
                 "(Name TEXT PRIMARY KEY COLLATE NOCASE, Body TEXT NOT NULL)",
             {}, true, nullptr);
  // Reinstalls the catalogue so that SYSOBJECTS includes the procedure table.
  installCatalogue();
}

void EmbeddedDatabase::run(const std::string& sql, const Params& params, bool raw,
                           ResultSet* out) {
  using Form = EmbeddedStatement::Form;
  // Emulated forms call run again, so an IF EXISTS body, or the CREATE VIEW that ALTER VIEW
  // builds, is itself recognised and rewritten.
  const EmbeddedStatement s = recogniseStatement(sql);
  switch (s.form) {
    case Form::IfExists: {
      ResultSet rs;
      run("SELECT EXISTS(" + s.condition + ")", params, raw, &rs);
      // The body runs when the result differs from negated: IF EXISTS needs a true result, and IF
      // NOT EXISTS needs a false one. An empty body does nothing.
      bool exists = !rs.empty() && rs.rows[0][0].asInteger() != 0;
      if (exists != s.negated && !trimmed(s.body).empty()) run(s.body, params, raw, out);
      return;
    }
    case Form::AlterView:
      // SQLite has no ALTER VIEW, so the view is replaced in one step.
      conn_->run("SAVEPOINT halvor_alter_view", {}, true, nullptr);
      try {
        conn_->run("DROP VIEW " + quoteName(s.name), {}, true, nullptr);
        run("CREATE VIEW " + quoteName(s.name) + " " + s.rest, params, raw, out);
        checkView(s.name);
        conn_->run("RELEASE halvor_alter_view", {}, true, nullptr);
      } catch (...) {
        conn_->run("ROLLBACK TO halvor_alter_view; RELEASE halvor_alter_view", {}, true, nullptr);
        throw;
      }
      return;
    case Form::AlterTableAdd: {
      // SQLite gives existing rows a column's default anyway (WITH VALUES), but adds a
      // column only with a literal default: for an expression (GetDate()) the column is
      // added bare and the existing rows get the expression's value, as WITH VALUES asks.
      const std::string head = "ALTER TABLE " + quoteName(s.name) + " ADD COLUMN " + quoteName(s.column) + " ";
      // For a column added with DEFAULT (GetDate()), the definition is cut at the default, and
      // with WITH VALUES the existing rows are then set to GetDate().
      if (s.defaultAt && !literalDefault(s.defaultExpression)) {
        run(head + s.definition.substr(0, *s.defaultAt), params, raw, nullptr);
        if (s.withValues)
          run("UPDATE " + quoteName(s.name) + " SET " + quoteName(s.column) + "=" + s.defaultExpression, params, raw,
              nullptr);
        return;
      }
      run(head + s.definition, params, raw, out);
      return;
    }
    case Form::CreateView:
      // SQLite resolves a view's names only when it is used, SQL Server when it is
      // created; the view is checked at once and not kept when it does not compile.
      conn_->run("SAVEPOINT halvor_create_view", {}, true, nullptr);
      try {
        conn_->run(rewrite(sql, nullptr), params, raw, out);
        checkView(s.name);
        conn_->run("RELEASE halvor_create_view", {}, true, nullptr);
      } catch (...) {
        conn_->run("ROLLBACK TO halvor_create_view; RELEASE halvor_create_view", {}, true, nullptr);
        throw;
      }
      return;
    case Form::CreateProcedure: {
      // The text is kept; the embedded server cannot run it.
      ensureProcedureTable();
      ResultSet rs;
      conn_->run(std::string("SELECT 1 FROM SYSOBJECTS WHERE Name=:Name"), {{"Name", s.name}}, false, &rs);
      if (!rs.empty()) throw DbError("There is already an object named '" + s.name + "' in the database.");
      conn_->run(std::string("INSERT INTO main.") + kProcedureTable + "(Name,Body) VALUES (:Name,:Body)",
                 {{"Name", s.name}, {"Body", sql}}, false, nullptr);
      return;
    }
    case Form::DropProcedure:
      ensureProcedureTable();
      conn_->run(std::string("DELETE FROM main.") + kProcedureTable + " WHERE Name=:Name", {{"Name", s.name}}, false,
                 nullptr);
      // changes() counts the rows that this DELETE removed, so zero means that no procedure of
      // that name was kept.
      if (conn_->changes() == 0)
        throw DbError("Cannot drop the procedure '" + s.name +
                      "', because it does not exist or you do not have permission.");
      return;
    case Form::RefreshView: {
      std::string name = s.name;
      if (s.byParameter) {
        // Raw text binds no parameters, so a marker there has no value to read.
        if (raw) throw DbError("unexpected parameter marker in a statement sent as text");
        const Param* param = findParam(params, s.marker);
        if (!param) throw DbError("no value given for parameter :" + s.marker);
        name = trimmed(param->value.asText());
      }
      std::string view;
      if (readName(name, 0, view) == std::string::npos) view = name;
      checkView(view);
      return;
    }
    case Form::Plain:
      break;
  }
  // The folder is scanned only when the rewritten statement reads the database list.
  bool usesDatabaseList = false;
  std::string text = rewrite(sql, &usesDatabaseList);
  if (usesDatabaseList) refreshDatabaseList();
  conn_->run(text, params, raw, out);
}

ResultSet EmbeddedDatabase::query(const std::string& sql, const Params& params) {
  ResultSet rs;
  // query, execute and executeRaw all go through runGuarded; the raw flag is passed down, so in
  // raw text a colon is not a parameter marker.
  runGuarded(sql, params, false, &rs);
  return rs;
}

void EmbeddedDatabase::execute(const std::string& sql, const Params& params) {
  runGuarded(sql, params, false, nullptr);
}

void EmbeddedDatabase::executeRaw(const std::string& sql) { runGuarded(sql, {}, true, nullptr); }

Value EmbeddedDatabase::callProcedure(const std::string& name, const Params& params,
                                      const std::string& output) {
  // Only Sp_Sys_GetAutoIncId runs; for any other name the error says whether the procedure is kept
  // as text or is unknown.
  if (!equalsNoCase(name, "Sp_Sys_GetAutoIncId")) {
    ResultSet rs;
    conn_->run("SELECT 1 FROM SYSOBJECTS WHERE XTYPE='P' AND Name=:Name", {{"Name", name}}, false, &rs);
    if (rs.empty()) throw DbError("Could not find stored procedure '" + name + "'.");
    throw DbError("stored procedure '" + name + "' is kept as text; the embedded server cannot run it");
  }
  if (!equalsNoCase(output, "AutoIncId")) throw DbError("Sp_Sys_GetAutoIncId has no output parameter " + output);
  const Param* tableParam = findParam(params, "TableName");
  if (!tableParam) throw DbError("Procedure 'Sp_Sys_GetAutoIncId' expects parameter '@TableName', which was not supplied.");
  std::string table = trimmed(tableParam->value.asText());

  conn_->run(std::string("CREATE TABLE IF NOT EXISTS main.") + kAutoIncTable +
                 "(TableName TEXT PRIMARY KEY COLLATE NOCASE, LastId INTEGER NOT NULL)",
             {}, true, nullptr);
  int64_t last = 0;
  ResultSet rs;
  conn_->run(std::string("SELECT LastId FROM main.") + kAutoIncTable + " WHERE TableName=:TableName",
             {{"TableName", table}}, false, &rs);
  // The next id is one above both the stored counter and the largest value in the table's first
  // column. With 5 stored and a maximum of 9, the call returns 10 and stores 10.
  if (!rs.empty()) last = rs.rows[0][0].asInteger();
  // Ids already in the table's first column are never handed out again.
  ResultSet info;
  conn_->run("SELECT name FROM pragma_table_info(:TableName, 'main') ORDER BY cid LIMIT 1",
             {{"TableName", table}}, false, &info);
  if (!info.empty()) {
    ResultSet max;
    conn_->run("SELECT MAX(" + quoteName(info.rows[0][0].asText()) + ") FROM main." + quoteName(table),
               {}, true, &max);
    if (!max.empty() && max.rows[0][0].isInteger()) last = std::max(last, max.rows[0][0].integer());
  }
  int64_t id = last + 1;
  // The upsert creates the counter row on the first call and overwrites LastId after that.
  conn_->run(std::string("INSERT INTO main.") + kAutoIncTable +
                 "(TableName,LastId) VALUES (:TableName,:LastId) "
                 "ON CONFLICT(TableName) DO UPDATE SET LastId=excluded.LastId",
             {{"TableName", table}, {"LastId", id}}, false, nullptr);
  return Value(id);
}

fs::path embeddedServerFolder(const std::string& server) {
  std::string s = trimmed(server);
  // A name with the embedded: prefix gives its folder without any existence check, while a bare
  // name counts only if it is an existing directory. An empty path means the server is not
  // embedded.
  if (s.rfind("embedded:", 0) == 0) return fs::path(s.substr(9));
  if (s.empty() || s == ".") return {};
  std::error_code ec;
  if (fs::is_directory(s, ec)) return fs::path(s);
  return {};
}

namespace {

class FolderLock : public UpgradeLock {
 public:
  explicit FolderLock(int fd) : fd_(fd) {}
  // flock locks belong to the open file description, so closing the descriptor ends the lock.
  ~FolderLock() override { ::close(fd_); }  // closing releases the lock

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<UpgradeLock> EmbeddedConnector::lockForUpgrade(const std::string& server) {
  fs::path folder = embeddedServerFolder(server);
  if (folder.empty()) throw DbError("'" + server + "' is not an embedded server folder");
  const fs::path file = folder / "halvor-update.lock";
  // O_CREAT lets the first run create the file, and O_CLOEXEC keeps the descriptor out of child
  // processes.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw DbError("cannot open the lock file " + file.string() + ": " + std::strerror(errno));
  // With LOCK_NB a second run fails at once with EWOULDBLOCK instead of waiting; errno is saved
  // because close may change it.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
      throw DbError("another upgrade is running on the embedded server " + folder.string());
    throw DbError("cannot lock " + file.string() + ": " + std::strerror(error));
  }
  return std::make_unique<FolderLock>(fd);
}

std::unique_ptr<Database> EmbeddedConnector::open(const std::string& connectionString) {
  // Only the server and catalog are used; a master catalog opens the in-memory database.
  TargetConnection target = parseConnectionString(connectionString);
  fs::path folder = embeddedServerFolder(target.server);
  if (folder.empty()) throw DbError("'" + target.server + "' is not an embedded server folder");
  return std::make_unique<EmbeddedDatabase>(folder, target.catalog);
}

}  // namespace halvor::update
