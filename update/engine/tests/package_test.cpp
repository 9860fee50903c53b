// Package databases: the SQLite form made by `package init`, and Jet files read through
// MDBTools.
#include <gtest/gtest.h>

#include "update/engine/connection.h"
#include "update/engine/odbc_db.h"
#include "update/engine/package.h"
#include "update/engine/upgrader.h"
#include "update/engine/tests/test_support.h"

// The MDBTools driver leaks a few glib allocations per opened file (inside the driver,
// unloaded by the time LeakSanitizer looks); they are not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }

namespace halvor::update {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Checks how packages are opened and read. createEmptyPackage makes a SQLite package that has
// every system table and a single version row, and openPackage opens it read-only. A folder with
// no package file, or with a file too short to recognise, is refused. The Jet sample files under
// kJet are detected and queried through MDBTools. sortedRows is tested on its own for how it
// orders rows and how it breaks ties.
const fs::path kJet = fs::path(TAMSEK_DATA_DIR) / "jet";

TEST(Package, EmptyPackageHasEveryTableAndOneVersionRow) {
  TempDir dir;
  createEmptyPackage(dir / "pkg", "09.01.05.0001", "2.0");
  EXPECT_TRUE(fs::is_directory(dir / "pkg" / "Files"));
  EXPECT_EQ(detectPackageFormat(dir / "pkg" / kPackageFileName), PackageFormat::Sqlite);
  auto db = openPackage(dir / "pkg");
  for (const char* table : {"Sys_Version", "Sys_Pre", "Sys_Table", "Sys_Field", "Sys_View", "Sys_Proc", "Sys_Report",
                            "Sys_Action", "Sys_Navigate", "Sys_Del", "Sys_Control", "Sys_Bill", "Sys_Other"})
    EXPECT_NO_THROW(db->query(std::string("SELECT * FROM ") + table)) << table;
  ResultSet v = db->query("SELECT * FROM Sys_Version");
  ASSERT_EQ(v.rows.size(), 1u);
  EXPECT_EQ(v.at(0, "Version").asText(), "09.01.05.0001");
  EXPECT_EQ(v.at(0, "CltVer").asText(), "2.0");
  EXPECT_THROW(createEmptyPackage(dir / "pkg", "x", ""), DbError);  // never replaced
  EXPECT_THROW(db->executeRaw("DELETE FROM Sys_Version"), DbError);  // opened read-only
}

TEST(Package, MissingOrUnknownFilesAreRefused) {
  TempDir dir;
  EXPECT_THROW(openPackage(dir.path()), DbError);
  testing::writeFile(dir / kPackageFileName, "short");
  EXPECT_EQ(detectPackageFormat(dir / kPackageFileName), PackageFormat::Unknown);
  EXPECT_THROW(openPackage(dir.path()), DbError);
}

TEST(Package, JetFilesAreDetectedAndReadThroughMdbTools) {
  // These are one Jet 4 file without a password and two with one. Each is copied in under
  // kPackageFileName because openPackage takes a folder, not a file.
  for (const char* file : {"jet4-no-password.mdb", "jet4-password-v2000.mdb", "jet4-password-v2003.mdb"}) {
    SCOPED_TRACE(file);
    ASSERT_EQ(detectPackageFormat(kJet / file), PackageFormat::Jet);
    TempDir dir;
    fs::copy_file(kJet / file, dir / kPackageFileName);
    auto db = openPackage(dir.path());
    ResultSet all = db->query("SELECT * FROM Table1");
    ASSERT_EQ(all.rows.size(), 3u);
    // No ORDER BY in MDBTools' SQL: the engine sorts in code.
    std::vector<std::string> data;
    for (size_t i : sortedRows(all, "ID")) data.push_back(all.at(i, "Data").asText());
    EXPECT_EQ(data, (std::vector<std::string>{"One", "Two", "Three"}));
    // Row 0 is whichever row MDBTools returned first, so this only shows that IDs come back typed
    // as integers rather than text.
    EXPECT_TRUE(all.at(0, "ID").isInteger());
    // The comparison is on text: Data>'One' keeps "Two" and "Three", since 'T' sorts after 'O'.
    EXPECT_EQ(db->query("SELECT * FROM Table1 WHERE Data>'One'").rows.size(), 2u);
    // A Jet file lacks the package system tables, so this query fails instead of returning no
    // rows.
    EXPECT_THROW(db->query("SELECT * FROM Sys_Version"), DbError);
  }
}

TEST(Package, SortedRowsKeepStoredOrderForTies) {
  ResultSet rs;
  rs.columns = {"SortId", "Name"};
  rs.rows = {{Value(" 10"), Value("a")}, {Value(int64_t{2}), Value("b")}, {Value("2"), Value("c")}, {Value(1.5), Value("d")}};
  // The column is asked for as "sortid", so the name lookup ignores case. Order traced: 1.5 (row
  // 3) comes first. The integer 2 (row 1) and the text "2" (row 2) tie and keep their stored
  // order. " 10" (row 0) comes last, so text is compared as a number despite its leading blank.
  std::vector<size_t> order = sortedRows(rs, "sortid");
  EXPECT_EQ(order, (std::vector<size_t>{3, 1, 2, 0}));
  EXPECT_THROW(sortedRows(rs, "Missing"), DbError);
}

}  // namespace
}  // namespace halvor::update
