/*
 * Wraps the SQLite C library for the update engine. SqliteConnection opens a file in one of three
 * modes and owns the handle. Its run() splits a text into statements with sqlite3_prepare_v2,
 * binds named parameters through bind() and collects rows through columnValue(). fail() turns the
 * handle's latest error message into a DbError. SqliteDatabase forwards query, execute and
 * executeRaw to one run() call each; they differ only in whether rows are kept and whether
 * parameter markers are allowed.
 */
#include "update/engine/sqlite_db.h"

#include <sqlite3.h>

#include "update/engine/text.h"

namespace halvor::update {

namespace {

// Finalises on scope exit, so a throw from bind() or fail() inside run() does not leak the
// prepared statement; sqlite3_finalize accepts a null pointer, which covers text that prepares to
// nothing.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  ~Statement() { sqlite3_finalize(stmt); }
};

// Picks the Value kind from the storage class of this cell, not the declared column type, so one
// column can give different kinds across rows; NULL and any unknown class give the empty Value.
Value columnValue(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return Value(static_cast<int64_t>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(stmt, i));
    case SQLITE_TEXT: {
      const unsigned char* t = sqlite3_column_text(stmt, i);
      // Uses the byte count from sqlite3_column_bytes, called after sqlite3_column_text, instead
      // of the terminator, so text containing zero bytes keeps its full length.
      return Value(std::string(reinterpret_cast<const char*>(t),
                               static_cast<size_t>(sqlite3_column_bytes(stmt, i))));
    }
    case SQLITE_BLOB: {
      const auto* b = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
      int n = sqlite3_column_bytes(stmt, i);
      // SQLite returns a null pointer for a zero-length blob, which becomes an empty Bytes here.
      return Value(b ? Bytes(b, b + n) : Bytes{});
    }
    default:
      return Value();
  }
}

}  // namespace

SqliteConnection::SqliteConnection(const std::string& file, Mode mode) {
  // Only Create adds SQLITE_OPEN_CREATE; ReadWrite on a missing file fails instead of making an
  // empty database.
  int flags = mode == Mode::ReadOnly    ? SQLITE_OPEN_READONLY
              : mode == Mode::ReadWrite ? SQLITE_OPEN_READWRITE
                                        : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  // sqlite3_open_v2 normally sets db_ even on failure, so the handle is closed before throwing; a
  // null db_ means no handle could be allocated.
  int rc = sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw DbError("cannot open " + file + ": " + message);
  }
  // A locked database is retried for up to 5000 ms before a statement fails with SQLITE_BUSY.
  sqlite3_busy_timeout(db_, 5000);
  sqlite3_extended_result_codes(db_, 1);
  // Reading the schema proves that the file is a SQLite database.
  rc = sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  // The handle is closed and cleared here because a constructor that throws does not run the
  // destructor.
  if (rc != SQLITE_OK) {
    std::string message = sqlite3_errmsg(db_);
    sqlite3_close(db_);
    db_ = nullptr;
    throw DbError("cannot open " + file + ": " + message);
  }
}

SqliteConnection::~SqliteConnection() { sqlite3_close(db_); }

// Reads the message of the latest failing call on this handle, so it must come right after that
// call; an empty context gives the bare message.
void SqliteConnection::fail(const std::string& context) const {
  std::string message = sqlite3_errmsg(db_);
  throw DbError(context.empty() ? message : context + ": " + message);
}

int SqliteConnection::changes() const { return sqlite3_changes(db_); }

