#include "update/engine/upgrader.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "update/engine/connection.h"
#include "update/engine/data_phases.h"
#include "update/engine/password.h"
#include "update/engine/text.h"

namespace halvor::update {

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

ResultSet TargetSession::query(const std::string& sql, const Params& params) {
  if (!plan_) {
    record(StatementRecord::Kind::Query, sql, params, true);
    return db_.query(sql, params);
  }
  // While planning, a probe may fail because an earlier statement that would create its
  // object was not sent; it then reads as empty.
  try {
    ResultSet rs = db_.query(sql, params);
    record(StatementRecord::Kind::Query, sql, params, true);
    return rs;
  } catch (const std::exception& e) {
    record(StatementRecord::Kind::Query, sql, params, true, std::string("failed, read as empty: ") + e.what());
    return {};
  }
}

void TargetSession::execute(const std::string& sql, const Params& params) {
  record(StatementRecord::Kind::Execute, sql, params, !plan_);
  if (!plan_) db_.execute(sql, params);
}

void TargetSession::executeRaw(const std::string& sql) {
  record(StatementRecord::Kind::Raw, sql, {}, !plan_);
  if (!plan_) db_.executeRaw(sql);
}

Value TargetSession::call(const std::string& procedure, const Params& params, const std::string& output) {
  record(StatementRecord::Kind::Call, procedure, params, !plan_);
  if (plan_) return Value(int64_t{0});
  return db_.callProcedure(procedure, params, output);
}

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
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return ec == std::errc() && ptr == t.data() + t.size();
  };
  bool numeric = true;
  std::vector<double> keys(rs.rows.size());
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

std::string text(const ResultSet& rs, size_t row, std::string_view column) {
  return rs.at(row, column).asText();
}

bool blank(const std::string& script) { return trimmed(script).empty(); }

}  // namespace

std::string Upgrader::UpdateData(const std::string& name, const UpgradeOptions& options) {
  return upgradeDatabase(name, options) == Outcome::Failed ? name : std::string();
}

Outcome Upgrader::upgradeDatabase(const std::string& name, const UpgradeOptions& options) {
  // 1. The package's versions; an error here reaches the caller.
  ResultSet version = package_.query("SELECT * FROM Sys_Version");
  if (version.empty()) throw DbError("the package's Sys_Version holds no row");
  const std::string packageVersion = trimmed(text(version, 0, "Version"));
  std::string clientVersion;
  if (version.column("CltVer") >= 0) clientVersion = trimmed(text(version, 0, "CltVer"));

  // 2. Connect.
  target_.reset();
  try {
    target_ = connector_.open(BuildConnectionString(options.server, options.user, options.password, name));
  } catch (const std::exception&) {
    observer_.warning(kMsgSorry + name + "连接错误,请检查！");
    return Outcome::Failed;
  }

  TargetSession target(*target_, observer_, name, options.plan);
  try {
    // 3. Only databases of the business application are upgraded.
    ResultSet shop = target.query(
        "SELECT Name FROM SYSOBJECTS WHERE XTYPE='U' AND Status>=0 AND Name='Sys_Shop' ");
    if (shop.empty()) {
      observer_.warning(kMsgSorry + name + "不是岚拓软件,请检查！");
      return Outcome::Failed;
    }

    // 4. Remember the connection.
    if (settings_ && !options.plan)
      saveConnection(*settings_, options.server, options.user, options.password);

    // 5. The version table.
    target.execute(joinLines(
        {"IF NOT EXISTS (SELECT Name FROM SYSOBJECTS WHERE XTYPE='U' AND Status>=0 AND Name='Sys_DataVer')",
         " CREATE TABLE Sys_DataVer(Version VARCHAR(20) NOT NULL,DbDate VARCHAR(50) NOT NULL,DbMemo "
         "VARCHAR(50) NOT NULL) ON [PRIMARY] "}));

    // 6. The current version, seeded when the table is empty.
    std::string currentVersion;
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
      observer_.warning(kMsgSorry + name + "已是最新版本,请检查！");
      return Outcome::Current;
    }

    runSteps(target, packageVersion, clientVersion, currentVersion, options);
  } catch (const std::exception& e) {
    observer_.warning("升级" + name + "遇到错误,错误信息如下：\r" + e.what());
    return Outcome::Failed;
  }
  observer_.pump();
  return Outcome::Upgraded;
}

