// The halvor-update program: a full embedded upgrade whose statement log is checked
// against the documented statement texts, and the other subcommands.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "update/engine/package.h"
#include "update/engine/settings.h"
#include "update/engine/tests/test_support.h"

namespace halvor::update {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;

// Exit code and everything the program wrote on stdout for one run; stderr goes to a file instead.
struct Result {
  int code;
  std::string out;
};

// Runs the built program through the shell with env. Extra env options come first so that "-u
// NAME" unsets work. WINDIR places the HalvorPath.Ini settings file under dir/win, and
// LC_ALL=C.UTF-8 gives the program a UTF-8 locale, which the stderr searches for UTF-8 texts rely
// on. Each call overwrites stderr.txt, so a later read sees only the last run. Arguments are
// pasted into the shell line, which is why callers wrap paths in single quotes.
Result runTool(const TempDir& dir, const std::string& args, const std::string& env = "") {
  std::string command = "env " + env + " WINDIR='" + (dir / "win").string() + "' LC_ALL=C.UTF-8 " + HALVOR_UPDATE_BIN +
                        " " + args + " 2>" + (dir / "stderr.txt").string();
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int status = pclose(pipe);
  // pclose gives the shell's wait status; WEXITSTATUS extracts the exit code the program returned.
  return {WEXITSTATUS(status), out};
}

// Each test starts from a fresh package and a fresh embedded server folder, both under a temporary
// directory of its own.
class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    // The package is made by the program itself, with database version 09.01.05.0001 and client
    // version 2.0. The client version is what later lands in CurVer and in the final CltVer
    // update.
    ASSERT_EQ(runTool(dir, "package init '" + pkg.string() + "' --version 09.01.05.0001 --client-version 2.0").code, 0);
    // Of the two Sys_Pre rows only the 09.01.01.0001 statement is expected to run, as the Trace
    // check shows. Sys_Shop, numbered 1, is expected before Sys_Goods, numbered 2, though it is
    // inserted second. The Memo default '''''' is the SQL text '', which reappears as DEFAULT ''
    // in the ALTER statement; the expected log has no ALTER for Name.
    testing::sqlite(pkg / kPackageFileName,
                    "INSERT INTO Sys_Pre VALUES ('09.01.01.0001','INSERT INTO Trace VALUES (''pre'')');"
                    "INSERT INTO Sys_Pre VALUES ('08.12.31.0001','INSERT INTO Trace VALUES (''too old'')');"
                    "INSERT INTO Sys_Table VALUES ('Sys_Goods','CREATE TABLE Sys_Goods(GoodsId INTEGER)',"
                    "'CREATE INDEX IX_Goods ON Sys_Goods(GoodsId)',2);"
                    "INSERT INTO Sys_Table VALUES ('Sys_Shop','','',1);"
                    "INSERT INTO Sys_Field VALUES ('Sys_Shop','Memo','varchar','50','''''');"
                    "INSERT INTO Sys_Field VALUES ('Sys_Shop','Name','varchar','50','');"
                    "INSERT INTO Sys_View VALUES ('VI_A','CREATE VIEW VI_A AS SELECT ShopId FROM Sys_Shop',1);"
                    "INSERT INTO Sys_Proc VALUES ('Sp_T','CREATE PROCEDURE Sp_T AS SELECT 1');"
                    "INSERT INTO Sys_Report VALUES ('Sales','A4',X'0102');"
                    "INSERT INTO Sys_Action VALUES ('1','10','销售','0','1','F1','C','09.01.05.0001','');"
                    "INSERT INTO Sys_Navigate VALUES ('N1','Home','F',3,'Ctrl+H','','09.01.05.0001');"
                    "INSERT INTO Sys_Del VALUES (1,'Bill','单据','1','abc','09.01.05.0001');"
                    "INSERT INTO Sys_Control VALUES (1,'Tax','m','int','17','17','','','09.01.05.0001','A');"
                    "INSERT INTO Sys_Bill VALUES (1,'Sale','XS',4,'A','1','09.01.05.0001');"
                    "INSERT INTO Sys_Other VALUES ('09.01.05.0001','INSERT INTO Trace VALUES (''other'')');");
    // The server folder acts as the embedded server: each .db file in it is listed as one database
    // named by its stem, as DatabasesListsTheEmbeddedServer shows.
    fs::create_directories(srv);
    // Target database Halvor holds the schema plus a Trace table that raw statements write to, one
    // shop, and user 1 with no ApiPass, which the run is expected to fill.
    testing::sqlite(srv / "Halvor.db", std::string(testing::kTargetSchema) +
                                           "CREATE TABLE Trace(Step TEXT); INSERT INTO Sys_Shop VALUES (1,'Main');"
                                           "INSERT INTO Sys_User VALUES (1,'#12#13',NULL);");
  }
  // dir is declared before pkg and srv so that it exists when their initialisers use it, since
  // members initialise in declaration order.
  TempDir dir;
  fs::path pkg = dir / "pkg";
  fs::path srv = dir / "srv";
};

