// UpdateData against real SQLite files through the embedded server: every step, the
// version gate, the failure paths and the system data phases.
#include <gtest/gtest.h>

#include <algorithm>

#include "update/engine/data_phases.h"
#include "update/engine/embedded.h"
#include "update/engine/package.h"
#include "update/engine/password.h"
#include "update/engine/text.h"
#include "update/engine/tests/test_support.h"

namespace halvor::update {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Runs Upgrader against SQLite files. The Upgrade fixture creates a fresh package at version
// 09.01.05.0001 and a target Halvor.db holding the system tables and one shop. run clears the
// observer, opens the package, connects through EmbeddedConnector to the srv folder and upgrades
// one database. Tests change the package or target with plain SQLite, call run, then check the
// outcome, warnings, statements sent and resulting rows. Reports adds report formats on both
// sides. StatementAtATime wraps the embedded database to check what happens without a
// whole-upgrade transaction.
class Upgrade : public ::testing::Test {
 protected:
  void SetUp() override {
    createEmptyPackage(pkg, "09.01.05.0001", "2.0");
    fs::create_directories(srv);
    // Every target starts from kTargetSchema plus one shop row, so an added column has a row that
    // shows its default.
    target(std::string(testing::kTargetSchema) + "INSERT INTO Sys_Shop VALUES (1,'Main');");
  }
  void package(const std::string& sql) { testing::sqlite(pkg / kPackageFileName, sql); }
  // Each database is a file named after it under srv, so the database Halvor is srv/Halvor.db.
  void target(const std::string& sql, const std::string& db = "Halvor") { testing::sqlite(srv / (db + ".db"), sql); }
  ResultSet rows(const std::string& sql, const std::string& db = "Halvor") {
    return testing::sqliteQuery(srv / (db + ".db"), sql);
  }
  Outcome run(const std::string& db = "Halvor", int report = 0, bool plan = false) {
    // The observer is cleared so each run's warnings and statements are seen on their own. The
    // package is reopened so edits made between runs are read.
    obs = {};
    auto p = openPackage(pkg);
    EmbeddedConnector connector;
    Upgrader upgrader(*p, connector, &settings, obs);
    // The arguments are, in order: server, user, password, report option and planning flag. The
    // embedded: prefix points the connector at the srv folder.
    return upgrader.upgradeDatabase(db, {"embedded:" + srv.string(), "sa", "pw", report, plan});
  }
  // Reads the version from the first row of Sys_DataVer.
  std::string version() { return rows("SELECT Version FROM Sys_DataVer").rows.at(0).at(0).asText(); }
  // Statements sent whose text contains `part`.
  std::vector<std::string> sentWith(const std::string& part) {
    std::vector<std::string> out;
    for (const auto& s : obs.statements)
      if (s.sent && s.sql.find(part) != std::string::npos) out.push_back(s.sql);
    return out;
  }

