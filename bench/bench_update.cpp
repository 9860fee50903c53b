// One database upgrade on the embedded server from a package whose menu table holds
// 5,000 rows: 5,000 insert statements plus the upgrade's own few. Each iteration
// upgrades a fresh copy of the same target file. The files lie in a folder on disk
// (HALVOR_BENCH_DIR, default the current folder): on a memory file system the cost of
// making each commit durable would not show.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "update/engine/embedded.h"
#include "update/engine/package.h"
#include "update/engine/sqlite_db.h"
#include "update/engine/upgrader.h"

namespace {

namespace fs = std::filesystem;
using namespace halvor::update;

constexpr int kMenuRows = 5000;

void sqlite(const fs::path& file, const std::string& sql) {
  SqliteDatabase db(file, SqliteConnection::Mode::Create);
  db.connection().run(sql, {}, true, nullptr);
}

struct Fixture {
  fs::path root;
  fs::path package;
  fs::path server;
  fs::path targetTemplate;

  Fixture() {
    const char* base = std::getenv("HALVOR_BENCH_DIR");
    root = fs::absolute(base && *base ? fs::path(base) : fs::current_path()) /
           ("bench-update-" + std::to_string(::getpid()));
    fs::remove_all(root);
    package = root / "pkg";
    server = root / "srv";
    fs::create_directories(server);
    createEmptyPackage(package, "09.01.05.0001", "2.0");
    std::string rows = "BEGIN;";
    for (int i = 0; i < kMenuRows; ++i)
      rows += "INSERT INTO Sys_Action VALUES ('" + std::to_string(i / 100) + "','" + std::to_string(i) +
              "','Menu " + std::to_string(i) + "','0','1','F','C','09.01.05.0001','');";
    rows += "COMMIT;";
    sqlite(package / kPackageFileName, rows);
    targetTemplate = root / "template.db";
    sqlite(targetTemplate,
           "CREATE TABLE Sys_Shop(ShopId INTEGER, Name TEXT); INSERT INTO Sys_Shop VALUES (1,'Main');"
           "CREATE TABLE Sys_Report(ReportId INTEGER, Name TEXT, Format TEXT, Data BLOB);"
           "CREATE TABLE Sys_Action(PrId,AcId,Caption,Style,Icon,FuncKey,CaseKey,Version,AcPara);"
           "CREATE TABLE Sys_Navigate(NavigateNo,Caption,FuncKey,ImageIndex,ShortKey,NvPara,Version);"
           "CREATE TABLE Sys_Del(DelId,TbName,ChName,TbType,RunSql,Version);"
           "CREATE TABLE Sys_Control(ControlId,Name,Mark,ValueType,UseValue,DefaultValue,Confine,OutLine,"
           "Version,Class);"
           "CREATE TABLE Sys_Bill(BillId,Name,PreFix,Len,Class,Type,Version,LastDate);"
           "CREATE TABLE Sys_User(UserId,PassWord,ApiPass);");
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void BM_UpgradeWith5000Statements(benchmark::State& state) {
  Fixture f;
  auto package = openPackage(f.package);
  EmbeddedConnector connector;
  UpgradeObserver quiet;
  Upgrader upgrader(*package, connector, nullptr, quiet);
  const UpgradeOptions options{"embedded:" + f.server.string(), "", "", 0, false};
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(f.targetTemplate, f.server / "Halvor.db", fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    if (upgrader.upgradeDatabase("Halvor", options) != Outcome::Upgraded)
      throw std::runtime_error("the benchmark upgrade failed");
  }
  state.counters["statements"] = kMenuRows;
}
BENCHMARK(BM_UpgradeWith5000Statements)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace
