// The database-access interface of the upgrade tool: values, parameters, result sets,
// and the connection interface that the target server (FreeTDS or the embedded stand-in)
// and the package database (SQLite or Jet) implement.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace halvor::update {

// An error reported by a database; the message is the driver's own text.
struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Bytes = std::vector<unsigned char>;

struct DateTime {
  int year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
  static DateTime now();  // local time
  // "YYYY-MM-DD hh:mm:ss.mmm"
  std::string iso() const;
  // The text SQL Server gives a date-time stored into a character column:
  // "Mon dd yyyy hh:miAM" (day and hour padded with a blank).
  std::string serverText() const;
};

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(int v) : v_(static_cast<int64_t>(v)) {}
  Value(int64_t v) : v_(v) {}
  Value(double v) : v_(v) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(Bytes v) : v_(std::move(v)) {}
  Value(DateTime v) : v_(v) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
  bool isInteger() const { return std::holds_alternative<int64_t>(v_); }
  bool isReal() const { return std::holds_alternative<double>(v_); }
  bool isText() const { return std::holds_alternative<std::string>(v_); }
  bool isBytes() const { return std::holds_alternative<Bytes>(v_); }
  bool isDateTime() const { return std::holds_alternative<DateTime>(v_); }

  int64_t integer() const { return std::get<int64_t>(v_); }
  double real() const { return std::get<double>(v_); }
  const std::string& text() const { return std::get<std::string>(v_); }
  const Bytes& bytes() const { return std::get<Bytes>(v_); }
  const DateTime& dateTime() const { return std::get<DateTime>(v_); }

  // The value as text: NULL is empty, numbers in decimal, bytes as they are.
  std::string asText() const;
  // The value as an integer; throws DbError when it is not a whole number.
  int64_t asInteger() const;
  // The value as bytes (texts give their bytes; NULL gives none).
  Bytes asBytes() const;

 private:
  std::variant<std::monostate, int64_t, double, std::string, Bytes, DateTime> v_;
};

// A named parameter; `name` is written without the colon.
struct Param {
  std::string name;
  Value value;
};
using Params = std::vector<Param>;

struct ResultSet {
  std::vector<std::string> columns;
  std::vector<std::vector<Value>> rows;

  bool empty() const { return rows.empty(); }
  // Index of a column (letter case ignored) or -1.
  int column(std::string_view name) const;
  // A cell by column name; throws DbError when the column is missing.
  const Value& at(size_t row, std::string_view name) const;
};

// One open connection. Texts are UTF-8.
class Database {
 public:
  virtual ~Database() = default;
  // A statement that returns rows. `:Name` markers are bound from `params`.
  virtual ResultSet query(const std::string& sql, const Params& params = {}) = 0;
  // A statement with bound `:Name` parameters.
  virtual void execute(const std::string& sql, const Params& params) = 0;
  // A text sent unchanged: a colon in it is not a parameter marker. May hold several
  // statements.
  virtual void executeRaw(const std::string& sql) = 0;
  // Runs a stored procedure and returns the value of its output parameter `output`.
  virtual Value callProcedure(const std::string& name, const Params& params,
                              const std::string& output) = 0;

  // Transactions. Outside one, every statement commits on its own. begin() opens a
  // transaction (one at a time); commit() makes its changes permanent; rollback() undoes
  // them and never throws (a transaction the server already ended is simply over).
  virtual void begin() { throw DbError("this connection has no transactions"); }
  virtual void commit() { throw DbError("this connection has no transactions"); }
  virtual void rollback() noexcept {}
  // Whether the whole upgrade of a database on this server runs in one transaction:
  // only where every statement an upgrade sends (schema changes and scripts included)
  // rolls back with it, and holding the transaction that long blocks nobody.
  virtual bool upgradesAtomically() const { return false; }
};

// Held while an upgrade run works on a server; released when destroyed.
class UpgradeLock {
 public:
  virtual ~UpgradeLock() = default;
};

// Opens target connections from the strings BuildConnectionString makes.
class Connector {
 public:
  virtual ~Connector() = default;
  // Throws DbError when the connection cannot be opened.
  virtual std::unique_ptr<Database> open(const std::string& connectionString) = 0;
  // Keeps a second upgrade run off the same server while the result lives. Throws
  // DbError when another run holds the server; null where the server offers no lock.
  virtual std::unique_ptr<UpgradeLock> lockForUpgrade(const std::string& /*server*/) { return nullptr; }
};

// The databases of a server, as the picker lists them, read over a connection to
// "master".
std::vector<std::string> listDatabases(Database& master);

inline constexpr const char* kListDatabasesSql =
    "Select * From Master..SysDatabases where name not in('master','model','msdb','Northwind',"
    "'pubs','tempdb') order By Name";

}  // namespace halvor::update