  TempDir dir;
  fs::path pkg = dir / "pkg";
  fs::path srv = dir / "srv";
  SettingsFile settings{dir / "win" / "HalvorPath.Ini"};
  testing::RecordingObserver obs;
};

TEST_F(Upgrade, ForeignDatabaseIsRefusedAndLeftUntouched) {
  target("CREATE TABLE Other(x); INSERT INTO Other VALUES (1);", "Foreign");
  std::string before = testing::readFile(srv / "Foreign.db");
  // A database holding only a foreign table fails after a single probe query, before any settings
  // are saved.
  EXPECT_EQ(run("Foreign"), Outcome::Failed);
  EXPECT_EQ(obs.warnings, std::vector<std::string>{"对不起,数据库Foreign不是岚拓软件,请检查！"});
  EXPECT_EQ(testing::readFile(srv / "Foreign.db"), before);
  EXPECT_FALSE(fs::exists(settings.path()));
  ASSERT_EQ(obs.statements.size(), 1u);  // the probe only

  auto p = openPackage(pkg);
  EmbeddedConnector connector;
  Upgrader upgrader(*p, connector, &settings, obs);
  // UpdateData hands back the name of the database it could not upgrade, both for a foreign one
  // and for one that does not exist.
  EXPECT_EQ(upgrader.UpdateData("Foreign", {"embedded:" + srv.string(), "", "", 0, false}), "Foreign");
  EXPECT_EQ(upgrader.UpdateData("Nope", {"embedded:" + srv.string(), "", "", 0, false}), "Nope");
  // A missing database file is reported as a connection error, not as a foreign database.
  EXPECT_EQ(obs.warnings.back(), "对不起,数据库Nope连接错误,请检查！");
}

TEST_F(Upgrade, MissingVersionTableGetsTableAndSeedRowThenUpgrades) {
  EXPECT_EQ(run(), Outcome::Upgraded);
  EXPECT_TRUE(obs.warnings.empty());
  ResultSet columns = rows("SELECT name, type, \"notnull\" FROM pragma_table_info('Sys_DataVer')");
  ASSERT_EQ(columns.rows.size(), 3u);
  EXPECT_EQ(columns.rows[0][0].asText() + columns.rows[1][0].asText() + columns.rows[2][0].asText(),
            "VersionDbDateDbMemo");
  ResultSet dataVer = rows("SELECT Version, DbDate, DbMemo FROM Sys_DataVer");
  ASSERT_EQ(dataVer.rows.size(), 1u);
  EXPECT_EQ(dataVer.rows[0][0].asText(), "09.01.05.0001");
  EXPECT_EQ(dataVer.rows[0][2].asText(), "#$2#$F8");
  EXPECT_EQ(dataVer.rows[0][1].asText().size(), 19u);  // "Mon dd yyyy hh:miAM"
  auto seed = std::find_if(obs.statements.begin(), obs.statements.end(),
                           [](const StatementRecord& s) { return s.sql.find("Insert Into Sys_DataVer") != std::string::npos; });
  ASSERT_NE(seed, obs.statements.end());
  // The seed row goes in at 08.12.31.0001 with a date-time parameter. By the end of the run it has
  // been raised to the package version, as checked above.
  EXPECT_EQ(seed->params.at(0).value.asText(), "08.12.31.0001");
  EXPECT_TRUE(seed->params.at(1).value.isDateTime());
  // The connection was remembered, scrambled.
  EXPECT_EQ(savedServer(settings), "embedded:" + srv.string());
  EXPECT_EQ(savedCredentials(settings, savedServer(settings)).user, "sa");
  EXPECT_EQ(savedCredentials(settings, savedServer(settings)).password, "pw");
  // The stored user is scrambled, not the plain "sa".
  EXPECT_NE(settings.read("embedded:" + srv.string(), "Usna"), "sa");
}

TEST_F(Upgrade, VersionGateComparesTextByteByByte) {
  target("CREATE TABLE Sys_DataVer(Version VARCHAR(20) NOT NULL,DbDate VARCHAR(50) NOT NULL,DbMemo VARCHAR(50) NOT NULL);"
         "INSERT INTO Sys_DataVer VALUES ('09.01.05.0001','d','m');");
  EXPECT_EQ(run(), Outcome::Current);
  EXPECT_EQ(obs.warnings, std::vector<std::string>{"对不起,数据库Halvor已是最新版本,请检查！"});
  EXPECT_EQ(obs.statements.back().sql, "SELECT * FROM Sys_DataVer ");  // nothing after the gate
  EXPECT_TRUE(obs.statuses.empty());
  EXPECT_TRUE(fs::exists(settings.path()));  // saved before the gate

  package("UPDATE Sys_Version SET Version='8.12.31.0001'");
  target("UPDATE Sys_DataVer SET Version='08.12.31.0001'");
  EXPECT_EQ(run(), Outcome::Upgraded);  // '8' > '0'
  // The target takes the package version exactly as written, without a leading zero.
  EXPECT_EQ(version(), "8.12.31.0001");

  package("UPDATE Sys_Version SET Version='09.01.05.0001'");
  target("UPDATE Sys_DataVer SET Version='10.01.01.0001'");
  // Byte by byte, 10.01.01.0001 is greater than 09.01.05.0001, so the target counts as current.
  EXPECT_EQ(run(), Outcome::Current);
}

TEST_F(Upgrade, ColumnStatementShapes) {
  package("INSERT INTO Sys_Table VALUES ('Sys_Shop','','',1);"
          "INSERT INTO Sys_Field VALUES (' Sys_Shop ',' ShopMemo ',' varchar ',' 50 ',' '''' ');"
          "INSERT INTO Sys_Field VALUES ('Sys_Shop','ShopLevel','int','','');"
          "INSERT INTO Sys_Field VALUES ('Sys_Shop','Name','varchar','20','');"
          "INSERT INTO Sys_Field VALUES ('Sys_Goods','Unused','int','','');");
  // Fields are trimmed: ' Sys_Shop ', ' ShopMemo ', ' varchar ' and ' 50 ' become Sys_Shop,
  // ShopMemo, varchar and 50. The default ' '''' ' becomes ''.
  ASSERT_EQ(run(), Outcome::Upgraded) << (obs.warnings.empty() ? "" : obs.warnings[0]);
  // Only the two missing columns are added. Name already exists, and Sys_Goods has no Sys_Table
  // row, so its field is ignored. A size goes in parentheses, and a default becomes a
  // DF_table_column constraint WITH VALUES. An int with neither gets nothing extra.
  EXPECT_EQ(sentWith("ALTER TABLE"),
            (std::vector<std::string>{
                "ALTER TABLE Sys_Shop ADD ShopMemo\r\n varchar(50)\r\n CONSTRAINT DF_Sys_Shop_ShopMemo DEFAULT '' WITH VALUES",
                "ALTER TABLE Sys_Shop ADD ShopLevel\r\n int"}));
  ResultSet shop = rows("SELECT ShopMemo, ShopLevel FROM Sys_Shop");
  // WITH VALUES filled the existing row with the '' default instead of NULL. ShopLevel had no
  // default, so it stays NULL.
  EXPECT_EQ(shop.rows[0][0].asText(), "");
  EXPECT_FALSE(shop.rows[0][0].isNull());
  EXPECT_TRUE(shop.rows[0][1].isNull());
}

TEST_F(Upgrade, MissingTableIsCreatedWithItsKeyAndAnUnknownTypeFails) {
  package("INSERT INTO Sys_Table VALUES ('Sys_Goods','CREATE TABLE Sys_Goods(GoodsId INTEGER)',"
          "'CREATE UNIQUE INDEX IX_Goods ON Sys_Goods(GoodsId)',2);"
          "INSERT INTO Sys_Table VALUES ('Sys_Shop','','',1);"
          "INSERT INTO Sys_Field VALUES ('Sys_Goods','Memo','int','','');"
          "INSERT INTO Sys_Field VALUES ('Sys_Shop','Odd','nvarchar','10','');");
  EXPECT_EQ(run(), Outcome::Failed);
  // For the nvarchar field the ADD statement carries no type. When it fails, the whole upgrade
  // fails.
  EXPECT_EQ(sentWith("ALTER TABLE"), std::vector<std::string>{"ALTER TABLE Sys_Shop ADD Odd"});
  ASSERT_EQ(obs.warnings.size(), 1u);
  // The warning starts with the upgrade error prefix and a carriage return, and the error text
  // follows.
  EXPECT_EQ(obs.warnings[0].rfind("升级Halvor遇到错误,错误信息如下：\r", 0), 0u);
  // Tables by SortId: Sys_Shop (1) failed before Sys_Goods (2) was reached.
  EXPECT_TRUE(rows("SELECT name FROM sqlite_master WHERE name='Sys_Goods'").empty());

  package("DELETE FROM Sys_Field WHERE FdName='Odd'");
  EXPECT_EQ(run(), Outcome::Upgraded);
  // Once Odd is removed, Sys_Goods is created from its CREATE TABLE text and its index script runs
  // as well.
  EXPECT_EQ(rows("SELECT name FROM sqlite_master WHERE name='IX_Goods'").rows.size(), 1u);
  EXPECT_TRUE(sentWith("ADD Memo").empty());  // a created table's fields are not consulted
}

TEST_F(Upgrade, StockViewIsAlteredInPlaceOthersDroppedAndRecreated) {
  // The target already holds both views, so each package view replaces an existing one.
  target("CREATE VIEW VI_ISTO_STOCK AS SELECT ShopId FROM Sys_Shop; CREATE VIEW VI_A AS SELECT 1 AS x;");
  package("INSERT INTO Sys_View VALUES (' vi_isto_stock ',"
          "'create view VI_ISTO_STOCK AS SELECT ShopId, ''CREATE VIEW'' AS Note FROM Sys_Shop',2);"
          "INSERT INTO Sys_View VALUES ('VI_A','CREATE VIEW VI_A AS SELECT 2 AS x',1);"
          "INSERT INTO Sys_Proc VALUES ('Sp_T','CREATE PROCEDURE Sp_T AS SELECT 1');");
  ASSERT_EQ(run(), Outcome::Upgraded) << (obs.warnings.empty() ? "" : obs.warnings[0]);
  // VI_A (SortId 1) comes before VI_ISTO_STOCK (2). An ordinary view is dropped if present and
  // recreated. VI_ISTO_STOCK is matched despite blanks and case, and only its leading CREATE
  // becomes ALTER; the quoted 'CREATE VIEW' inside stays. Each view is followed by a refresh call,
  // and procedures are dropped and recreated after the views.
  std::vector<std::string> expected{
      "IF EXISTS(SELECT Name FROM SYSOBJECTS WHERE XTYPE='V' AND Status>=0 AND Name='VI_A')\r\nDROP VIEW VI_A",
      "CREATE VIEW VI_A AS SELECT 2 AS x",
      "Sp_REFRESHVIEW :Name",
      "ALTER VIEW VI_ISTO_STOCK AS SELECT ShopId, 'CREATE VIEW' AS Note FROM Sys_Shop",
      "Sp_REFRESHVIEW :Name",
      "IF EXISTS(SELECT Name FROM SYSOBJECTS WHERE XTYPE='P' AND Status>=0 AND Name='Sp_T')\r\nDROP PROCEDURE Sp_T",
      "CREATE PROCEDURE Sp_T AS SELECT 1"};
  std::vector<std::string> got;
  for (const auto& s : obs.statements)
    if (s.sql.find("VIEW") != std::string::npos || s.sql.find("PROCEDURE") != std::string::npos ||
        s.sql.find("REFRESH") != std::string::npos)
      got.push_back(s.sql);
  EXPECT_EQ(got, expected);
  // Because it is altered in place, VI_ISTO_STOCK is never dropped.
  EXPECT_TRUE(sentWith("DROP VIEW VI_ISTO").empty());
  EXPECT_EQ(rows("SELECT Note FROM VI_ISTO_STOCK").rows.at(0).at(0).asText(), "CREATE VIEW");
  EXPECT_EQ(rows("SELECT x FROM VI_A").rows.at(0).at(0).asInteger(), 2);
}

TEST_F(Upgrade, AFailureLeavesTheEmbeddedDatabaseExactlyAsItWas) {
  // Tables created, columns added, views made and system tables replaced before the
  // final script fails: none of it stays, the version table included.
  target("INSERT INTO Sys_Action VALUES ('9','9','mine','0','0','f','k','v','');"
         "INSERT INTO Sys_Report VALUES (1,'Mine','A4',X'AA');");
  package("INSERT INTO Sys_Table VALUES ('Sys_Goods','CREATE TABLE Sys_Goods(GoodsId INTEGER)','',1);"
          "INSERT INTO Sys_Table VALUES ('Sys_Shop','','',2);"
          "INSERT INTO Sys_Field VALUES ('Sys_Shop','Memo','varchar','10','''x''');"
          "INSERT INTO Sys_View VALUES ('VI_A','CREATE VIEW VI_A AS SELECT ShopId FROM Sys_Shop',1);"
          "INSERT INTO Sys_Proc VALUES ('Sp_T','CREATE PROCEDURE Sp_T AS SELECT 1');"
          "INSERT INTO Sys_Report VALUES ('Sales','A4',X'01');"
          "INSERT INTO Sys_Action VALUES ('1','1','c','0','0','f','k','v','');"
          "INSERT INTO Sys_Other VALUES ('09.01.05.0001','INSERT INTO Nowhere VALUES (1)');");
  // A byte-for-byte copy of the target, to compare with after the failed runs.
  const std::string before = testing::readFile(srv / "Halvor.db");
  // Report option 2 brings the report phase into the run, so replaced formats must be undone too.
  EXPECT_EQ(run("Halvor", 2), Outcome::Failed);
  ASSERT_EQ(obs.warnings.size(), 1u);
  EXPECT_EQ(obs.warnings[0].rfind("升级Halvor遇到错误,错误信息如下：\r", 0), 0u);
  EXPECT_NE(obs.warnings[0].find("Nowhere"), std::string::npos) << obs.warnings[0];
  EXPECT_FALSE(sentWith("CREATE TABLE Sys_Goods").empty());  // it did get that far
  // The file is unchanged byte for byte: the created Sys_Goods, the added column, the new view,
  // the replaced rows and Sys_DataVer are all gone.
  EXPECT_TRUE(testing::readFile(srv / "Halvor.db") == before);

  // A script that would end the upgrade's transaction itself is refused, and rolled back.
  package("UPDATE Sys_Other SET RunSql='COMMIT'");
  EXPECT_EQ(run("Halvor", 2), Outcome::Failed);
  // The warning mentions "transaction", and the target is still left as it was before.
  EXPECT_NE(obs.warnings.at(0).find("transaction"), std::string::npos) << obs.warnings[0];
  EXPECT_TRUE(testing::readFile(srv / "Halvor.db") == before);

  package("DELETE FROM Sys_Other");
  // Once the final script is removed, the same package upgrades.
  EXPECT_EQ(run("Halvor", 2), Outcome::Upgraded) << (obs.warnings.empty() ? "" : obs.warnings[0]);
  EXPECT_EQ(version(), "09.01.05.0001");
}

TEST_F(Upgrade, APackageThatCannotServeTheUpgradeIsRefusedBeforeTheTargetIsTouched) {
  // None of the cases below may change this file.
  const std::string before = testing::readFile(srv / "Halvor.db");
  struct Case {
    const char* name;
    const char* damage;
    const char* message;
  } cases[] = {
      {"missing table", "DROP TABLE Sys_Other", "Sys_Other"},
      {"missing column", "ALTER TABLE Sys_Bill DROP COLUMN Type", "Sys_Bill has no column Type"},
      {"number that is not one",
       "INSERT INTO Sys_Navigate VALUES ('N1','c','F','1);DROP TABLE Sys_Shop;--','s','','v')", "ImageIndex"},
      {"blank version", "UPDATE Sys_Version SET Version='  '", "no version"},
      {"no version", "UPDATE Sys_Version SET Version=NULL", "no version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(pkg);
    // Each case starts from a fresh package, so only its own damage applies.
    createEmptyPackage(pkg, "09.01.05.0001", "2.0");
    package(c.damage);
    // Package problems come out of run as a thrown DbError, not as a Failed outcome with a
    // warning. The ImageIndex case is caught because that column must hold a number, so the text
    // with a DROP in it is refused.
    try {
      run();
      ADD_FAILURE() << "not refused";
    } catch (const DbError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    // Not a single statement reaches the target, not even the probe.
    EXPECT_TRUE(obs.statements.empty());
    EXPECT_TRUE(testing::readFile(srv / "Halvor.db") == before);
    EXPECT_FALSE(fs::exists(settings.path()));
  }
  // Report formats are read only when they are upgraded.
  fs::remove_all(pkg);
  createEmptyPackage(pkg, "09.01.05.0001", "2.0");
  package("DROP TABLE Sys_Report");
  // With report option 1 the missing Sys_Report table is an error. With option 0 the same package
  // upgrades.
  EXPECT_THROW(run("Halvor", 1), DbError);
  EXPECT_EQ(run("Halvor", 0), Outcome::Upgraded);
}

TEST_F(Upgrade, PreparationAndFinalScriptsRunForNewerVersionsOnly) {
  target("CREATE TABLE Trace(Step TEXT);"
         "CREATE TABLE Sys_DataVer(Version VARCHAR(20),DbDate VARCHAR(50),DbMemo VARCHAR(50),CltVer VARCHAR(20));"
         "INSERT INTO Sys_DataVer VALUES ('09.01.01.0001','d','m','1.0');");
  package("INSERT INTO Sys_Pre VALUES ('09.01.01.0001','INSERT INTO Trace VALUES (''pre-old'')');"
          "INSERT INTO Sys_Pre VALUES ('09.01.02.0001','INSERT INTO Trace VALUES (''pre:new''); "
          "INSERT INTO Trace VALUES (''pre2'')');"
          "INSERT INTO Sys_Other VALUES ('09.01.01.0001','INSERT INTO Trace VALUES (''other-old'')');"
          "INSERT INTO Sys_Other VALUES ('09.01.05.0001','INSERT INTO Trace VALUES (''other-new'')');");
  // The target is at 09.01.01.0001, so Sys_Pre and Sys_Other rows at that version are skipped and
  // only newer ones run. A script holding two statements runs both, and the colon in 'pre:new' is
  // not treated as a parameter.
  ASSERT_EQ(run(), Outcome::Upgraded) << (obs.warnings.empty() ? "" : obs.warnings[0]);
  ResultSet trace = rows("SELECT Step FROM Trace ORDER BY rowid");
  std::vector<std::string> steps;
  for (auto& r : trace.rows) steps.push_back(r[0].asText());
  EXPECT_EQ(steps, (std::vector<std::string>{"pre:new", "pre2", "other-new"}));
  // This target's Sys_DataVer has a CltVer column, and it is set to the package's 2.0.
  EXPECT_EQ(rows("SELECT CltVer FROM Sys_DataVer").rows.at(0).at(0).asText(), "2.0");
  // Every status label, in order.
  EXPECT_EQ(obs.statuses, (std::vector<std::string>{"正在预设数据库,请稍候...", "正在升级表结构,请稍候...",
                                                     "正在升级视图,请稍候...", "正在升级存储过程,请稍候...",
                                                     "正在升级系统设置,请稍候...", "正在升级控制中心,请稍候...",
                                                     "正在升级单号设置,请稍候...", "正在执行最后的设置,请稍候..."}));
}

class Reports : public Upgrade {
 protected:
  void SetUp() override {
    Upgrade::SetUp();
    // The target holds one format, Sales A4 with id 1. The package holds ' Sales ' A4, Sales A5
    // and Stock A4.
    target("INSERT INTO Sys_Report VALUES (1,'Sales','A4',X'AA');");
    package("INSERT INTO Sys_Report VALUES (' Sales ','A4',X'01');"
            "INSERT INTO Sys_Report VALUES ('Sales','A5',X'0202');"
            "INSERT INTO Sys_Report VALUES ('Stock','A4',X'030303');");
  }
  // Each format rendered as "id name format hexdata", ordered by id.
  std::vector<std::string> formats() {
    std::vector<std::string> out;
    for (auto& r : rows("SELECT ReportId, Name, Format, hex(Data) FROM Sys_Report ORDER BY ReportId").rows)
      out.push_back(r[0].asText() + " " + r[1].asText() + " " + r[2].asText() + " " + r[3].asText());
    return out;
  }
};

TEST_F(Reports, OptionZeroLeavesReportsAlone) {
  ASSERT_EQ(run("Halvor", 0), Outcome::Upgraded);
  EXPECT_TRUE(sentWith("Sys_Report").empty());
  EXPECT_EQ(formats(), std::vector<std::string>{"1 Sales A4 AA"});
}

TEST_F(Reports, OptionOneAddsMissingFormatsOnly) {
  ASSERT_EQ(run("Halvor", 1), Outcome::Upgraded) << (obs.warnings.empty() ? "" : obs.warnings[0]);
  // Only Sales A5 and Stock A4 are missing by name and format. ' Sales ' A4 matches the existing
  // Sales A4 after trimming, so the target keeps its own AA data.
  EXPECT_EQ(formats(), (std::vector<std::string>{"1 Sales A4 AA", "2 Sales A5 0202", "3 Stock A4 030303"}));
  EXPECT_EQ(sentWith("INSERT INTO Sys_Report").size(), 2u);
}

TEST_F(Reports, OptionTwoReplacesEveryFormatUnderNewIds) {
  ASSERT_EQ(run("Halvor", 2), Outcome::Upgraded) << (obs.warnings.empty() ? "" : obs.warnings[0]);
  // Option 2 empties Sys_Report first, then inserts all three package formats.
  EXPECT_EQ(sentWith("DELETE FROM Sys_Report"), std::vector<std::string>{"DELETE FROM Sys_Report"});
  // New ids from the procedure, in package order.
  EXPECT_EQ(formats(), (std::vector<std::string>{"1 Sales A4 01", "2 Sales A5 0202", "3 Stock A4 030303"}));
  // Each new ReportId comes from one call to Sp_Sys_GetAutoIncId, one call per package row.
  size_t calls = std::count_if(obs.statements.begin(), obs.statements.end(), [](const StatementRecord& s) {
    return s.kind == StatementRecord::Kind::Call && s.sql == "Sp_Sys_GetAutoIncId";
  });
  EXPECT_EQ(calls, 3u);
}

TEST_F(Upgrade, SystemSettingsAreReplacedWithThePackageRows) {
  target("INSERT INTO Sys_Action VALUES ('9','9','old','0','0','f','k','v','');"
         "INSERT INTO Sys_Navigate VALUES ('old','c','f',1,'s','p','v');"
         "INSERT INTO Sys_Del VALUES (9,'t','c','1','x','v');");
  package("INSERT INTO Sys_Action VALUES (' 1 ','10','It''s','0','1','F1','C','09.01.05.0001',NULL);"
          "INSERT INTO Sys_Navigate VALUES ('N1','首页','F',' 3 ','Ctrl+H','','09.01.05.0001');"
          "INSERT INTO Sys_Del VALUES (1,'Bill','单据','1',' abc ','09.01.05.0001');");
  ASSERT_EQ(run(), Outcome::Upgraded) << (obs.warnings.empty() ? "" : obs.warnings[0]);
  // The package rows replace the target's, so the old row with PrId 9 is gone.
  ResultSet action = rows("SELECT PrId, Caption, AcPara FROM Sys_Action");
  ASSERT_EQ(action.rows.size(), 1u);
  // ' 1 ' was trimmed to 1.
  EXPECT_EQ(action.rows[0][0].asText(), "1");
  EXPECT_EQ(action.rows[0][1].asText(), "It's");  // a quote in a package value is written whole
  // A NULL AcPara in the package is written as empty text.
  EXPECT_EQ(action.rows[0][2].asText(), "");
  ResultSet navigate = rows("SELECT NavigateNo, Caption, ImageIndex FROM Sys_Navigate");
  ASSERT_EQ(navigate.rows.size(), 1u);
  EXPECT_EQ(navigate.rows[0][1].asText(), "首页");
  // ImageIndex ' 3 ' is written unquoted as the number 3.
  EXPECT_EQ(navigate.rows[0][2].asInteger(), 3);
  ResultSet del = rows("SELECT DelId, RunSql FROM Sys_Del");
  ASSERT_EQ(del.rows.size(), 1u);
  // RunSql ' abc ' is trimmed, then padded with blanks to 61 characters: 3 + 58.
  EXPECT_EQ(del.rows[0][1].asText(), "abc" + std::string(58, ' '));
  EXPECT_EQ(sentWith("INSERT INTO Sys_Action"),
            std::vector<std::string>{
                "INSERT INTO Sys_Action (PrId,AcId,Caption,Style,Icon,FuncKey,CaseKey,Version,AcPara) VALUES (\r\n"
                "'1',\r\n'10',\r\n'It''s',\r\n'0',\r\n'1',\r\n'F1',\r\n'C',\r\n'09.01.05.0001',\r\n'')"});
  // DelId goes in unquoted as a number, and RunSql is passed as the :sSql parameter instead of
  // inline text.
  EXPECT_EQ(sentWith("INSERT INTO Sys_Del"),
            std::vector<std::string>{"INSERT INTO Sys_Del (DelId,TbName,ChName,TbType,RunSql,Version) VALUES (\r\n"
                                     "1,\r\n'Bill',\r\n'单据',\r\n'1',\r\n:sSql,\r\n'09.01.05.0001')"});
}

TEST(UnquotedValue, NumbersOnly) {
  // An empty value becomes NULL, a number is trimmed, and anything else throws.
  EXPECT_EQ(unquotedValue(Value(), "X"), "NULL");
  EXPECT_EQ(unquotedValue(Value(" -12.5 "), "X"), "-12.5");
  EXPECT_THROW(unquotedValue(Value("1);DROP TABLE t;--"), "X"), DbError);
}

TEST_F(Upgrade, ControlCentreKeepsTheUsersValueAndAddsNewEntries) {
  target("INSERT INTO Sys_Control VALUES (1,'Tax','old','int','13','17','c','o','v1','A');");
  package("INSERT INTO Sys_Control VALUES (2,'Round','m','int','2','2','','','v2','B');"
          "INSERT INTO Sys_Control VALUES (1,' Tax ','new','str','17','18','c2','o2','v2','A2');");
  ASSERT_EQ(run(), Outcome::Upgraded) << (obs.warnings.empty() ? "" : obs.warnings[0]);
  // For an existing ControlId the package fields win, except ValueType, UseValue and DefaultValue,
  // which keep the target's int, 13 and 17.
  ResultSet tax = rows("SELECT Mark, ValueType, UseValue, DefaultValue, Confine, OutLine, Version, Class "
                       "FROM Sys_Control WHERE ControlId=1");
  ASSERT_EQ(tax.rows.size(), 1u);
  std::string joined;
  for (auto& v : tax.rows[0]) joined += v.asText() + "|";
  EXPECT_EQ(joined, "new|int|13|17|c2|o2|v2|A2|");
  // A ControlId missing from the target is inserted whole, with the package's values.
  EXPECT_EQ(rows("SELECT UseValue FROM Sys_Control WHERE Name='Round'").rows.at(0).at(0).asText(), "2");
  // By ascending ControlId: 1 is handled before 2.
  auto updates = sentWith("UPDATE Sys_Control");
  auto inserts = sentWith("INSERT INTO Sys_Control");
  ASSERT_EQ(updates.size(), 1u);
  ASSERT_EQ(inserts.size(), 1u);
  EXPECT_EQ(inserts[0],
            "INSERT INTO Sys_Control (ControlId,Name,Mark,ValueType,UseValue,DefaultValue,Confine,OutLine,Version,Class) "
            "VALUES (\r\n2,\r\n'Round',\r\n'm',\r\n'int',\r\n'2',\r\n'2',\r\n'',\r\n'',\r\n'v2',\r\n'B')");
}

TEST_F(Upgrade, NumberSettingsGetTheNextIdAndKeepTheTargetsValues) {
  // The target's largest BillId is 12, so the new Sale row gets 13.
  target("INSERT INTO Sys_Bill VALUES (12,'Old','OD',4,'A','1','v1','2020-01-01');");
  package("INSERT INTO Sys_Bill VALUES (12,'Old','XX',9,'B','2','v2');"
          "INSERT INTO Sys_Bill VALUES (1,'Sale','XS',4,'A','1','v2');");
  ASSERT_EQ(run(), Outcome::Upgraded) << (obs.warnings.empty() ? "" : obs.warnings[0]);
  ResultSet sale = rows("SELECT BillId, PreFix, LastDate FROM Sys_Bill WHERE Name='Sale'");
  ASSERT_EQ(sale.rows.size(), 1u);
  EXPECT_EQ(sale.rows[0][0].asInteger(), 13);
  EXPECT_FALSE(sale.rows[0][2].isNull());
  // The existing bill 12 keeps the target's PreFix, Len and LastDate and takes only Version from
  // the package.
  ResultSet old = rows("SELECT PreFix, Len, Version, LastDate FROM Sys_Bill WHERE BillId=12");
  EXPECT_EQ(old.rows[0][0].asText() + old.rows[0][1].asText() + old.rows[0][2].asText() + old.rows[0][3].asText(),
            "OD4v22020-01-01");
  // Len is written quoted as text, and LastDate is filled in by GetDate().
  EXPECT_EQ(sentWith("INSERT INTO Sys_Bill"),
            std::vector<std::string>{"INSERT INTO Sys_Bill (BillId,Name,PreFix,Len,Class,Type,Version,LastDate) "
                                     "VALUES (\r\n13,\r\n'Sale',\r\n'XS',\r\n'4',\r\n'A',\r\n'1',\r\n'v2',\r\nGetDate())"});
}

// The stored form of a plain password: XOR with the key, written as #n character codes.
std::string storedPassword(const std::string& plainGbk) {
  std::string out;
  const std::string& key = userPasswordKey();
  for (size_t i = 0; i < plainGbk.size(); ++i) {
    out += '#';
    out += std::to_string(static_cast<unsigned char>(plainGbk[i] ^ key[i % key.size()]));
  }
  return out;
}

TEST_F(Upgrade, PasswordsGainTheirSaltedDigestOneUpdatePerRow) {
  // User 1 has no ApiPass. User 2 has an empty password and a blank ApiPass. User 3 already has an
  // ApiPass. User 4 has a GBK password.
  target("INSERT INTO Sys_User VALUES (1,'" + storedPassword("abc") + "',NULL);"
         "INSERT INTO Sys_User VALUES (2,'','   ');"
         "INSERT INTO Sys_User VALUES (3,'" + storedPassword("xyz") + "','keep');"
         "INSERT INTO Sys_User VALUES (4,'" + gbkToUtf8(storedPassword(utf8ToGbk("密码"))) + "','');");
  ASSERT_EQ(run(), Outcome::Upgraded) << (obs.warnings.empty() ? "" : obs.warnings[0]);
  ResultSet users = rows("SELECT UserId, ApiPass FROM Sys_User ORDER BY UserId");
  EXPECT_EQ(users.rows[0][1].asText(), apiPassDigest("abc"));
  EXPECT_EQ(users.rows[1][1].asText(), "fada00cf1c98e546f53c9b1ed58cbe7f");  // MD5 of the salt alone
  // A non-blank ApiPass is left as it is, so only three of the four users get an UPDATE.
  EXPECT_EQ(users.rows[2][1].asText(), "keep");
  EXPECT_EQ(users.rows[3][1].asText(), apiPassDigest(utf8ToGbk("密码")));
  EXPECT_EQ(sentWith("UPDATE Sys_User").size(), 3u);
}

TEST_F(Reports, ReplacingFormatsNeedsNoWritablePackageFolder) {
  // The package folder cannot take a file (a share, a CD): the bytes go straight into
  // the insert, and nothing is written there.
  fs::create_directory(pkg / "tmpReport");
  ASSERT_EQ(run("Halvor", 2), Outcome::Upgraded) << (obs.warnings.empty() ? "" : obs.warnings[0]);
  EXPECT_EQ(formats(), (std::vector<std::string>{"1 Sales A4 01", "2 Sales A5 0202", "3 Stock A4 030303"}));
  // The existing tmpReport folder is neither used nor removed.
  EXPECT_TRUE(fs::is_directory(pkg / "tmpReport"));
}

// The embedded server seen as a server that does not run a whole upgrade in one
// transaction (as SQL Server is used): only the data phases' own transactions remain.
class StatementAtATime : public Database {
 public:
  explicit StatementAtATime(std::unique_ptr<Database> inner) : inner_(std::move(inner)) {}
  // Every call goes unchanged to the embedded database this wrapper owns.
  ResultSet query(const std::string& sql, const Params& p) override { return inner_->query(sql, p); }
  void execute(const std::string& sql, const Params& p) override { inner_->execute(sql, p); }
  void executeRaw(const std::string& sql) override { inner_->executeRaw(sql); }
  Value callProcedure(const std::string& n, const Params& p, const std::string& o) override {
    return inner_->callProcedure(n, p, o);
  }
  void begin() override { inner_->begin(); }
  void commit() override { inner_->commit(); }
  void rollback() noexcept override { inner_->rollback(); }

 private:
  std::unique_ptr<Database> inner_;
};

class StatementAtATimeConnector : public Connector {
 public:
  std::unique_ptr<Database> open(const std::string& cs) override {
    // Opens the embedded database in the usual way and wraps it.
    return std::make_unique<StatementAtATime>(embedded.open(cs));
  }
  EmbeddedConnector embedded;
};

TEST_F(Reports, AReplacedTableKeepsItsRowsUnlessEveryNewOneIsIn) {
  // The target refuses the second package action; reports come before actions.
  target("DROP TABLE Sys_Action;"
         "CREATE TABLE Sys_Action(PrId,AcId,Caption CHECK (Caption<>'refused'),Style,Icon,FuncKey,CaseKey,Version,"
         "AcPara);"
         "INSERT INTO Sys_Action VALUES ('9','9','mine','0','0','f','k','v','');");
  package("INSERT INTO Sys_Action VALUES ('1','1','fine','0','0','f','k','v','');"
          "INSERT INTO Sys_Action VALUES ('1','2','refused','0','0','f','k','v','');");
  auto p = openPackage(pkg);
  StatementAtATimeConnector connector;
  // No settings file is given here.
  Upgrader upgrader(*p, connector, nullptr, obs);
  // With option 2, the second package action breaks the target's CHECK constraint, so the action
  // phase fails.
  EXPECT_EQ(upgrader.upgradeDatabase("Halvor", {"embedded:" + srv.string(), "", "", 2, false}), Outcome::Failed);
  ResultSet actions = rows("SELECT Caption FROM Sys_Action");
  ASSERT_EQ(actions.rows.size(), 1u);
  // The delete and the first insert into Sys_Action were undone together, so the target's own row
  // remains.
  EXPECT_EQ(actions.rows[0][0].asText(), "mine");
  // The report formats were replaced whole before, and stay so.
  EXPECT_EQ(formats(), (std::vector<std::string>{"1 Sales A4 01", "2 Sales A5 0202", "3 Stock A4 030303"}));
  // With no whole-upgrade transaction, the seed row inserted at the start stays. It is still at
  // 08.12.31.0001 because the failure came before the version was raised.
  EXPECT_EQ(version(), "08.12.31.0001");
}

TEST_F(Upgrade, AUserWhosePasswordIsNotGbkIsSkippedWithAWarning) {
  target("INSERT INTO Sys_User VALUES (7,'" + storedPassword("abc") + "',NULL);"
         "INSERT INTO Sys_User VALUES (8,'#1😀',NULL);");
  ASSERT_EQ(run(), Outcome::Upgraded);
  // The password holding a character outside GBK produces one warning naming user 8. User 7 is
  // still updated and the run still succeeds.
  ASSERT_EQ(obs.warnings.size(), 1u);
  EXPECT_NE(obs.warnings[0].find("用户8"), std::string::npos) << obs.warnings[0];
  ResultSet users = rows("SELECT UserId, ApiPass FROM Sys_User ORDER BY UserId");
  EXPECT_EQ(users.rows[0][1].asText(), apiPassDigest("abc"));
  EXPECT_TRUE(users.rows[1][1].isNull());
  EXPECT_EQ(version(), "09.01.05.0001");
}

TEST_F(Upgrade, AServerNameTheSettingsFileCannotHoldIsWarnedAboutNotFatal) {
  // The emoji in the folder name makes a server name that the GBK settings file cannot hold.
  const fs::path odd = dir / "srv😀";
  fs::create_directories(odd);
  fs::copy_file(srv / "Halvor.db", odd / "Halvor.db");
  auto p = openPackage(pkg);
  EmbeddedConnector connector;
  Upgrader upgrader(*p, connector, &settings, obs);
  // The upgrade still succeeds; only saving the connection fails, and that is reported as a
  // warning.
  EXPECT_EQ(upgrader.upgradeDatabase("Halvor", {"embedded:" + odd.string(), "sa", "pw", 0, false}), Outcome::Upgraded);
  ASSERT_EQ(obs.warnings.size(), 1u);
  EXPECT_EQ(obs.warnings[0].rfind("服务器连接设置未能保存", 0), 0u) << obs.warnings[0];
  EXPECT_FALSE(fs::exists(settings.path()));  // nothing half written
}

TEST_F(Upgrade, OneRunAtATimeOnAnEmbeddedServer) {
  EmbeddedConnector connector;
  std::unique_ptr<UpgradeLock> held = connector.lockForUpgrade("embedded:" + srv.string());
  ASSERT_TRUE(held);
  try {
    // The second request names the bare folder without the embedded: prefix and is still refused,
    // so both spellings lock the same server.
    connector.lockForUpgrade(srv.string());
    ADD_FAILURE() << "a second lock was granted";
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("another upgrade is running"), std::string::npos);
  }
  // Releasing the first lock lets the next request through.
  held.reset();
  EXPECT_TRUE(connector.lockForUpgrade(srv.string()));
}

TEST_F(Upgrade, PlanningSendsOnlyProbes) {
  package("INSERT INTO Sys_Table VALUES ('Sys_Goods','CREATE TABLE Sys_Goods(GoodsId INTEGER)','',1);"
          "INSERT INTO Sys_Action VALUES ('1','1','c','0','0','f','k','v','');");
  std::string before = testing::readFile(srv / "Halvor.db");
  // With planning on, the run still reports Upgraded but leaves both the file and the settings
  // untouched.
  EXPECT_EQ(run("Halvor", 2, true), Outcome::Upgraded);
  EXPECT_TRUE(testing::readFile(srv / "Halvor.db") == before);
  EXPECT_FALSE(fs::exists(settings.path()));
  size_t unsent = 0;
  for (const auto& s : obs.statements) {
    // Queries are still sent so the plan can look at the target. Every other statement is only
    // recorded.
    if (s.kind == StatementRecord::Kind::Query) EXPECT_TRUE(s.sent);
    else {
      EXPECT_FALSE(s.sent);
      ++unsent;
    }
  }
  EXPECT_GE(unsent, 6u);  // version table, seed, create, delete x4 / insert, version
}

}  // namespace
}  // namespace halvor::update
