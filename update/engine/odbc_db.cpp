/*
 * Runs SQL through the ODBC API: the constructor allocates an environment and a connection and
 * connects, and each call then allocates its own statement handle, freed on return. Named `:Name`
 * markers become '?' and are bound from Params by name, with the buffers held in BoundParams until
 * execution. Rows are read column by column in chunks and converted to Value by column type. Any
 * failing ODBC call becomes a DbError carrying the driver's diagnostics, and begin, commit and
 * rollback switch auto-commit on the one connection.
 */
#include "update/engine/odbc_db.h"

#include <sql.h>
#include <sqlext.h>

#include <charconv>
#include <cstring>

#include "update/engine/connection.h"
#include "update/engine/text.h"

namespace halvor::update {

namespace {

// Values larger than this are refused rather than read into memory.
constexpr size_t kMaxValueBytes = size_t{256} << 20;

// Joins up to ten diagnostic records as "message (SQLSTATE)" separated by "; ", stopping at the
// first record that cannot be read; with none, a fixed fallback keeps the reason from being empty.
std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::string out;
  for (SQLSMALLINT i = 1; i <= 10; ++i) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[1024] = {};
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &length);
    if (!SQL_SUCCEEDED(rc)) break;
    if (!out.empty()) out += "; ";
    out += reinterpret_cast<char*>(message);
    out += " (";
    out += reinterpret_cast<char*>(state);
    out += ")";
  }
  return out.empty() ? "unknown ODBC error" : out;
}

// The first diagnostic's SQLSTATE.
std::string sqlState(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  // Only the SQLSTATE is wanted, so the message buffer is tiny and its truncation is ignored; with
  // no record the state stays empty and matches no code.
  SQLCHAR message[8] = {};
  SQLSMALLINT length = 0;
  SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length);
  return reinterpret_cast<char*>(state);
}

// Moves to the next result of a batch; false when there is none. Drivers without
// batches (MDBTools) answer IM001, which means the same.
bool moreResults(SQLHSTMT stmt, const char* what);

// SQL_SUCCESS and SQL_SUCCESS_WITH_INFO pass; anything else throws, reading the diagnostics from
// the same handle before another call on it can replace them.
void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char* what) {
  if (SQL_SUCCEEDED(rc)) return;
  throw DbError(std::string(what) + ": " + diagnostics(type, handle));
}

bool isIntegerType(SQLSMALLINT t) {
  return t == SQL_INTEGER || t == SQL_SMALLINT || t == SQL_TINYINT || t == SQL_BIGINT || t == SQL_BIT;
}
bool isRealType(SQLSMALLINT t) { return t == SQL_REAL || t == SQL_FLOAT || t == SQL_DOUBLE; }
bool isBinaryType(SQLSMALLINT t) {
  return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY;
}

// Frees the statement on every way out of run and callProcedure, thrown DbError included.
struct Statement {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  ~Statement() {
    if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
};

// Reads one column of the current row in pieces.
Value readColumn(SQLHSTMT stmt, SQLUSMALLINT index, SQLSMALLINT type) {
  const bool binary = isBinaryType(type);
  const SQLSMALLINT cType = binary ? SQL_C_BINARY : SQL_C_CHAR;
  std::string data;
  char buffer[8192];
  for (;;) {
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(stmt, index, cType, buffer, sizeof buffer, &indicator);
    if (rc == SQL_NO_DATA) break;
    check(rc, SQL_HANDLE_STMT, stmt, "reading a column");
    if (indicator == SQL_NULL_DATA) return Value();
    // Character chunks end in a driver-written NUL, so one holds 8191 text bytes but 8192 binary
    // bytes. The indicator gives the bytes still remaining, so a value above the room means a full
    // chunk: a 20000-byte text arrives as 8191, 8191 and 3618 bytes.
    size_t room = binary ? sizeof buffer : sizeof buffer - 1;
    size_t got = (indicator == SQL_NO_TOTAL || static_cast<size_t>(indicator) > room)
                     ? room
                     : static_cast<size_t>(indicator);
    data.append(buffer, got);
    // Checked after each chunk, so an oversized value fails holding at most one chunk beyond the
    // limit.
    if (data.size() > kMaxValueBytes) throw DbError("a column value exceeds the size limit");
    if (rc == SQL_SUCCESS) break;  // SQL_SUCCESS_WITH_INFO: more to come
    if (indicator != SQL_NO_TOTAL && static_cast<size_t>(indicator) <= room) break;
  }
  if (binary) return Value(Bytes(data.begin(), data.end()));
  // An integer column whose trimmed text is not a whole int64, or a real column std::stod rejects,
  // falls through and is returned as text.
  if (isIntegerType(type)) {
    int64_t v = 0;
    std::string t = trimmed(data);
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec == std::errc() && ptr == t.data() + t.size()) return Value(v);
  } else if (isRealType(type)) {
    try {
      return Value(std::stod(data));
    } catch (const std::exception&) {
    }
  }
  return Value(std::move(data));
}

// Keeps parameter buffers alive until the statement has run.
struct BoundParams {
  std::vector<std::string> texts;
  std::vector<Bytes> blobs;
  std::vector<int64_t> integers;
  std::vector<double> reals;
  std::vector<SQL_TIMESTAMP_STRUCT> stamps;
  std::vector<SQLLEN> lengths;
  // Reserving n elements per vector keeps the addresses handed to SQLBindParameter fixed while no
  // vector grows past n.
  BoundParams(size_t n) {
    texts.reserve(n);
    blobs.reserve(n);
    integers.reserve(n);
    reals.reserve(n);
    stamps.reserve(n);
    lengths.reserve(n);
  }
};

// Copies `v` into `b` and binds that copy, so the driver reads stable memory at execution; the
// indicator is SQL_NULL_DATA for NULL, 0 for fixed-size types and the byte count for text and
// bytes.
void bindValue(SQLHSTMT stmt, SQLUSMALLINT index, const Value& v, BoundParams& b,
               SQLSMALLINT direction = SQL_PARAM_INPUT) {
  SQLRETURN rc;
  if (v.isNull()) {
    b.lengths.push_back(SQL_NULL_DATA);
    rc = SQLBindParameter(stmt, index, direction, SQL_C_CHAR, SQL_VARCHAR, 1, 0, nullptr, 0,
                          &b.lengths.back());
  } else if (v.isInteger()) {
    b.integers.push_back(v.integer());
    b.lengths.push_back(0);
    rc = SQLBindParameter(stmt, index, direction, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                          &b.integers.back(), 0, &b.lengths.back());
  } else if (v.isReal()) {
    b.reals.push_back(v.real());
    b.lengths.push_back(0);
    rc = SQLBindParameter(stmt, index, direction, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &b.reals.back(), 0,
                          &b.lengths.back());
  } else if (v.isBytes()) {
    b.blobs.push_back(v.bytes());
    b.lengths.push_back(static_cast<SQLLEN>(b.blobs.back().size()));
    rc = SQLBindParameter(stmt, index, direction, SQL_C_BINARY, SQL_LONGVARBINARY,
                          std::max<SQLULEN>(1, b.blobs.back().size()), 0, b.blobs.back().data(),
                          static_cast<SQLLEN>(b.blobs.back().size()), &b.lengths.back());
  } else if (v.isDateTime()) {
    const DateTime& d = v.dateTime();
    SQL_TIMESTAMP_STRUCT ts{};
    ts.year = static_cast<SQLSMALLINT>(d.year);
    ts.month = static_cast<SQLUSMALLINT>(d.month);
    ts.day = static_cast<SQLUSMALLINT>(d.day);
    ts.hour = static_cast<SQLUSMALLINT>(d.hour);
    ts.minute = static_cast<SQLUSMALLINT>(d.minute);
    ts.second = static_cast<SQLUSMALLINT>(d.second);
    // ODBC timestamp fractions are nanoseconds, so 250 ms becomes 250000000; size 23 with 3 digits
    // declares millisecond precision.
    ts.fraction = static_cast<SQLUINTEGER>(d.millisecond) * 1000000u;
    b.stamps.push_back(ts);
    b.lengths.push_back(0);
    rc = SQLBindParameter(stmt, index, direction, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3,
                          &b.stamps.back(), 0, &b.lengths.back());
  } else {
    // Any other kind is bound as text, declared SQL_LONGVARCHAR above 8000 bytes and SQL_VARCHAR
    // otherwise.
    b.texts.push_back(v.text());
    b.lengths.push_back(static_cast<SQLLEN>(b.texts.back().size()));
    SQLSMALLINT sqlType = b.texts.back().size() > 8000 ? SQL_LONGVARCHAR : SQL_VARCHAR;
    rc = SQLBindParameter(stmt, index, direction, SQL_C_CHAR, sqlType,
                          std::max<SQLULEN>(1, b.texts.back().size()), 0, b.texts.back().data(),
                          static_cast<SQLLEN>(b.texts.back().size()), &b.lengths.back());
  }
  check(rc, SQL_HANDLE_STMT, stmt, "binding a parameter");
}

// Case-insensitive; the first of a repeated name wins, and nullptr means no value was given.
const Param* findParam(const Params& params, std::string_view name) {
  for (const Param& p : params)
    if (equalsNoCase(p.name, name)) return &p;
  return nullptr;
}

// A success code means another result is now current; an error other than IM001 is thrown, which
// is how a later statement's error in a batch surfaces.
bool moreResults(SQLHSTMT stmt, const char* what) {
  SQLRETURN rc = SQLMoreResults(stmt);
  if (rc == SQL_NO_DATA || rc == SQL_INVALID_HANDLE) return false;
  if (rc == SQL_ERROR) {
    if (sqlState(SQL_HANDLE_STMT, stmt) == "IM001") return false;
    check(rc, SQL_HANDLE_STMT, stmt, what);
  }
  return true;
}

}  // namespace

// Markers are decided on the masked copy m, so colons in literals and comments stay, while output
// and names are copied from sql. A marker is ':' then a letter or '_', not after another ':', so
// "::" passes through. "a=:Id AND b=:Id" gives "a=? AND b=?" and names {"Id","Id"}.
std::string positionalParameters(const std::string& sql, std::vector<std::string>& names) {
  names.clear();
  std::string m = maskLiterals(sql);
  std::string out;
  size_t i = 0;
  while (i < sql.size()) {
    bool marker = m[i] == ':' && i + 1 < sql.size() &&
                  ((sql[i + 1] >= 'A' && sql[i + 1] <= 'Z') || (sql[i + 1] >= 'a' && sql[i + 1] <= 'z') ||
                   sql[i + 1] == '_') &&
                  (i == 0 || m[i - 1] != ':');
    if (!marker) {
      out += sql[i++];
      continue;
    }
    size_t end = i + 1;
    while (end < sql.size() && ((sql[end] >= 'A' && sql[end] <= 'Z') || (sql[end] >= 'a' && sql[end] <= 'z') ||
                                (sql[end] >= '0' && sql[end] <= '9') || sql[end] == '_'))
      ++end;
    names.push_back(sql.substr(i + 1, end - i - 1));
    out += '?';
    i = end;
  }
  return out;
}

struct OdbcDatabase::Handles {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  bool connected = false;
  // Disconnects only after a successful connect, then frees the connection before the environment
  // it came from.
  ~Handles() {
    if (connected) SQLDisconnect(dbc);
    if (dbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
};

OdbcDatabase::OdbcDatabase(const std::string& connectionString, int loginTimeoutSeconds,
                           int commandTimeoutSeconds)
    : h_(std::make_unique<Handles>()), commandTimeout_(commandTimeoutSeconds) {
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h_->env)))
    throw DbError("cannot allocate an ODBC environment");
  // The ODBC version must be set before a connection handle can be allocated from the environment.
  SQLSetEnvAttr(h_->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  check(SQLAllocHandle(SQL_HANDLE_DBC, h_->env, &h_->dbc), SQL_HANDLE_ENV, h_->env,
        "allocating a connection");
  // Both time-outs start at the login limit so a dead server cannot hold the connect; the
  // connection time-out is lifted to 0, meaning none, once logged in.
  SQLSetConnectAttr(h_->dbc, SQL_ATTR_LOGIN_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeoutSeconds)), 0);
  SQLSetConnectAttr(h_->dbc, SQL_ATTR_CONNECTION_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeoutSeconds)), 0);
  std::string text = connectionString;
  SQLRETURN rc = SQLDriverConnect(h_->dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                                  static_cast<SQLSMALLINT>(text.size()), nullptr, 0, nullptr,
                                  SQL_DRIVER_NOPROMPT);
  check(rc, SQL_HANDLE_DBC, h_->dbc, "connecting");
  // Set only after a successful connect; if the constructor throws, h_ is still destroyed and
  // frees whatever was allocated.
  h_->connected = true;
  // After the login, reads may wait as long as statements do.
  SQLSetConnectAttr(h_->dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(0), 0);
}