// --report 1 takes the report phase's insert-only path. The log file receives one JSON object per
// line for each statement.
TEST_F(Cli, FullRunSendsExactlyTheDocumentedStatements) {
  Result r = runTool(dir, "upgrade --package '" + pkg.string() + "' --server '" + srv.string() +
                              "' --databases 'Halvor, Gone' --user sa --password pw --report 1 --log '" +
                              (dir / "log.jsonl").string() + "'");
  EXPECT_EQ(r.code, 1);  // Gone does not exist
  json out = json::parse(r.out);
  EXPECT_EQ(out, json({{"upgraded", {"Halvor"}}, {"current", json::array()}, {"failed", {"Gone"}}}));
  std::string err = testing::readFile(dir / "stderr.txt");
  // Progress and error texts reach stderr through the UTF-8 locale, so they are searched as UTF-8
  // substrings.
  EXPECT_NE(err.find("正在升级表  [Sys_Shop]  请稍候..."), std::string::npos);
  EXPECT_NE(err.find("对不起,数据库Gone连接错误,请检查！"), std::string::npos);
  EXPECT_NE(err.find("以下数据库升级有误(Gone)"), std::string::npos);

  // Parses the statement log line by line; a malformed line throws from json::parse and fails the
  // test.
  std::vector<json> log;
  std::istringstream lines(testing::readFile(dir / "log.jsonl"));
  for (std::string line; std::getline(lines, line);) log.push_back(json::parse(line));
  // Every statement sent to Halvor, in order. Parameterised statements keep their :Name markers,
  // and literal inserts are joined with \r\n line breaks. Every entry is checked to belong to
  // Halvor.
  std::vector<std::pair<std::string, std::string>> expected{
      {"query", "SELECT Name FROM SYSOBJECTS WHERE XTYPE='U' AND Status>=0 AND Name='Sys_Shop' "},
      {"execute",
       "IF NOT EXISTS (SELECT Name FROM SYSOBJECTS WHERE XTYPE='U' AND Status>=0 AND Name='Sys_DataVer')\r\n"
       " CREATE TABLE Sys_DataVer(Version VARCHAR(20) NOT NULL,DbDate VARCHAR(50) NOT NULL,DbMemo VARCHAR(50) NOT "
       "NULL) ON [PRIMARY] "},
      {"query", "SELECT * FROM Sys_DataVer "},
      {"execute", " Insert Into Sys_DataVer(Version,DbDate,DbMemo) Values (:Version,:DbDate,:DbMemo)"},
      {"raw", "INSERT INTO Trace VALUES ('pre')"},
      {"query", "SELECT Name FROM SYSOBJECTS WHERE XTYPE='U' AND Status>=0 AND Name=:Name"},
      {"query", "select Name from syscolumns where id=object_Id('Sys_Shop') and name=:FdName"},
      {"execute", "ALTER TABLE Sys_Shop ADD Memo\r\n varchar(50)\r\n CONSTRAINT DF_Sys_Shop_Memo DEFAULT '' WITH VALUES"},
      {"query", "select Name from syscolumns where id=object_Id('Sys_Shop') and name=:FdName"},
      {"query", "SELECT Name FROM SYSOBJECTS WHERE XTYPE='U' AND Status>=0 AND Name=:Name"},
      {"raw", "CREATE TABLE Sys_Goods(GoodsId INTEGER)"},
      {"raw", "CREATE INDEX IX_Goods ON Sys_Goods(GoodsId)"},
      {"raw", "IF EXISTS(SELECT Name FROM SYSOBJECTS WHERE XTYPE='V' AND Status>=0 AND Name='VI_A')\r\nDROP VIEW VI_A"},
      {"raw", "CREATE VIEW VI_A AS SELECT ShopId FROM Sys_Shop"},
      {"execute", "Sp_REFRESHVIEW :Name"},
      {"raw", "IF EXISTS(SELECT Name FROM SYSOBJECTS WHERE XTYPE='P' AND Status>=0 AND Name='Sp_T')\r\nDROP PROCEDURE Sp_T"},
      {"raw", "CREATE PROCEDURE Sp_T AS SELECT 1"},
      {"query", "SELECT ReportId,Name FROM Sys_Report WHERE Name=:Name AND Format=:Format"},
      {"call", "Sp_Sys_GetAutoIncId"},
      {"execute", "INSERT INTO Sys_Report(ReportId,Name,Format,Data) VALUES (:ReportId,:Name,:Format,:Data)"},
      {"execute", "DELETE FROM Sys_Action"},
      {"execute", "INSERT INTO Sys_Action (PrId,AcId,Caption,Style,Icon,FuncKey,CaseKey,Version,AcPara) VALUES (\r\n"
                  "'1',\r\n'10',\r\n'销售',\r\n'0',\r\n'1',\r\n'F1',\r\n'C',\r\n'09.01.05.0001',\r\n'')"},
      {"execute", "DELETE FROM Sys_Navigate"},
      {"execute", "INSERT INTO Sys_Navigate (NavigateNo,Caption,FuncKey,ImageIndex,ShortKey,NvPara,Version) VALUES (\r\n"
                  "'N1',\r\n'Home',\r\n'F',\r\n3,\r\n'Ctrl+H',\r\n'',\r\n'09.01.05.0001')"},
      {"execute", "DELETE FROM Sys_Del"},
      {"execute", "INSERT INTO Sys_Del (DelId,TbName,ChName,TbType,RunSql,Version) VALUES (\r\n"
                  "1,\r\n'Bill',\r\n'单据',\r\n'1',\r\n:sSql,\r\n'09.01.05.0001')"},
      {"query", "SELECT Name FROM Sys_Control WHERE Name=:Name"},
      {"execute", "INSERT INTO Sys_Control (ControlId,Name,Mark,ValueType,UseValue,DefaultValue,Confine,OutLine,Version,"
                  "Class) VALUES (\r\n1,\r\n'Tax',\r\n'm',\r\n'int',\r\n'17',\r\n'17',\r\n'',\r\n'',\r\n"
                  "'09.01.05.0001',\r\n'A')"},
      {"query", "SELECT Name FROM Sys_Bill WHERE Name=:Name"},
      {"query", "SELECT IsNull(Max(BillId),0) AS Id FROM Sys_Bill"},
      {"execute", "INSERT INTO Sys_Bill (BillId,Name,PreFix,Len,Class,Type,Version,LastDate) VALUES (\r\n1,\r\n"
                  "'Sale',\r\n'XS',\r\n'4',\r\n'A',\r\n'1',\r\n'09.01.05.0001',\r\nGetDate())"},
      {"raw", "INSERT INTO Trace VALUES ('other')"},
      {"query", "SELECT UserId,PassWord,ApiPass FROM Sys_User WHERE LTRIM(RTRIM(ISNULL(ApiPass,'')))=''"},
      {"execute", "UPDATE Sys_User SET ApiPass=:ApiPass WHERE UserId=:UserId"},
      {"execute", "UPDATE Sys_DataVer SET Version='09.01.05.0001'"},
      {"execute", "UPDATE Sys_DataVer SET CltVer='2.0'"},
  };
  // The size is checked first, so any extra or missing statement fails before the pairwise loop
  // could index past the end of the log.
  ASSERT_EQ(log.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(log[i]["kind"], expected[i].first) << i;
    EXPECT_EQ(log[i]["sql"], expected[i].second) << i;
    EXPECT_EQ(log[i]["database"], "Halvor");
    // sent is true for each entry of a real run; the plan test expects false.
    EXPECT_TRUE(log[i]["sent"].get<bool>());
  }
  // Parameters as documented.
  EXPECT_EQ(log[3]["params"]["Version"], "08.12.31.0001");
  EXPECT_EQ(log[3]["params"]["DbMemo"], "#$2#$F8");
  // DbDate is logged as an object with a datetime key rather than as plain text.
  EXPECT_TRUE(log[3]["params"]["DbDate"].contains("datetime"));
  EXPECT_EQ(log[5]["params"]["Name"], "Sys_Shop");
  EXPECT_EQ(log[6]["params"]["FdName"], "Memo");
  EXPECT_EQ(log[14]["params"]["Name"], "VI_A");
  // The id call is logged with its input AutoIncId of 0; the insert that follows carries the
  // returned id 1.
  EXPECT_EQ(log[18]["params"], json({{"TableName", "Sys_Report"}, {"AutoIncId", 0}}));
  EXPECT_EQ(log[19]["params"]["ReportId"], 1);
  // Binary data is logged by its length only: X'0102' is two bytes.
  EXPECT_EQ(log[19]["params"]["Data"], json({{"bytes", 2}}));
  // RunSql 'abc' gets the 58 blanks that upgradeSystemSettings appends before binding it.
  EXPECT_EQ(log[25]["params"]["sSql"], "abc" + std::string(58, ' '));
  EXPECT_EQ(log[33]["params"]["UserId"], 1);
  // The generated ApiPass is checked only for its length of 32 characters.
  EXPECT_EQ(log[33]["params"]["ApiPass"].get<std::string>().size(), 32u);

  // Trace rows show that the raw statements really ran on the embedded database, and that the
  // 08.12.31.0001 pre-statement did not.
  std::vector<std::string> trace;
  for (auto& row : testing::sqliteQuery(srv / "Halvor.db", "SELECT Step FROM Trace ORDER BY rowid").rows)
    trace.push_back(row[0].asText());
  EXPECT_EQ(trace, (std::vector<std::string>{"pre", "other"}));

  // A second run finds the database current.
  r = runTool(dir, "upgrade --package '" + pkg.string() + "' --server 'embedded:" + srv.string() +
                       "' --databases Halvor --user sa --password pw");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(json::parse(r.out)["current"], json({"Halvor"}));
}

