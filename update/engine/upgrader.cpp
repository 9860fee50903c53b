/*
 * Upgrades one target database from a package database. TargetSession wraps the target connection
 * and reports every statement to the observer; in plan mode it sends only queries and records
 * executes, raw batches and calls as unsent. upgradeDatabase reads and checks the package,
 * connects, requires Sys_Shop, saves the connection settings, then inside one TargetTransaction
 * creates and seeds Sys_DataVer and calls runSteps only for a newer package. runSteps always runs
 * preparation scripts, tables and columns, views, procedures, the system-data phases, final
 * scripts, password migration and the version update, in that order. Errors after the package
 * checks come back as warnings and Outcome::Failed instead of exceptions.
 */
#include "update/engine/upgrader.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "update/engine/connection.h"
#include "update/engine/data_phases.h"
#include "update/engine/password.h"
#include "update/engine/text.h"

namespace halvor::update {

// Every record carries this session's database name; `sent` is false for statements that plan mode
// only recorded.
void TargetSession::record(StatementRecord::Kind kind, const std::string& sql, const Params& params,
                           bool sent, const std::string& note) {
  StatementRecord r;
  r.kind = kind;
  r.database = database_;
  r.sql = sql;
  r.params = params;
  r.sent = sent;
  r.note = note;
  observer_.statement(r);
}

// Queries reach the database even in plan mode, because later steps decide what to do from their
// answers. Outside plan mode the record comes first, so a query that throws is still reported.
ResultSet TargetSession::query(const std::string& sql, const Params& params) {
  if (!plan_) {
    record(StatementRecord::Kind::Query, sql, params, true);
    return db_.query(sql, params);
  }
  // While planning, a probe may fail because an earlier statement that would create its
  // object was not sent; it then reads as empty.
  try {
    // In plan mode the record is written after the outcome is known, so a failing probe is
    // reported once, with its note.
    ResultSet rs = db_.query(sql, params);
    record(StatementRecord::Kind::Query, sql, params, true);
    return rs;
  } catch (const std::exception& e) {
    record(StatementRecord::Kind::Query, sql, params, true, std::string("failed, read as empty: ") + e.what());
    return {};
  }
}

void TargetSession::execute(const std::string& sql, const Params& params) {
  // The record comes before the send, so the observer also sees a statement that then throws.
  record(StatementRecord::Kind::Execute, sql, params, !plan_);
  if (!plan_) db_.execute(sql, params);
}

void TargetSession::executeRaw(const std::string& sql) {
  record(StatementRecord::Kind::Raw, sql, {}, !plan_);
  if (!plan_) db_.executeRaw(sql);
}

bool TargetSession::begin() {
  // The result tells whether this call opened a transaction: plan mode opens none, and a second
  // begin does not open another.
  if (plan_ || inTransaction_) return false;
  db_.begin();
  inTransaction_ = true;
  return true;
}

void TargetSession::commit() {
  // If db_.commit throws, inTransaction_ stays true.
  db_.commit();
  inTransaction_ = false;
}

void TargetSession::rollback() noexcept {
  db_.rollback();
  inTransaction_ = false;
}

Value TargetSession::call(const std::string& procedure, const Params& params, const std::string& output) {
  record(StatementRecord::Kind::Call, procedure, params, !plan_);
  // In plan mode the procedure is not called and the integer 0 is returned.
  if (plan_) return Value(int64_t{0});
  return db_.callProcedure(procedure, params, output);
}

// Returns row indexes ordered by the key column. The order is numeric when every value reads as a
// number and textual (trimmed) otherwise. For "10","9","2" it gives 2, 9, 10; with one "x" among
// them, all compare as text, giving "10", "2", "9". Stable sorting keeps equal keys in package
// order. An empty result comes back without checking that the column exists.
std::vector<size_t> sortedRows(const ResultSet& rs, std::string_view key) {
  std::vector<size_t> order(rs.rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (rs.rows.empty()) return order;
  int column = rs.column(key);
  if (column < 0) throw DbError("column '" + std::string(key) + "' not found");
  auto number = [&](size_t row, double& out) {
    const Value& v = rs.rows[row][static_cast<size_t>(column)];
    if (v.isInteger()) return (out = static_cast<double>(v.integer())), true;
    if (v.isReal()) return (out = v.real()), true;
    std::string t = trimmed(v.asText());
    if (t.empty()) return false;
    // The whole trimmed text must be consumed, so "12abc" is not a number, and it makes the whole
    // column sort as text.
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return ec == std::errc() && ptr == t.data() + t.size();
  };
  bool numeric = true;
  std::vector<double> keys(rs.rows.size());
  // The loop stops at the first value that is not a number.
  for (size_t i = 0; i < rs.rows.size() && numeric; ++i) numeric = number(i, keys[i]);
  if (numeric) {
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  } else {
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return trimmed(rs.rows[a][static_cast<size_t>(column)].asText()) <
             trimmed(rs.rows[b][static_cast<size_t>(column)].asText());
    });
  }
  return order;
}

// Names are separated by commas and/or whitespace, and double-quoted names may hold spaces, commas
// and doubled quotes. Tracing `a, "b""c" d` gives a, b"c and d. Consecutive commas give an empty
// name between them, and a comma as the very last character adds a trailing empty name.
std::vector<std::string> splitDatabaseNames(std::string_view text) {
  std::vector<std::string> names;
  auto space = [&](size_t i) { return i < text.size() && text[i] != '\0' && static_cast<unsigned char>(text[i]) <= 32; };
  size_t p = 0;
  while (space(p)) ++p;
  while (p < text.size()) {
    std::string name;
    if (text[p] == '"') {
      ++p;
      while (p < text.size()) {
        if (text[p] == '"') {
          if (p + 1 < text.size() && text[p + 1] == '"') {
            name += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        name += text[p++];
      }
    } else {
      while (p < text.size() && static_cast<unsigned char>(text[p]) > 32 && text[p] != ',') name += text[p++];
    }
    names.push_back(name);
    while (space(p)) ++p;
    if (p < text.size() && text[p] == ',') {
      if (p + 1 == text.size()) names.emplace_back();
      do {
        ++p;
      } while (space(p));
    }
  }
  return names;
}

namespace {

const char* kMsgSorry = "对不起,数据库";
const char* kMsgNotSaved = "服务器连接设置未能保存到 HalvorPath.Ini,升级继续：";

// Lists the columns later steps read from each package table.
struct PackageTable {
  const char* name;
  std::vector<const char*> columns;
  // Columns whose values go into statements unquoted.
  std::vector<const char*> numbers;
};

// The static is built once, at the first call, and shared by every later caller.
const std::vector<PackageTable>& packageTables() {
  static const std::vector<PackageTable> tables{
      {"Sys_Version", {"Version"}, {}},
      {"Sys_Pre", {"Version", "RunSql"}, {}},
      {"Sys_Table", {"TableName", "CreateSql", "KeySql", "SortId"}, {}},
      {"Sys_Field", {"TableName", "FdName", "FdType", "FdLen", "FdValue"}, {}},
      {"Sys_View", {"ViewName", "ViewSql", "SortId"}, {}},
      {"Sys_Proc", {"ProcName", "ProcSql"}, {}},
      {"Sys_Report", {"Name", "Format", "Data"}, {}},
      {"Sys_Action", {"PrId", "AcId", "Caption", "Style", "Icon", "FuncKey", "CaseKey", "Version", "AcPara"}, {}},
      {"Sys_Navigate", {"NavigateNo", "Caption", "FuncKey", "ImageIndex", "ShortKey", "NvPara", "Version"},
       {"ImageIndex"}},
      {"Sys_Del", {"DelId", "TbName", "ChName", "TbType", "RunSql", "Version"}, {"DelId"}},
      {"Sys_Control",
       {"ControlId", "Name", "Mark", "ValueType", "UseValue", "DefaultValue", "Confine", "OutLine", "Version", "Class"},
       {"ControlId"}},
      {"Sys_Bill", {"BillId", "Name", "PreFix", "Len", "Class", "Type", "Version"}, {}},
      {"Sys_Other", {"Version", "RunSql"}, {}},
  };
  return tables;
}

std::string text(const ResultSet& rs, size_t row, std::string_view column) {
  return rs.at(row, column).asText();
}

bool blank(const std::string& script) { return trimmed(script).empty(); }

}  // namespace

// Every problem is collected, joined with "; " and thrown as one DbError. A table with a missing
// column skips its number checks. Sys_Report is checked only for report options 1 and 2, and
// reported row numbers count from 1.
void checkPackage(Database& package, int reportOption) {
  std::string problems;
  auto problem = [&](const std::string& text) { problems += (problems.empty() ? "" : "; ") + text; };
  for (const PackageTable& table : packageTables()) {
    if (std::string_view(table.name) == "Sys_Report" && reportOption != 1 && reportOption != 2) continue;
    ResultSet rs;
    try {
      rs = package.query(std::string("SELECT * FROM ") + table.name);
    } catch (const std::exception& e) {
      problem(std::string("table ") + table.name + " cannot be read (" + e.what() + ")");
      continue;
    }
    bool complete = true;
    for (const char* column : table.columns) {
      if (rs.column(column) < 0) {
        problem(std::string("table ") + table.name + " has no column " + column);
        complete = false;
      }
    }
    if (!complete) continue;
    for (const char* column : table.numbers) {
      for (size_t row = 0; row < rs.rows.size(); ++row) {
        try {
          unquotedValue(rs.at(row, column), column);
        } catch (const std::exception& e) {
          problem(std::string("table ") + table.name + ", row " + std::to_string(row + 1) + ": " + e.what());
        }
      }
    }
  }
  if (!problems.empty()) throw DbError("the package cannot serve this upgrade: " + problems);
}

std::string Upgrader::UpdateData(const std::string& name, const UpgradeOptions& options) {
  // Only a failed upgrade returns the name; an upgraded or already current database gives an empty
  // string.
  return upgradeDatabase(name, options) == Outcome::Failed ? name : std::string();
}

Outcome Upgrader::upgradeDatabase(const std::string& name, const UpgradeOptions& options) {
  // 1. The package's versions; an error here reaches the caller.
  ResultSet version = package_.query("SELECT * FROM Sys_Version");
  // Only the first row's Version and CltVer are read; CltVer is optional.
  if (version.empty()) throw DbError("the package's Sys_Version holds no row");
  const std::string packageVersion = trimmed(text(version, 0, "Version"));
  if (packageVersion.empty()) throw DbError("the package's Sys_Version names no version");
  std::string clientVersion;
  if (version.column("CltVer") >= 0) clientVersion = trimmed(text(version, 0, "CltVer"));
  // A package that lacks what a later step reads fails here, not half way through.
  checkPackage(package_, options.reportOption);

  // 2. Connect.
  target_.reset();
  try {
    // Any error while opening becomes a warning and Failed, not an exception.
    target_ = connector_.open(BuildConnectionString(options.server, options.user, options.password, name));
  } catch (const std::exception&) {
    observer_.warning(kMsgSorry + name + "连接错误,请检查！");
    return Outcome::Failed;
  }

  // The session uses *target_, which stays open for the rest of this call.
  TargetSession target(*target_, observer_, name, options.plan);
  try {
    // 3. Only databases of the business application are upgraded.
    ResultSet shop = target.query(
        "SELECT Name FROM SYSOBJECTS WHERE XTYPE='U' AND Status>=0 AND Name='Sys_Shop' ");
    // In plan mode this probe is still sent, so planning also stops at a database without
    // Sys_Shop.
    if (shop.empty()) {
      observer_.warning(kMsgSorry + name + "不是岚拓软件,请检查！");
      return Outcome::Failed;
    }

    // 4. Remember the connection. A connection that the settings file cannot hold (a
    // name outside its code page, a line break) does not keep the database old.
    if (settings_ && !options.plan) {
      // Saving is skipped in plan mode and without settings; a failure only warns.
      try {
        saveConnection(*settings_, options.server, options.user, options.password);
      } catch (const std::exception& e) {
        observer_.warning(kMsgNotSaved + std::string(e.what()));
      }
    }

    // Everything from here on is one transaction where the server allows it: a failure
    // then leaves the database exactly as it was.
    TargetTransaction whole(target, target.upgradesAtomically());

    // 5. The version table.
    target.execute(joinLines(
        {"IF NOT EXISTS (SELECT Name FROM SYSOBJECTS WHERE XTYPE='U' AND Status>=0 AND Name='Sys_DataVer')",
         " CREATE TABLE Sys_DataVer(Version VARCHAR(20) NOT NULL,DbDate VARCHAR(50) NOT NULL,DbMemo "
         "VARCHAR(50) NOT NULL) ON [PRIMARY] "}));

    // 6. The current version, seeded when the table is empty.
    std::string currentVersion;
    // Only the first row's version counts.
    ResultSet current = target.query("SELECT * FROM Sys_DataVer ");
    if (!current.empty()) {
      currentVersion = trimmed(text(current, 0, "Version"));
    } else {
      target.execute(" Insert Into Sys_DataVer(Version,DbDate,DbMemo) Values (:Version,:DbDate,:DbMemo)",
                     {{"Version", kSeedVersion}, {"DbDate", DateTime::now()}, {"DbMemo", kSeedMemo}});
      currentVersion = kSeedVersion;
    }

    // 7. Only a newer package upgrades (versions compare byte by byte).
    if (!(packageVersion > currentVersion)) {
      // The comparison is byte-wise, so package "2.10" is not newer than current "2.9" ('1' < '9')
      // and this branch is taken.
      whole.commit();  // the version table and its seed row stay
      observer_.warning(kMsgSorry + name + "已是最新版本,请检查！");
      return Outcome::Current;
    }

    // runSteps gets the version read before the upgrade, so the Sys_Pre and Sys_Other filters see
    // the old version.
    runSteps(target, packageVersion, clientVersion, currentVersion, options);
    whole.commit();
  } catch (const std::exception& e) {
    // The exception leaves the try before whole.commit, so the transaction is never committed
    // here.
    observer_.warning("升级" + name + "遇到错误,错误信息如下：\r" + e.what());
    return Outcome::Failed;
  }
  // The observer is pumped only after a successful upgrade.
  observer_.pump();
  return Outcome::Upgraded;
}

void Upgrader::runSteps(TargetSession& target, const std::string& packageVersion,
                        const std::string& clientVersion, const std::string& currentVersion,
                        const UpgradeOptions& options) {
  // 8. Preparation scripts of the versions after the current one. An empty script
  // (a placeholder row) is nothing to send.
  observer_.status("正在预设数据库,请稍候...");
  // The version filter is a string comparison made by the package database; scripts run in the
  // order it returns them.
  ResultSet pre = package_.query("SELECT * FROM Sys_Pre WHERE Version>'" + escapeQuotes(currentVersion) + "'");
  for (size_t i = 0; i < pre.rows.size(); ++i) {
    std::string script = text(pre, i, "RunSql");
    if (!blank(script)) target.executeRaw(script);
  }

  // 9. Tables and columns.
  observer_.status("正在升级表结构,请稍候...");
  ResultSet tables = package_.query("SELECT * FROM Sys_Table");
  std::optional<ResultSet> fields;  // read once, at the first existing table
  // Tables go in SortId order (see sortedRows).
  for (size_t i : sortedRows(tables, "SortId")) {
    const std::string tableName = trimmed(text(tables, i, "TableName"));
    observer_.status("正在升级表  [" + tableName + "]  请稍候...");
    ResultSet exists = target.query("SELECT Name FROM SYSOBJECTS WHERE XTYPE='U' AND Status>=0 AND Name=:Name",
                                    {{"Name", tableName}});
    // A table that does not exist yet is only created and keyed, and its Sys_Field rows are not
    // checked.
    if (exists.empty()) {
      std::string create = text(tables, i, "CreateSql");
      std::string key = text(tables, i, "KeySql");
      if (!blank(create)) target.executeRaw(create);
      if (!blank(key)) target.executeRaw(key);
      continue;
    }
    // Sys_Field is loaded once, and only when some listed table already exists.
    if (!fields) fields = package_.query("SELECT * FROM Sys_Field");
    for (size_t f = 0; f < fields->rows.size(); ++f) {
      const std::string t = trimmed(text(*fields, f, "TableName"));
      // Table names match without regard to ASCII case; every field row is scanned for each
      // existing table.
      if (!equalsNoCase(t, tableName)) continue;
      const std::string column = trimmed(text(*fields, f, "FdName"));
      // The table name goes in as a quoted literal, while the column name is bound as a parameter.
      ResultSet have = target.query(
          "select Name from syscolumns where id=object_Id('" + escapeQuotes(t) + "') and name=:FdName",
          {{"FdName", column}});
      if (!have.empty()) continue;
      std::vector<std::string> lines{"ALTER TABLE " + t + " ADD " + column};
      const std::string type = trimmed(text(*fields, f, "FdType"));
      // Types outside these two groups add no type line. For FdType varchar, FdLen 20 and FdValue
      // 0 on table T and column C the statement is "ALTER TABLE T ADD C", " varchar(20)", "
      // CONSTRAINT DF_T_C DEFAULT 0 WITH VALUES", joined by CR LF; FdValue goes in as written.
      if (type == "int" || type == "bit" || type == "money" || type == "datetime" || type == "text" ||
          type == "image")
        lines.push_back(" " + type);
      else if (type == "varchar" || type == "char")
        lines.push_back(" " + type + "(" + trimmed(text(*fields, f, "FdLen")) + ")");
      const std::string value = trimmed(text(*fields, f, "FdValue"));
      if (!value.empty())
        lines.push_back(" CONSTRAINT DF_" + t + "_" + column + " DEFAULT " + value + " WITH VALUES");
      target.execute(joinLines(lines));
    }
  }

  // 10. Views.
  observer_.status("正在升级视图,请稍候...");
  ResultSet views = package_.query("SELECT * FROM Sys_View");
  for (size_t i : sortedRows(views, "SortId")) {
    const std::string view = trimmed(text(views, i, "ViewName"));
    observer_.status("正在升级视图  [" + view + "]  请稍候...");
    std::string body = text(views, i, "ViewSql");
    // The view name is compared in upper case, so any spelling of VI_ISTO_STOCK takes this branch.
    if (upperAscii(view) == "VI_ISTO_STOCK") {
      // Altered in place, never dropped: only the first CREATE VIEW is rewritten.
      size_t at = upperAscii(body).find("CREATE VIEW");
      // upperAscii keeps the length, so the position found in the upper-case copy is valid in
      // body, and 11 is the length of "CREATE VIEW".
      if (at != std::string::npos) body.replace(at, 11, "ALTER VIEW");
      target.executeRaw(body);
    } else {
      // Every other view is dropped if present and then created from its script.
      target.executeRaw(joinLines({"IF EXISTS(SELECT Name FROM SYSOBJECTS WHERE XTYPE='V' AND Status>=0 AND Name='" +
                                       escapeQuotes(view) + "')",
                                   "DROP VIEW " + view}));
      target.executeRaw(body);
    }
    // Each view, altered or recreated, is refreshed right after its script.
    target.execute("Sp_REFRESHVIEW :Name", {{"Name", view}});
  }

  // 11. Stored procedures.
  observer_.status("正在升级存储过程,请稍候...");
  ResultSet procedures = package_.query("SELECT * FROM Sys_Proc");
  // Procedures run in the order the package returns them, each one dropped if present and then
  // recreated.
  for (size_t i = 0; i < procedures.rows.size(); ++i) {
    const std::string procedure = trimmed(text(procedures, i, "ProcName"));
    observer_.status("正在升级存储过程  [" + procedure + "]  请稍候...");
    target.executeRaw(joinLines({"IF EXISTS(SELECT Name FROM SYSOBJECTS WHERE XTYPE='P' AND Status>=0 AND Name='" +
                                     escapeQuotes(procedure) + "')",
                                 "DROP PROCEDURE " + procedure}));
    target.executeRaw(text(procedures, i, "ProcSql"));
  }

  // 12. System data.
  upgradeReports(package_, target, options.reportOption);
  // These phases run after the schema steps and write through the same session, so plan mode and
  // the transaction apply to them too.
  upgradeSystemSettings(package_, target);
  upgradeControlCentre(package_, target);
  upgradeNumberSettings(package_, target);

  // 13. Final scripts, filtered by the version read before the upgrade.
  observer_.status("正在执行最后的设置,请稍候...");
  ResultSet other = package_.query("SELECT * FROM Sys_Other WHERE Version>'" + escapeQuotes(currentVersion) + "'");
  for (size_t i = 0; i < other.rows.size(); ++i) {
    std::string script = text(other, i, "RunSql");
    if (!blank(script)) target.executeRaw(script);
  }

  // 14. Passwords.
  migrateUserPasswords(target);

  // 15. The new version; a target without CltVer keeps no client version.
  target.execute("UPDATE Sys_DataVer SET Version='" + escapeQuotes(packageVersion) + "'");
  // Only DbError is swallowed; any other exception still reaches upgradeDatabase's handler.
  try {
    target.execute("UPDATE Sys_DataVer SET CltVer='" + escapeQuotes(clientVersion) + "'");
  } catch (const DbError&) {
  }
}

}  // namespace halvor::update