OdbcDatabase::~OdbcDatabase() = default;

// Binds parameters unless `raw`, executes, then advances through every result of the batch so
// later errors still throw; rows are read only from the first result with columns, and only when
// `fetch` is set.
ResultSet OdbcDatabase::run(const std::string& sql, const Params& params, bool raw, bool fetch) {
  Statement s;
  check(SQLAllocHandle(SQL_HANDLE_STMT, h_->dbc, &s.stmt), SQL_HANDLE_DBC, h_->dbc,
        "allocating a statement");
  SQLSetStmtAttr(s.stmt, SQL_ATTR_QUERY_TIMEOUT,
                 reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(commandTimeout_)), 0);
  std::string text = sql;
  BoundParams bound(params.size() + 1);
  if (raw) {
    // Sent exactly as written: no escape clauses, no markers.
    SQLSetStmtAttr(s.stmt, SQL_ATTR_NOSCAN, reinterpret_cast<SQLPOINTER>(SQL_NOSCAN_ON), 0);
  } else {
    std::vector<std::string> names;
    // Binding is by marker position with lookup by name, so one Param can fill several markers and
    // unused Params are ignored.
    text = positionalParameters(sql, names);
    for (size_t i = 0; i < names.size(); ++i) {
      const Param* p = findParam(params, names[i]);
      if (!p) throw DbError("no value given for parameter :" + names[i]);
      bindValue(s.stmt, static_cast<SQLUSMALLINT>(i + 1), p->value, bound);
    }
  }
  SQLRETURN rc = SQLExecDirect(s.stmt, reinterpret_cast<SQLCHAR*>(text.data()),
                               static_cast<SQLINTEGER>(text.size()));
  // SQL_NO_DATA, as from an UPDATE or DELETE touching no rows, is not an error.
  if (rc != SQL_NO_DATA) check(rc, SQL_HANDLE_STMT, s.stmt, "running a statement");
  ResultSet rs;
  bool first = true;
  for (;;) {
    SQLSMALLINT columns = 0;
    SQLNumResultCols(s.stmt, &columns);
    // `first` keeps a later result set of a script out of the rows of the first.
    if (fetch && columns > 0 && first) {
      first = false;
      std::vector<SQLSMALLINT> types;
      for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
        SQLCHAR name[256] = {};
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        check(SQLDescribeCol(s.stmt, c, name, sizeof name, &nameLength, &type, &size, &digits, &nullable),
              SQL_HANDLE_STMT, s.stmt, "describing a column");
        rs.columns.emplace_back(reinterpret_cast<char*>(name));
        types.push_back(type);
      }
      for (;;) {
        rc = SQLFetch(s.stmt);
        if (rc == SQL_NO_DATA) break;
        check(rc, SQL_HANDLE_STMT, s.stmt, "fetching a row");
        std::vector<Value> row;
        for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c)
          row.push_back(readColumn(s.stmt, c, types[c - 1]));
        rs.rows.push_back(std::move(row));
      }
    }
    // Later results carry the errors of later statements of a script.
    if (!moreResults(s.stmt, "running a statement")) break;
  }
  return rs;
}

ResultSet OdbcDatabase::query(const std::string& sql, const Params& params) {
  return run(sql, params, false, true);
}