// A plan reads the real files but must send nothing. Each entry is unsent, no lookup query appears
// among them, and the database file is byte-identical afterwards.
TEST_F(Cli, PlanPrintsUnsentStatementsAndChangesNothing) {
  std::string before = testing::readFile(srv / "Halvor.db");
  Result r = runTool(dir, "upgrade --plan --package '" + pkg.string() + "' --server '" + srv.string() +
                              "' --databases Halvor");
  EXPECT_EQ(r.code, 0);
  json out = json::parse(r.out);
  EXPECT_EQ(out["upgraded"], json({"Halvor"}));
  ASSERT_TRUE(out["plan"].contains("Halvor"));
  bool sawVersion = false;
  for (auto& s : out["plan"]["Halvor"]) {
    EXPECT_FALSE(s["sent"].get<bool>());
    EXPECT_NE(s["kind"], "query");
    if (s["sql"] == "UPDATE Sys_DataVer SET Version='09.01.05.0001'") sawVersion = true;
  }
  EXPECT_TRUE(sawVersion);
  EXPECT_EQ(testing::readFile(srv / "Halvor.db"), before);
}

// Client files are copied from pkg/Files into the client folder, subfolders included. Files that
// exist only in the client folder stay.
TEST_F(Cli, ClientFolderIsUpgradedAfterTheDatabases) {
  fs::create_directories(pkg / "Files" / "Rpt");
  testing::writeFile(pkg / "Files" / "Halvor.exe", "new program");
  testing::writeFile(pkg / "Files" / "Rpt" / "Sale.fr3", "report");
  const fs::path client = dir / "clt";
  fs::create_directories(client);
  testing::writeFile(client / "Halvor.exe", "old program");
  testing::writeFile(client / "Keep.txt", "kept");

  // Without the client settings file nothing happens, the databases included.
  std::string before = testing::readFile(srv / "Halvor.db");
  // Without HalvorSet.Ini the folder is refused as wrong-folder. The databases are left untouched
  // as well, so this check comes before any database work.
  Result r = runTool(dir, "upgrade --package '" + pkg.string() + "' --server '" + srv.string() +
                              "' --databases Halvor --client-folder '" + client.string() + "'");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(json::parse(r.out)["client"]["outcome"], "wrong-folder");
  EXPECT_EQ(json::parse(r.out)["upgraded"], json::array());
  EXPECT_EQ(testing::readFile(srv / "Halvor.db"), before);
  EXPECT_EQ(testing::readFile(client / "Halvor.exe"), "old program");
  EXPECT_NE(testing::readFile(dir / "stderr.txt").find("对不起,软件路径不正确,请检查！"), std::string::npos);

  // With the settings file present the run goes through, and CurVer moves from 1.0 to the
  // package's client version 2.0.
  testing::writeFile(client / "HalvorSet.Ini", "[Update]\r\nCurVer=1.0\r\n");
  r = runTool(dir, "upgrade --package '" + pkg.string() + "' --server '" + srv.string() +
                       "' --databases Halvor --client-folder '" + client.string() + "'");
  EXPECT_EQ(r.code, 0) << testing::readFile(dir / "stderr.txt");
  json out = json::parse(r.out);
  EXPECT_EQ(out["upgraded"], json({"Halvor"}));
  EXPECT_EQ(out["client"], json({{"outcome", "done"}, {"failedFiles", json::array()}}));
  EXPECT_EQ(testing::readFile(client / "Halvor.exe"), "new program");
  EXPECT_EQ(testing::readFile(client / "Rpt" / "Sale.fr3"), "report");
  EXPECT_EQ(testing::readFile(client / "Keep.txt"), "kept");
  EXPECT_EQ(SettingsFile(client / "HalvorSet.Ini").read("Update", "CurVer"), "2.0");
  std::string err = testing::readFile(dir / "stderr.txt");
  EXPECT_NE(err.find("Ok,数据库升级完毕！！！"), std::string::npos);
  EXPECT_NE(err.find("Ok,升级完毕！！！"), std::string::npos);

  // A plan never copies.
  EXPECT_EQ(runTool(dir, "upgrade --plan --package '" + pkg.string() + "' --server '" + srv.string() +
                             "' --client-folder '" + client.string() + "'")
                .code,
            1);
}

// --log must not point at a file that is not a statement log. Both the target database and the
// package are refused and stay byte-identical.
TEST_F(Cli, TheLogNeverOverwritesADatabaseAndItsWriteErrorsCount) {
  const std::string base = "upgrade --package '" + pkg.string() + "' --server '" + srv.string() + "' --databases Halvor";
  const std::string target = testing::readFile(srv / "Halvor.db");
  const std::string packageBytes = testing::readFile(pkg / kPackageFileName);
  for (const fs::path& precious : {srv / "Halvor.db", pkg / kPackageFileName}) {
    Result r = runTool(dir, base + " --log '" + precious.string() + "'");
    EXPECT_NE(r.code, 0) << precious;
    EXPECT_NE(testing::readFile(dir / "stderr.txt").find("not a statement log"), std::string::npos);
  }
  EXPECT_TRUE(testing::readFile(srv / "Halvor.db") == target);
  EXPECT_TRUE(testing::readFile(pkg / kPackageFileName) == packageBytes);

  // A full disk: the database is not upgraded unrecorded, and the run fails.
  if (fs::is_character_file("/dev/full")) {
    Result r = runTool(dir, base + " --log /dev/full");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(json::parse(r.out)["failed"], json({"Halvor"}));
    EXPECT_NE(testing::readFile(dir / "stderr.txt").find("cannot write the log /dev/full"), std::string::npos);
    EXPECT_TRUE(testing::readFile(srv / "Halvor.db") == target);
  } else {
    // Counted as a failure rather than a skip, so the log-write case cannot pass unnoticed.
    ADD_FAILURE() << "this machine has no /dev/full device";
  }

  // A log of an earlier run may be written over.
  ASSERT_EQ(runTool(dir, base + " --plan --log '" + (dir / "log.jsonl").string() + "'").code, 0);
  EXPECT_EQ(runTool(dir, base + " --log '" + (dir / "log.jsonl").string() + "'").code, 0);
}

