// The embedded server: the statement forms it accepts and the catalogue it offers.
#include <gtest/gtest.h>

#include "update/engine/connection.h"
#include "update/engine/embedded.h"
#include "update/engine/servers.h"
#include "update/engine/tests/test_support.h"

namespace halvor::update {
namespace {

using testing::TempDir;

class Embedded : public ::testing::Test {
 protected:
  // Each test gets a fresh folder whose Halvor.db holds a two-row Sys_Shop and a view on it; the
  // database named "Halvor" is opened from that folder.
  void SetUp() override {
    testing::sqlite(dir / "Halvor.db", "CREATE TABLE Sys_Shop(ShopId INTEGER, Name TEXT);"
                                       "INSERT INTO Sys_Shop VALUES (1,'a'),(2,'b');"
                                       "CREATE VIEW VI_Shop AS SELECT ShopId FROM Sys_Shop;");
    db = std::make_unique<EmbeddedDatabase>(dir.path(), "Halvor");
  }
  // Counts rows only, so a test can check whether a catalogue query finds an object without
  // reading values.
  size_t count(const std::string& sql, const Params& p = {}) { return db->query(sql, p).rows.size(); }
  TempDir dir;
  std::unique_ptr<EmbeddedDatabase> db;
};

// SYSOBJECTS answers by XTYPE ("U" tables, "V" views, "P" procedures), and names match regardless
// of letter case, both as literals and as bound values: "SYS_SHOP" finds Sys_Shop and "sp_x" finds
// Sp_X.
TEST_F(Embedded, SysObjectsListsTablesViewsAndProceduresIgnoringCase) {
  EXPECT_EQ(count("SELECT Name FROM SYSOBJECTS WHERE XTYPE='U' AND Status>=0 AND Name='Sys_Shop' "), 1u);
  EXPECT_EQ(count("SELECT Name FROM SYSOBJECTS WHERE XTYPE='U' AND Status>=0 AND Name=:Name", {{"Name", "SYS_SHOP"}}),
            1u);
  EXPECT_EQ(count("SELECT Name FROM SYSOBJECTS WHERE XTYPE='V' AND Name='VI_Shop'"), 1u);
  EXPECT_EQ(count("SELECT Name FROM SYSOBJECTS WHERE XTYPE='U' AND Name='VI_Shop'"), 0u);
  db->executeRaw("CREATE PROCEDURE Sp_X AS\r\nSELECT 1; SELECT 2");
  EXPECT_EQ(count("SELECT Name FROM SYSOBJECTS WHERE XTYPE='P' AND Status>=0 AND Name='sp_x'"), 1u);
  // The stand-in's own tables stay out of the catalogue.
  EXPECT_EQ(count("SELECT Name FROM SYSOBJECTS WHERE Name LIKE 'halvor%'"), 0u);
}

// object_Id of an unknown table gives no rows rather than an error, and column names match
// regardless of case, so "shopid" finds ShopId.
TEST_F(Embedded, SysColumnsWithObjectId) {
  const std::string q = "select Name from syscolumns where id=object_Id('Sys_Shop') and name=:FdName";
  EXPECT_EQ(count(q, {{"FdName", "Name"}}), 1u);
  EXPECT_EQ(count(q, {{"FdName", "shopid"}}), 1u);
  EXPECT_EQ(count(q, {{"FdName", "Missing"}}), 0u);
  EXPECT_EQ(count("select Name from syscolumns where id=object_Id('NoTable') and name='Name'"), 0u);
}

TEST_F(Embedded, IfExistsRunsItsOneStatementOnlyWhenTheConditionHolds) {
  // The condition queries SYSOBJECTS, and the body carries the server's ON [PRIMARY] clause, which
  // must be accepted.
  const std::string create = "IF NOT EXISTS (SELECT Name FROM SYSOBJECTS WHERE XTYPE='U' AND Status>=0 AND "
                             "Name='Sys_DataVer')\r\n CREATE TABLE Sys_DataVer(Version VARCHAR(20) NOT NULL) ON [PRIMARY] ";
  db->execute(create, {});
  db->execute("INSERT INTO Sys_DataVer VALUES ('x')", {});
  db->execute(create, {});  // exists now: nothing happens, the row stays
  // One row proves the second CREATE was skipped, not run and failed silently.
  EXPECT_EQ(count("SELECT * FROM Sys_DataVer"), 1u);
  db->executeRaw("IF EXISTS(SELECT Name FROM SYSOBJECTS WHERE XTYPE='V' AND Status>=0 AND Name='VI_Shop')\r\n"
                 "DROP VIEW VI_Shop");
  EXPECT_EQ(count("SELECT Name FROM SYSOBJECTS WHERE XTYPE='V'"), 0u);
  db->executeRaw("IF EXISTS(SELECT Name FROM SYSOBJECTS WHERE XTYPE='V' AND Status>=0 AND Name='VI_Shop')\r\n"
                 "DROP VIEW VI_Shop");  // gone: skipped, no error
  // Only the EXISTS form is a valid condition; other IF texts are refused.
  EXPECT_THROW(db->executeRaw("IF 1=1 SELECT 1"), DbError);
}

TEST_F(Embedded, AlterTableAddForms) {
  db->execute("ALTER TABLE Sys_Shop ADD Memo\r\n varchar(50)\r\n CONSTRAINT DF_Sys_Shop_Memo DEFAULT 'it''s' WITH VALUES",
              {});
  db->execute("ALTER TABLE Sys_Shop ADD Level\r\n int", {});
  db->execute("ALTER TABLE Sys_Shop ADD Stamp\r\n datetime\r\n CONSTRAINT DF_Sys_Shop_Stamp DEFAULT GetDate() WITH VALUES",
              {});
  ResultSet rs = db->query("SELECT Memo, Level, Stamp FROM Sys_Shop ORDER BY ShopId");
  ASSERT_EQ(rs.rows.size(), 2u);
  EXPECT_EQ(rs.rows[0][0].asText(), "it's");  // existing rows receive the default
  // A column added without a default leaves existing rows NULL.
  EXPECT_TRUE(rs.rows[0][1].isNull());
  // Only the length is checked, because the value depends on the clock.
  EXPECT_EQ(rs.rows[1][2].asText().size(), 23u);  // GetDate() text
  // A column without a type, or with an empty length, is refused as the server would.
  EXPECT_THROW(db->execute("ALTER TABLE Sys_Shop ADD Bad", {}), DbError);
  EXPECT_THROW(db->execute("ALTER TABLE Sys_Shop ADD Bad\r\n CONSTRAINT DF_X DEFAULT 0 WITH VALUES", {}), DbError);
  EXPECT_THROW(db->execute("ALTER TABLE Sys_Shop ADD Bad\r\n varchar()", {}), DbError);
  EXPECT_THROW(db->execute("ALTER TABLE Sys_Shop ADD Memo\r\n int", {}), DbError);  // duplicate
}

TEST_F(Embedded, AlterViewReplacesTheViewAndFailsForAMissingOne) {
  // The literal 'CREATE VIEW' in the body must not be taken as a second statement form.
  db->executeRaw("ALTER VIEW VI_Shop AS SELECT ShopId, Name, 'CREATE VIEW' AS Note FROM Sys_Shop");
  ResultSet rs = db->query("SELECT Note FROM VI_Shop");
  ASSERT_EQ(rs.rows.size(), 2u);
  EXPECT_EQ(rs.rows[0][0].asText(), "CREATE VIEW");
  // ALTER VIEW only replaces a view that exists; it never creates one.
  EXPECT_THROW(db->executeRaw("ALTER VIEW VI_None AS SELECT 1"), DbError);
  // A failing body leaves the old view in place.
  EXPECT_THROW(db->executeRaw("ALTER VIEW VI_Shop AS SELECT Missing FROM Sys_Shop"), DbError);
  EXPECT_EQ(count("SELECT Note FROM VI_Shop"), 2u);
  // CREATE VIEW is checked at once, like ALTER VIEW, and a broken view is not kept.
  EXPECT_THROW(db->executeRaw("CREATE VIEW VI_Bad AS SELECT Missing FROM Nowhere"), DbError);
  // The refused view is looked up in SYSOBJECTS to prove nothing was left behind.
  EXPECT_EQ(count("SELECT Name FROM SYSOBJECTS WHERE Name='VI_Bad'"), 0u);
}

TEST_F(Embedded, ProceduresAreKeptAsTextAndRefreshViewChecksTheView) {
  db->executeRaw("CREATE PROC Sp_A AS SELECT 1");
  // A second CREATE of an existing procedure name throws, whether written PROC or PROCEDURE.
  EXPECT_THROW(db->executeRaw("CREATE PROCEDURE Sp_A AS SELECT 2"), DbError);
  db->executeRaw("IF EXISTS(SELECT Name FROM SYSOBJECTS WHERE XTYPE='P' AND Status>=0 AND Name='Sp_A')\r\n"
                 "DROP PROCEDURE Sp_A");
  EXPECT_EQ(count("SELECT Name FROM SYSOBJECTS WHERE XTYPE='P'"), 0u);
  // Dropping a procedure that no longer exists throws, unlike the guarded drop above.
  EXPECT_THROW(db->executeRaw("DROP PROCEDURE Sp_A"), DbError);

  db->execute("Sp_REFRESHVIEW :Name", {{"Name", "VI_Shop"}});
  // Refreshing checks that the view exists and throws otherwise.
  EXPECT_THROW(db->execute("Sp_REFRESHVIEW :Name", {{"Name", "VI_None"}}), DbError);
  EXPECT_THROW(db->executeRaw("Sp_REFRESHVIEW :Name"), DbError);  // raw text has no parameters
}

TEST_F(Embedded, GetAutoIncIdHandsOutFreshIdsAboveTheTable) {
  testing::sqlite(dir / "Halvor.db", "CREATE TABLE Sys_Report(ReportId INTEGER, Name TEXT);"
                                     "INSERT INTO Sys_Report VALUES (7,'x');");
  Params p{{"TableName", "Sys_Report"}, {"AutoIncId", int64_t{0}}};
  // Sys_Report holds only id 7, so the first call gives 8 and the next 9.
  EXPECT_EQ(db->callProcedure("Sp_Sys_GetAutoIncId", p, "AutoIncId").asInteger(), 8);
  EXPECT_EQ(db->callProcedure("Sp_Sys_GetAutoIncId", p, "AutoIncId").asInteger(), 9);
  db->execute("DELETE FROM Sys_Report", {});
  // Deleting all rows does not lower the next value, so 10 follows 9.
  EXPECT_EQ(db->callProcedure("Sp_Sys_GetAutoIncId", p, "AutoIncId").asInteger(), 10);  // never reused
  // Any procedure name other than Sp_Sys_GetAutoIncId is refused.
  EXPECT_THROW(db->callProcedure("Sp_Other", p, "AutoIncId"), DbError);
}

TEST_F(Embedded, FunctionsAndRawTexts) {
  // IsNull, LTRIM and RTRIM are accepted in queries; Max(ShopId) over the two fixture rows gives
  // 2.
  EXPECT_EQ(db->query("SELECT IsNull(Max(ShopId),0) AS Id FROM Sys_Shop").at(0, "Id").asInteger(), 2);
  EXPECT_EQ(db->query("SELECT ISNULL(NULL,'z') AS v, LTRIM(RTRIM('  q  ')) AS t").at(0, "t").asText(), "q");
  // A colon inside a literal of a raw text is no marker; outside it is an error.
  db->executeRaw("INSERT INTO Sys_Shop VALUES (3, 'a:b'); INSERT INTO Sys_Shop VALUES (4, 'IsNull(x)')");
  EXPECT_EQ(count("SELECT * FROM Sys_Shop WHERE Name='IsNull(x)'"), 1u);
  EXPECT_THROW(db->executeRaw("INSERT INTO Sys_Shop VALUES (5, :x)"), DbError);
  // A bound text with a marker but no value for it is refused as well.
  EXPECT_THROW(db->execute("SELECT :Missing", {}), DbError);
}

TEST_F(Embedded, ConnectingAndListingDatabases) {
  testing::sqlite(dir / "Branch.db", "CREATE TABLE t(x)");
  testing::writeFile(dir / "notes.txt", "x");
  // Opening refuses an unknown name, a name with path parts such as "../Halvor", a missing folder
  // and a file that is not a SQLite database.
  EXPECT_THROW(EmbeddedDatabase(dir.path(), "Missing"), DbError);
  EXPECT_THROW(EmbeddedDatabase(dir.path(), "../Halvor"), DbError);
  EXPECT_THROW(EmbeddedDatabase(dir / "nowhere", "Halvor"), DbError);
  testing::writeFile(dir / "Broken.db", "not a database at all, just some text here.");
  EXPECT_THROW(EmbeddedDatabase(dir.path(), "Broken"), DbError);

  // The listing gives the base names of the .db files in this order, skips notes.txt, and includes
  // Broken even though it cannot be opened.
  EXPECT_EQ(serverDatabases("embedded:" + dir.path().string(), "", ""),
            (std::vector<std::string>{"Branch", "Broken", "Halvor"}));
  // A bare folder path works like the "embedded:" form, and the given user and password do not
  // change the result.
  EXPECT_EQ(serverDatabases(dir.path().string(), "sa", "pw").size(), 3u);
  // "." and ".\SQLEXPRESS" give no folder, so such names are not treated as embedded servers.
  EXPECT_TRUE(embeddedServerFolder(".").empty());
  EXPECT_TRUE(embeddedServerFolder(".\\SQLEXPRESS").empty());
}

}  // namespace
}  // namespace halvor::update