void Upgrader::runSteps(TargetSession& target, const std::string& packageVersion,
                        const std::string& clientVersion, const std::string& currentVersion,
                        const UpgradeOptions& options) {
  // 8. Preparation scripts of the versions after the current one. An empty script
  // (a placeholder row) is nothing to send.
  observer_.status("正在预设数据库,请稍候...");
  ResultSet pre = package_.query("SELECT * FROM Sys_Pre WHERE Version>'" + escapeQuotes(currentVersion) + "'");
  for (size_t i = 0; i < pre.rows.size(); ++i) {
    std::string script = text(pre, i, "RunSql");
    if (!blank(script)) target.executeRaw(script);
  }

  // 9. Tables and columns.
  observer_.status("正在升级表结构,请稍候...");
  ResultSet tables = package_.query("SELECT * FROM Sys_Table");
  std::optional<ResultSet> fields;  // read once, at the first existing table
  for (size_t i : sortedRows(tables, "SortId")) {
    const std::string tableName = trimmed(text(tables, i, "TableName"));
    observer_.status("正在升级表  [" + tableName + "]  请稍候...");
    ResultSet exists = target.query("SELECT Name FROM SYSOBJECTS WHERE XTYPE='U' AND Status>=0 AND Name=:Name",
                                    {{"Name", tableName}});
    if (exists.empty()) {
      std::string create = text(tables, i, "CreateSql");
      std::string key = text(tables, i, "KeySql");
      if (!blank(create)) target.executeRaw(create);
      if (!blank(key)) target.executeRaw(key);
      continue;
    }
    if (!fields) fields = package_.query("SELECT * FROM Sys_Field");
    for (size_t f = 0; f < fields->rows.size(); ++f) {
      const std::string t = trimmed(text(*fields, f, "TableName"));
      if (!equalsNoCase(t, tableName)) continue;
      const std::string column = trimmed(text(*fields, f, "FdName"));
      ResultSet have = target.query(
          "select Name from syscolumns where id=object_Id('" + escapeQuotes(t) + "') and name=:FdName",
          {{"FdName", column}});
      if (!have.empty()) continue;
      std::vector<std::string> lines{"ALTER TABLE " + t + " ADD " + column};
      const std::string type = trimmed(text(*fields, f, "FdType"));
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
    if (upperAscii(view) == "VI_ISTO_STOCK") {
      // Altered in place, never dropped: only the first CREATE VIEW is rewritten.
      size_t at = upperAscii(body).find("CREATE VIEW");
      if (at != std::string::npos) body.replace(at, 11, "ALTER VIEW");
      target.executeRaw(body);
    } else {
      target.executeRaw(joinLines({"IF EXISTS(SELECT Name FROM SYSOBJECTS WHERE XTYPE='V' AND Status>=0 AND Name='" +
                                       escapeQuotes(view) + "')",
                                   "DROP VIEW " + view}));
      target.executeRaw(body);
    }
    target.execute("Sp_REFRESHVIEW :Name", {{"Name", view}});
  }

  // 11. Stored procedures.
  observer_.status("正在升级存储过程,请稍候...");
  ResultSet procedures = package_.query("SELECT * FROM Sys_Proc");
  for (size_t i = 0; i < procedures.rows.size(); ++i) {
    const std::string procedure = trimmed(text(procedures, i, "ProcName"));
    observer_.status("正在升级存储过程  [" + procedure + "]  请稍候...");
    target.executeRaw(joinLines({"IF EXISTS(SELECT Name FROM SYSOBJECTS WHERE XTYPE='P' AND Status>=0 AND Name='" +
                                     escapeQuotes(procedure) + "')",
                                 "DROP PROCEDURE " + procedure}));
    target.executeRaw(text(procedures, i, "ProcSql"));
  }

  // 12. System data.
  upgradeReports(package_, target, options.reportOption, programFolder_);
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
  try {
    target.execute("UPDATE Sys_DataVer SET CltVer='" + escapeQuotes(clientVersion) + "'");
  } catch (const std::exception&) {
  }
}

}  // namespace halvor::update