void OdbcDatabase::execute(const std::string& sql, const Params& params) { run(sql, params, false, false); }

void OdbcDatabase::executeRaw(const std::string& sql) { run(sql, {}, true, false); }

// One '?' per parameter: three give "{call P(?,?,?)}". The parameter matching `output`
// case-insensitively is bound as a 32-bit input/output integer seeded from its value; without one,
// DbError is thrown before anything runs.
Value OdbcDatabase::callProcedure(const std::string& name, const Params& params,
                                  const std::string& output) {
  Statement s;
  check(SQLAllocHandle(SQL_HANDLE_STMT, h_->dbc, &s.stmt), SQL_HANDLE_DBC, h_->dbc,
        "allocating a statement");
  SQLSetStmtAttr(s.stmt, SQL_ATTR_QUERY_TIMEOUT,
                 reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(commandTimeout_)), 0);
  std::string text = "{call " + name + "(";
  for (size_t i = 0; i < params.size(); ++i) text += i ? ",?" : "?";
  text += ")}";
  BoundParams bound(params.size() + 1);
  // Bound by address, so these must stay in this frame until every result is drained.
  SQLINTEGER outputValue = 0;
  SQLLEN outputLength = 0;
  bool haveOutput = false;
  for (size_t i = 0; i < params.size(); ++i) {
    auto index = static_cast<SQLUSMALLINT>(i + 1);
    if (equalsNoCase(params[i].name, output)) {
      haveOutput = true;
      outputValue = static_cast<SQLINTEGER>(params[i].value.asInteger());
      check(SQLBindParameter(s.stmt, index, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                             &outputValue, 0, &outputLength),
            SQL_HANDLE_STMT, s.stmt, "binding an output parameter");
    } else {
      bindValue(s.stmt, index, params[i].value, bound);
    }
  }
  if (!haveOutput) throw DbError("no output parameter " + output + " given for " + name);
  SQLRETURN rc = SQLExecDirect(s.stmt, reinterpret_cast<SQLCHAR*>(text.data()),
                               static_cast<SQLINTEGER>(text.size()));
  if (rc != SQL_NO_DATA) check(rc, SQL_HANDLE_STMT, s.stmt, "calling a procedure");
  // Output parameters arrive once every result has been consumed.
  while (moreResults(s.stmt, "calling a procedure")) {
  }
  // A NULL output gives an empty Value, otherwise the integer widened to int64.
  if (outputLength == SQL_NULL_DATA) return Value();
  return Value(static_cast<int64_t>(outputValue));
}

// Turning auto-commit off starts the transaction implicitly; a second begin is refused.
void OdbcDatabase::begin() {
  if (inTransaction_) throw DbError("a transaction is already open");
  check(SQLSetConnectAttr(h_->dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
        SQL_HANDLE_DBC, h_->dbc, "beginning a transaction");
  inTransaction_ = true;
}

void OdbcDatabase::commit() {
  if (!inTransaction_) throw DbError("no transaction is open");
  // A failed commit leaves the flag set, so a later rollback still ends the transaction and
  // restores auto-commit.
  check(SQLEndTran(SQL_HANDLE_DBC, h_->dbc, SQL_COMMIT), SQL_HANDLE_DBC, h_->dbc, "committing");
  inTransaction_ = false;
  SQLSetConnectAttr(h_->dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
}

// The flag is cleared first and return codes are ignored, so this can run from cleanup paths and
// after a failed commit.
void OdbcDatabase::rollback() noexcept {
  if (!inTransaction_) return;
  inTransaction_ = false;
  SQLEndTran(SQL_HANDLE_DBC, h_->dbc, SQL_ROLLBACK);
  SQLSetConnectAttr(h_->dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
}

// Rebuilds the parsed connection string as a FreeTDS ODBC string with the fixed time-outs.
std::unique_ptr<Database> FreeTdsConnector::open(const std::string& connectionString) {
  TargetConnection target = parseConnectionString(connectionString);
  return std::make_unique<OdbcDatabase>(freeTdsConnectionString(target), kLoginTimeoutSeconds,
                                        kCommandTimeoutSeconds);
}

}  // namespace halvor::update