// Errors in the arguments or the package end the run with exit 1 and empty stdout, before any
// database or settings file is written.
TEST_F(Cli, NamingNoDatabaseOrAPackageWithoutVersionIsAnErrorBeforeAnythingIsTouched) {
  const std::string target = testing::readFile(srv / "Halvor.db");
  const std::string base = "upgrade --package '" + pkg.string() + "' --server '" + srv.string() + "'";
  // Three ways of naming no database: the option missing, empty, or holding only commas and
  // blanks.
  for (const std::string& databases : {std::string(), std::string(" --databases ''"), std::string(" --databases ' , ,'")}) {
    Result r = runTool(dir, base + databases);
    EXPECT_EQ(r.code, 1) << databases;
    EXPECT_EQ(r.out, "") << databases;
    EXPECT_NE(testing::readFile(dir / "stderr.txt").find("no database named"), std::string::npos);
  }
  // Empties the package's version. The run must stop, and no HalvorPath.Ini may appear under the
  // WINDIR folder.
  testing::sqlite(pkg / kPackageFileName, "UPDATE Sys_Version SET Version=''");
  Result r = runTool(dir, base + " --databases Halvor");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(testing::readFile(dir / "stderr.txt").find("names no version"), std::string::npos);
  EXPECT_TRUE(testing::readFile(srv / "Halvor.db") == target);
  EXPECT_FALSE(fs::exists(dir / "win" / "HalvorPath.Ini"));
}

