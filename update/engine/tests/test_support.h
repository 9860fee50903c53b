// Helpers shared by the upgrade tool's tests: temporary folders, SQLite fixtures and an
// observer that records what the engine reports.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "update/engine/sqlite_db.h"
#include "update/engine/upgrader.h"

namespace halvor::update::testing {

// Shared test helpers. TempDir gives a test its own folder under the system temp directory and
// removes it, with everything in it, on destruction. sqlite, sqliteQuery, readFile and writeFile
// reach files directly rather than through the engine under test. RecordingObserver keeps every
// status, warning and statement the engine reports so tests can check them afterwards.
// kTargetSchema holds the CREATE TABLE statements for a target database's system tables.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("halvor-update-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Runs SQLite statements on a file, creating it when missing.
inline void sqlite(const std::filesystem::path& file, const std::string& sql) {
  SqliteDatabase db(file, SqliteConnection::Mode::Create);
  // Callers pass several semicolon-separated statements in one string.
  db.connection().run(sql, {}, true, nullptr);
}

inline ResultSet sqliteQuery(const std::filesystem::path& file, const std::string& sql) {
  // Opened read-only, unlike sqlite above, which creates the file when it is missing.
  SqliteDatabase db(file, SqliteConnection::Mode::ReadOnly);
  return db.query(sql);
}

inline std::string readFile(const std::filesystem::path& file) {
  // Binary mode keeps CRLF line ends and GBK bytes exactly, and tests compare them byte for byte.
  // A missing file reads as an empty string.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::filesystem::path& file, const std::string& data) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << data;
}

class RecordingObserver : public UpgradeObserver {
 public:
  void status(const std::string& text) override { statuses.push_back(text); }
  void warning(const std::string& text) override { warnings.push_back(text); }
  void statement(const StatementRecord& r) override { statements.push_back(r); }
  // The texts of the statements of one kind (all kinds when none given).
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& s : statements) out.push_back(s.sql);
    return out;
  }
  // True only when a statement with exactly this text was actually sent. Statements that were
  // recorded but not sent do not count.
  bool sent(const std::string& sql) const {
    for (const auto& s : statements)
      if (s.sql == sql && s.sent) return true;
    return false;
  }
  std::vector<std::string> statuses;
  std::vector<std::string> warnings;
  std::vector<StatementRecord> statements;
};

// The tables of a database of the business application that the engine writes.
inline const char* kTargetSchema =
    "CREATE TABLE Sys_Shop(ShopId INTEGER, Name TEXT);"
    "CREATE TABLE Sys_Report(ReportId INTEGER, Name TEXT, Format TEXT, Data BLOB);"
    "CREATE TABLE Sys_Action(PrId,AcId,Caption,Style,Icon,FuncKey,CaseKey,Version,AcPara);"
    "CREATE TABLE Sys_Navigate(NavigateNo,Caption,FuncKey,ImageIndex,ShortKey,NvPara,Version);"
    "CREATE TABLE Sys_Del(DelId,TbName,ChName,TbType,RunSql,Version);"
    "CREATE TABLE Sys_Control(ControlId,Name,Mark,ValueType,UseValue,DefaultValue,Confine,OutLine,Version,Class);"
    "CREATE TABLE Sys_Bill(BillId,Name,PreFix,Len,Class,Type,Version,LastDate);"
    "CREATE TABLE Sys_User(UserId,PassWord,ApiPass);";

}  // namespace halvor::update::testing
