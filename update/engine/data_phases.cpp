/*
 * Copies the package's configuration tables into a target database in phases: reports, system
 * settings (actions, navigation, deletable items), the control centre, and bill numbers. Rows are
 * read whole from the package, then written through the TargetSession, either as parameterised
 * statements or as literal INSERT texts that valuesStatement builds one value per line. Each phase
 * announces itself through the session's observer. For whole-table replacements, the
 * TargetTransaction's commit is reached only after the last row is written.
 */
#include "update/engine/data_phases.h"

#include "update/engine/text.h"

namespace halvor::update {

// The value is trimmed before quoting, so surrounding blanks in stored text never reach the
// target.
std::string quotedValue(const Value& v) { return quoteLiteral(trimmed(v.asText())); }

// Emits a column's value as a bare SQL number. A blank value gives NULL; otherwise only an
// optional sign, digits and at most one point are allowed. Examples: "3" stays 3 and "-.5" passes,
// while "+" and "1.2.3" throw a DbError naming the column.
std::string unquotedValue(const Value& v, std::string_view column) {
  std::string t = trimmed(v.asText());
  if (t.empty()) return "NULL";
  size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  bool digits = false, point = false, ok = i < t.size();
  for (; i < t.size() && ok; ++i) {
    if (t[i] >= '0' && t[i] <= '9') digits = true;
    else if (t[i] == '.' && !point) point = true;
    else ok = false;
  }
  if (!ok || !digits)
    throw DbError("value '" + t + "' of column " + std::string(column) + " is not a number");
  return t;
}

// head ends with the opening parenthesis. Each value gets its own line ending in a comma, the last
// one ending in the closing parenthesis, and joinLines joins them; the statement log shows \r\n
// between them.
std::string valuesStatement(const std::string& head, const std::vector<std::string>& values) {
  std::vector<std::string> lines{head};
  for (size_t i = 0; i < values.size(); ++i) lines.push_back(values[i] + (i + 1 < values.size() ? "," : ")"));
  return joinLines(lines);
}

namespace {

// Quoted values of one row, in the order the columns are listed, matching the column list of each
// INSERT head.
std::vector<std::string> quotedColumns(const ResultSet& rs, size_t row,
                                       std::initializer_list<const char*> columns) {
  std::vector<std::string> out;
  for (const char* c : columns) out.push_back(quotedValue(rs.at(row, c)));
  return out;
}

}  // namespace

// Option 1 adds only reports whose trimmed name and format the target lacks. Option 2 first
// deletes every target report and so inserts all of them. Any other option skips the phase. The
// transaction's flag is true only for option 2.
void upgradeReports(Database& package, TargetSession& target, int reportOption) {
  if (reportOption != 1 && reportOption != 2) return;
  UpgradeObserver& observer = target.observer();
  observer.status("正在升级报表,请稍候...");
  TargetTransaction replace(target, reportOption == 2);
  if (reportOption == 2) target.execute("DELETE FROM Sys_Report");
  ResultSet reports = package.query("SELECT * FROM Sys_Report");
  for (size_t i = 0; i < reports.rows.size(); ++i) {
    const std::string name = trimmed(reports.at(i, "Name").asText());
    const std::string format = trimmed(reports.at(i, "Format").asText());
    observer.status("正在升级报表  [" + name + "]  请稍候...");
    ResultSet existing = target.query("SELECT ReportId,Name FROM Sys_Report WHERE Name=:Name AND Format=:Format",
                                      {{"Name", name}, {"Format", format}});
    // A match on both name and format leaves the existing report as it is.
    if (!existing.empty()) continue;
    // The new id comes from the procedure's AutoIncId output, seeded with 0. A null result is
    // inserted as NULL.
    Value id = target.call("Sp_Sys_GetAutoIncId", {{"TableName", "Sys_Report"}, {"AutoIncId", int64_t{0}}},
                           "AutoIncId");
    Bytes data = reports.at(i, "Data").asBytes();
    target.execute("INSERT INTO Sys_Report(ReportId,Name,Format,Data) VALUES (:ReportId,:Name,:Format,:Data)",
                   {{"ReportId", id.isNull() ? Value() : Value(id.asInteger())},
                    {"Name", name},
                    {"Format", format},
                    {"Data", std::move(data)}});
  }
  replace.commit();
}

// Each of the three tables is replaced whole, emptied and refilled, in its own transaction. A
// failure in one block therefore leaves the blocks before it committed.
void upgradeSystemSettings(Database& package, TargetSession& target) {
  UpgradeObserver& observer = target.observer();
  observer.status("正在升级系统设置,请稍候...");

  {
    TargetTransaction replace(target);
    target.execute("DELETE FROM Sys_Action");
    ResultSet actions = package.query("SELECT * FROM Sys_Action");
    for (size_t i = 0; i < actions.rows.size(); ++i)
      target.execute(valuesStatement(
          "INSERT INTO Sys_Action (PrId,AcId,Caption,Style,Icon,FuncKey,CaseKey,Version,AcPara) VALUES (",
          quotedColumns(actions, i,
                        {"PrId", "AcId", "Caption", "Style", "Icon", "FuncKey", "CaseKey", "Version", "AcPara"})));
    replace.commit();
  }

  observer.pump();
  {
    TargetTransaction replace(target);
    target.execute("DELETE FROM Sys_Navigate");
    ResultSet navigation = package.query("SELECT * FROM Sys_Navigate");
    for (size_t i = 0; i < navigation.rows.size(); ++i) {
      std::vector<std::string> values = quotedColumns(navigation, i, {"NavigateNo", "Caption", "FuncKey"});
      // ImageIndex is the only unquoted column here; a non-numeric value throws before this block
      // commits.
      values.push_back(unquotedValue(navigation.at(i, "ImageIndex"), "ImageIndex"));
      for (std::string& v : quotedColumns(navigation, i, {"ShortKey", "NvPara", "Version"})) values.push_back(v);
      target.execute(valuesStatement(
          "INSERT INTO Sys_Navigate (NavigateNo,Caption,FuncKey,ImageIndex,ShortKey,NvPara,Version) VALUES (",
          values));
    }
    replace.commit();
  }

  observer.pump();
  {
    TargetTransaction replace(target);
    target.execute("DELETE FROM Sys_Del");
    ResultSet deletable = package.query("SELECT * FROM Sys_Del");
    for (size_t i = 0; i < deletable.rows.size(); ++i) {
      std::vector<std::string> values{unquotedValue(deletable.at(i, "DelId"), "DelId")};
      for (std::string& v : quotedColumns(deletable, i, {"TbName", "ChName", "TbType"})) values.push_back(v);
      // RunSql is bound as the :sSql parameter instead of being written as a literal like the
      // other values.
      values.push_back(":sSql");
      values.push_back(quotedValue(deletable.at(i, "Version")));
      // The stored script carries 58 trailing blanks.
      std::string script = trimmed(deletable.at(i, "RunSql").asText()) + std::string(58, ' ');
      target.execute(
          valuesStatement("INSERT INTO Sys_Del (DelId,TbName,ChName,TbType,RunSql,Version) VALUES (", values),
          {{"sSql", script}});
    }
    replace.commit();
  }
}

// Rows are visited in ControlId order. A control whose trimmed name already exists is updated; any
// other is inserted with the package's ControlId. No transaction wraps this phase, so rows done
// before a failure stay.
void upgradeControlCentre(Database& package, TargetSession& target) {
  target.observer().status("正在升级控制中心,请稍候...");
  ResultSet controls = package.query("SELECT * FROM Sys_Control");
  for (size_t i : sortedRows(controls, "ControlId")) {
    ResultSet found = target.query("SELECT Name FROM Sys_Control WHERE Name=:Name",
                                   {{"Name", trimmed(controls.at(i, "Name").asText())}});
    if (!found.empty()) {
      // Addressed by the package's id; the user's ValueType, UseValue and DefaultValue stay.
      target.execute(
          "UPDATE Sys_Control SET Version=:Version,Class=:Class,Confine=:Confine,Mark=:Mark,OutLine=:OutLine WHERE "
          "ControlId=:ControlId",
          {{"Version", controls.at(i, "Version")},
           {"Class", controls.at(i, "Class")},
           {"Confine", controls.at(i, "Confine")},
           {"Mark", controls.at(i, "Mark")},
           {"OutLine", controls.at(i, "OutLine")},
           {"ControlId", controls.at(i, "ControlId")}});
    } else {
      std::vector<std::string> values{unquotedValue(controls.at(i, "ControlId"), "ControlId")};
      for (std::string& v : quotedColumns(controls, i,
                                          {"Name", "Mark", "ValueType", "UseValue", "DefaultValue", "Confine",
                                           "OutLine", "Version", "Class"}))
        values.push_back(v);
      target.execute(valuesStatement("INSERT INTO Sys_Control (ControlId,Name,Mark,ValueType,UseValue,DefaultValue,"
                                     "Confine,OutLine,Version,Class) VALUES (",
                                     values));
    }
  }
}

// Bills are visited in BillId order and matched by trimmed Name; an existing bill only gets the
// package's Version.
void upgradeNumberSettings(Database& package, TargetSession& target) {
  target.observer().status("正在升级单号设置,请稍候...");
  ResultSet bills = package.query("SELECT * FROM Sys_Bill");
  for (size_t i : sortedRows(bills, "BillId")) {
    ResultSet found = target.query("SELECT Name FROM Sys_Bill WHERE Name=:Name",
                                   {{"Name", trimmed(bills.at(i, "Name").asText())}});
    if (!found.empty()) {
      target.execute("UPDATE Sys_Bill SET Version=:Version WHERE BillId=:BillId",
                     {{"Version", bills.at(i, "Version")}, {"BillId", bills.at(i, "BillId")}});
      continue;
    }
    // A new bill takes the target's largest BillId plus one, not the package's id. With no bills,
    // IsNull gives 0, so the first new bill is 1.
    ResultSet max = target.query("SELECT IsNull(Max(BillId),0) AS Id FROM Sys_Bill");
    int64_t id = (max.empty() ? 0 : max.at(0, "Id").asInteger()) + 1;
    std::vector<std::string> lines{
        "INSERT INTO Sys_Bill (BillId,Name,PreFix,Len,Class,Type,Version,LastDate) VALUES (",
        std::to_string(id) + ","};
    // Len is quoted like the text columns, so a length of 4 is written as '4'.
    for (const char* c : {"Name", "PreFix", "Len", "Class", "Type", "Version"})
      lines.push_back(quotedValue(bills.at(i, c)) + ",");
    // LastDate is set by the server's GetDate() at insert time.
    lines.push_back("GetDate())");
    target.execute(joinLines(lines));
  }
}

}  // namespace halvor::update