// Binds every marker of stmt by name. With raw, any marker at all is refused before binding,
// naming the first one. A nameless "?" marker gets an empty name, matched only by a Param with an
// empty name.
void SqliteConnection::bind(sqlite3_stmt* stmt, const Params& params, bool raw) {
  int count = sqlite3_bind_parameter_count(stmt);
  if (count > 0 && raw) {
    const char* name = sqlite3_bind_parameter_name(stmt, 1);
    throw DbError(std::string("unexpected parameter marker ") + (name ? name : "?") +
                  " in a statement sent as text");
  }
  for (int i = 1; i <= count; ++i) {
    const char* rawName = sqlite3_bind_parameter_name(stmt, i);
    // Drops the prefix character, so ":Name" is looked up as "Name".
    std::string name = rawName ? rawName + 1 : "";
    const Param* param = nullptr;
    // The last matching Param wins, so a name given twice binds its later value.
    for (const Param& p : params)
      if (equalsNoCase(p.name, name)) param = &p;
    if (!param) throw DbError("no value given for parameter :" + name);
    const Value& v = param->value;
    int rc;
    if (v.isNull()) {
      rc = sqlite3_bind_null(stmt, i);
    } else if (v.isInteger()) {
      rc = sqlite3_bind_int64(stmt, i, v.integer());
    } else if (v.isReal()) {
      rc = sqlite3_bind_double(stmt, i, v.real());
    } else if (v.isText()) {
      // SQLITE_TRANSIENT makes SQLite copy the bytes; the date-time branch depends on this,
      // because its text is a local that dies before the statement runs.
      rc = sqlite3_bind_text(stmt, i, v.text().data(), static_cast<int>(v.text().size()),
                             SQLITE_TRANSIENT);
    } else if (v.isBytes()) {
      rc = sqlite3_bind_blob(stmt, i, v.bytes().data(), static_cast<int>(v.bytes().size()),
                             SQLITE_TRANSIENT);
    } else {
      // Any kind not tested above is taken as a date-time and bound as text through dateTimeText.
      std::string text = dateTimeText(v.dateTime());
      rc = sqlite3_bind_text(stmt, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) fail("binding :" + name);
  }
}

void SqliteConnection::run(const std::string& sql, const Params& params, bool raw,
                           ResultSet* out) {
  const char* tail = sql.c_str();
  const char* end = tail + sql.size();
  // Each pass prepares one statement starting at tail; next points just past it, so "SELECT 1;
  // SELECT 2" takes two passes.
  while (tail < end) {
    Statement s;
    const char* next = nullptr;
    if (sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &s.stmt, &next) != SQLITE_OK)
      fail();
    tail = next;
    if (!s.stmt) continue;  // blank text or a comment
    bind(s.stmt, params, raw);
    // Only statements with result columns reset out, so for "SELECT ...; UPDATE ..." out keeps the
    // SELECT's rows, while with two SELECTs only the second one's rows remain.
    int columns = sqlite3_column_count(s.stmt);
    if (out && columns > 0) {
      out->columns.clear();
      out->rows.clear();
      for (int i = 0; i < columns; ++i) out->columns.emplace_back(sqlite3_column_name(s.stmt, i));
    }
    // Statements without columns are still stepped to the end, because stepping is what carries
    // them out.
    for (;;) {
      int rc = sqlite3_step(s.stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) fail();
      if (out && columns > 0) {
        std::vector<Value> row;
        row.reserve(static_cast<size_t>(columns));
        for (int i = 0; i < columns; ++i) row.push_back(columnValue(s.stmt, i));
        out->rows.push_back(std::move(row));
      }
    }
  }
}

ResultSet SqliteDatabase::query(const std::string& sql, const Params& params) {
  ResultSet rs;
  conn_.run(sql, params, false, &rs);
  return rs;
}

void SqliteDatabase::execute(const std::string& sql, const Params& params) {
  conn_.run(sql, params, false, nullptr);
}

// Empty params with raw set means any ":x" outside a literal fails with a DbError instead of being
// bound.
void SqliteDatabase::executeRaw(const std::string& sql) { conn_.run(sql, {}, true, nullptr); }

// Always throws: this database keeps no procedures, whatever the arguments.
Value SqliteDatabase::callProcedure(const std::string& name, const Params&, const std::string&) {
  throw DbError("SQLite has no stored procedure " + name);
}

}  // namespace halvor::update