// Both client-folder refusals happen before the databases are touched, so Halvor.db stays
// byte-identical.
TEST_F(Cli, AClientFolderThatCannotBeServedIsRefusedBeforeTheDatabases) {
  const std::string target = testing::readFile(srv / "Halvor.db");
  const std::string base =
      "upgrade --package '" + pkg.string() + "' --server '" + srv.string() + "' --databases Halvor --client-folder ";
  // Inside the package's own client files: the copy would copy itself without end.
  const fs::path inside = pkg / "Files" / "clt";
  fs::create_directories(inside);
  testing::writeFile(inside / "HalvorSet.Ini", "[Update]\r\n");
  testing::writeFile(pkg / "Files" / "Halvor.exe", "new");
  Result r = runTool(dir, base + "'" + inside.string() + "'");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(testing::readFile(dir / "stderr.txt").find("软件路径位于升级包的客户端文件夹之内"), std::string::npos);
  // No nested clt copy was made inside the folder itself.
  EXPECT_FALSE(fs::exists(inside / "clt"));
  // A package without client files.
  const fs::path client = dir / "clt";
  fs::create_directories(client);
  testing::writeFile(client / "HalvorSet.Ini", "[Update]\r\n");
  // Removing Files leaves a package with no client files at all.
  fs::remove_all(pkg / "Files");
  r = runTool(dir, base + "'" + client.string() + "'");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(testing::readFile(dir / "stderr.txt").find("升级包中没有客户端文件夹"), std::string::npos);
  EXPECT_TRUE(testing::readFile(srv / "Halvor.db") == target);
}

// env -u clears the three variables main checks, so a run without arguments prints the usage to
// stderr and exits 2.
TEST_F(Cli, WithoutADisplayTheProgramPrintsItsUsage) {
  Result r = runTool(dir, "", "-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(testing::readFile(dir / "stderr.txt").find("upgrade"), std::string::npos);
}

// Connection settings are written into the HalvorPath.Ini under WINDIR; settings show prints the
// password only with --show-password.
TEST_F(Cli, SettingsShowNeverPrintsThePasswordUnlessAsked) {
  SettingsFile settings(dir / "win" / "HalvorPath.Ini");
  saveConnection(settings, "srv1", "管理员", "secret");
  Result r = runTool(dir, "settings show");
  ASSERT_EQ(r.code, 0);
  json out = json::parse(r.out);
  EXPECT_EQ(out["server"], "srv1");
  EXPECT_EQ(out["user"], "管理员");
  EXPECT_FALSE(out.contains("password"));
  EXPECT_EQ(r.out.find("secret"), std::string::npos);
  // The client path was never saved here, so the expected value is a fixed default.
  EXPECT_EQ(out["path"], "D:\\HALVOR\\Clt\\");
  r = runTool(dir, "settings show --show-password");
  EXPECT_EQ(json::parse(r.out)["password"], "secret");
}

// Each .db file is listed as a database named by its stem, in sorted order.
TEST_F(Cli, DatabasesListsTheEmbeddedServer) {
  testing::sqlite(srv / "Branch.db", "CREATE TABLE t(x)");
  Result r = runTool(dir, "databases --server '" + srv.string() + "'");
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(json::parse(r.out)["databases"], json({"Branch", "Halvor"}));
  // A package path that does not exist makes upgrade exit 1.
  EXPECT_EQ(runTool(dir, "upgrade --package '" + (dir / "none").string() + "' --server x --databases a").code, 1);
}

}  // namespace
}  // namespace halvor::update
