/*
 * Opens, recognises and creates the upgrade package database. The format is taken from the file's
 * first bytes, not its name, and selects SQLite or the ODBC Jet driver; new packages are always
 * SQLite, built from the schema text in one transaction.
 */
#include "update/engine/package.h"

#include <cstring>
#include <fstream>
#include <system_error>

#include "update/engine/connection.h"
#include "update/engine/odbc_db.h"
#include "update/engine/sqlite_db.h"

namespace halvor::update {

namespace fs = std::filesystem;

PackageFormat detectPackageFormat(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char header[32] = {};
  // A file shorter than 32 bytes, or one that cannot be opened, fails the read and is Unknown.
  if (!in.read(header, sizeof header)) return PackageFormat::Unknown;
  // Sixteen bytes include the text's terminating NUL; the Jet and ACE signatures sit 4 bytes into
  // the header.
  if (std::memcmp(header, "SQLite format 3", 16) == 0) return PackageFormat::Sqlite;
  if (std::memcmp(header + 4, "Standard Jet DB", 15) == 0 ||
      std::memcmp(header + 4, "Standard ACE DB", 15) == 0)
    return PackageFormat::Jet;
  return PackageFormat::Unknown;
}

std::unique_ptr<Database> openPackage(const fs::path& folder) {
  fs::path file = folder / kPackageFileName;
  std::error_code ec;
  // The error_code form keeps an unreadable path from throwing a filesystem error; it simply reads
  // as not found.
  if (!fs::is_regular_file(file, ec)) throw DbError("package database " + file.string() + " not found");
  switch (detectPackageFormat(file)) {
    case PackageFormat::Sqlite:
      return std::make_unique<SqliteDatabase>(file, SqliteConnection::Mode::ReadOnly);
    case PackageFormat::Jet:
      // The Jet password (kPackagePassword) is not needed: MDBTools reads the file directly.
      return std::make_unique<OdbcDatabase>(jetConnectionString(file), kLoginTimeoutSeconds,
                                            kCommandTimeoutSeconds);
    case PackageFormat::Unknown:
      break;
  }
  throw DbError(file.string() + " is neither a SQLite nor a Jet database");
}

const char* packageSchemaSql() {
  return "CREATE TABLE Sys_Version(Version TEXT, CltVer TEXT);"
         "CREATE TABLE Sys_Pre(Version TEXT, RunSql TEXT);"
         "CREATE TABLE Sys_Table(TableName TEXT, CreateSql TEXT, KeySql TEXT, SortId INTEGER);"
         "CREATE TABLE Sys_Field(TableName TEXT, FdName TEXT, FdType TEXT, FdLen TEXT, FdValue TEXT);"
         "CREATE TABLE Sys_View(ViewName TEXT, ViewSql TEXT, SortId INTEGER);"
         "CREATE TABLE Sys_Proc(ProcName TEXT, ProcSql TEXT);"
         "CREATE TABLE Sys_Report(Name TEXT, Format TEXT, Data BLOB);"
         "CREATE TABLE Sys_Action(PrId TEXT, AcId TEXT, Caption TEXT, Style TEXT, Icon TEXT,"
         " FuncKey TEXT, CaseKey TEXT, Version TEXT, AcPara TEXT);"
         "CREATE TABLE Sys_Navigate(NavigateNo TEXT, Caption TEXT, FuncKey TEXT, ImageIndex INTEGER,"
         " ShortKey TEXT, NvPara TEXT, Version TEXT);"
         "CREATE TABLE Sys_Del(DelId INTEGER, TbName TEXT, ChName TEXT, TbType TEXT, RunSql TEXT,"
         " Version TEXT);"
         "CREATE TABLE Sys_Control(ControlId INTEGER, Name TEXT, Mark TEXT, ValueType TEXT,"
         " UseValue TEXT, DefaultValue TEXT, Confine TEXT, OutLine TEXT, Version TEXT, Class TEXT);"
         "CREATE TABLE Sys_Bill(BillId INTEGER, Name TEXT, PreFix TEXT, Len INTEGER, Class TEXT,"
         " Type TEXT, Version TEXT);"
         "CREATE TABLE Sys_Other(Version TEXT, RunSql TEXT);";
}

void createEmptyPackage(const fs::path& folder, const std::string& version,
                        const std::string& clientVersion) {
  std::error_code ec;
  // The Files folder is made first and stays even if creating Data.Db fails below.
  fs::create_directories(folder / "Files", ec);
  if (ec) throw DbError("cannot create " + (folder / "Files").string() + ": " + ec.message());
  fs::path file = folder / kPackageFileName;
  if (fs::exists(file, ec)) throw DbError(file.string() + " already exists");
  try {
    SqliteDatabase db(file, SqliteConnection::Mode::Create);
    // The schema runs inside an open transaction; the version row and COMMIT follow, and any
    // failure removes the partly written file before rethrowing.
    db.executeRaw(std::string("BEGIN;") + packageSchemaSql());
    db.execute("INSERT INTO Sys_Version(Version,CltVer) VALUES (:Version,:CltVer)",
               {{"Version", version}, {"CltVer", clientVersion}});
    db.executeRaw("COMMIT");
  } catch (...) {
    fs::remove(file, ec);
    throw;
  }
}

}  // namespace halvor::update
