#!/usr/bin/env bash
# A full embedded database upgrade, end to end, in temporary folders:
#   1. an empty package (halvor-update package init) filled with sample content,
#   2. an embedded server folder with one database of the business application,
#   3. the picker's database list, a --plan run, the upgrade itself (with a statement
#      log), the resulting version and settings, and a second run that finds it current.
# Usage: update/scripts/demo_upgrade.sh [path/to/halvor-update]
# HALVOR_DEMO_DIR keeps the package, server and log in that folder (default: a
# temporary one, removed at the end); HALVOR_DEMO_QUIET=1 prints a short
# walkthrough (versions before and after) instead of every step's output.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
tool="${1:-$root/build/update/halvor-update}"
[ -x "$tool" ] || { echo "halvor-update not found at $tool (build first)" >&2; exit 2; }
command -v sqlite3 >/dev/null || { echo "sqlite3 is needed (scripts/deps.sh installs it)" >&2; exit 2; }

if [ -n "${HALVOR_DEMO_DIR:-}" ]; then
  work="$HALVOR_DEMO_DIR"
  rm -rf "$work"
  mkdir -p "$work"
  work="$(cd "$work" && pwd)"
else
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
fi
quiet="${HALVOR_DEMO_QUIET:-0}"
say() { [ "$quiet" = 1 ] || echo "$@"; }
# In the walkthrough a step's own output goes to the run's log.
run() { if [ "$quiet" = 1 ]; then "$@" >>"$work/demo.log" 2>&1; else "$@"; fi; }
version() { sqlite3 "$server/Halvor.db" "SELECT Version FROM Sys_DataVer" 2>/dev/null || true; }
export WINDIR="$work/windows"   # keeps HalvorPath.Ini away from the real Windows folder
pkg="$work/package"
server="$work/server"

say "== package init"
run "$tool" package init "$pkg" --version 09.01.05.0001 --client-version 2.0
sqlite3 "$pkg/Data.Db" <<'SQL'
INSERT INTO Sys_Pre VALUES ('09.01.01.0001','CREATE TABLE IF NOT EXISTS Sys_Log(Msg TEXT)');
INSERT INTO Sys_Table VALUES ('Sys_Shop','CREATE TABLE Sys_Shop(ShopId INTEGER, Name TEXT)','',1);
INSERT INTO Sys_Table VALUES ('Sys_Goods','CREATE TABLE Sys_Goods(GoodsId INTEGER, Name TEXT, Price REAL)',
                              'CREATE UNIQUE INDEX IX_Sys_Goods ON Sys_Goods(GoodsId)',2);
INSERT INTO Sys_Field VALUES ('Sys_Shop','Address','varchar','50','''''');
INSERT INTO Sys_Field VALUES ('Sys_Shop','Level','int','','');
INSERT INTO Sys_View VALUES ('VI_ISTO_STOCK','CREATE VIEW VI_ISTO_STOCK AS SELECT ShopId, Name, Address FROM Sys_Shop',1);
INSERT INTO Sys_View VALUES ('VI_Goods','CREATE VIEW VI_Goods AS SELECT GoodsId, Name FROM Sys_Goods',2);
INSERT INTO Sys_Proc VALUES ('Sp_Goods_List','CREATE PROCEDURE Sp_Goods_List AS SELECT * FROM Sys_Goods');
INSERT INTO Sys_Report VALUES ('销售单','A4',X'48616C766F72');
INSERT INTO Sys_Action VALUES ('0','100','销售管理','0','1','Sale','','09.01.05.0001','');
INSERT INTO Sys_Navigate VALUES ('01','首页','Home',0,'F2','','09.01.05.0001');
INSERT INTO Sys_Del VALUES (1,'Sys_Sale','销售单','1','DELETE FROM Sys_Sale','09.01.05.0001');
INSERT INTO Sys_Control VALUES (1,'TaxRate','税率','int','17','17','0-100','','09.01.05.0001','Finance');
INSERT INTO Sys_Bill VALUES (1,'Sale','XS',4,'A','1','09.01.05.0001');
INSERT INTO Sys_Other VALUES ('09.01.05.0001','INSERT INTO Sys_Log VALUES (''upgraded to 09.01.05.0001'')');
SQL

say "== target database (embedded server $server)"
mkdir -p "$server"
sqlite3 "$server/Halvor.db" <<'SQL'
CREATE TABLE Sys_Shop(ShopId INTEGER, Name TEXT);
INSERT INTO Sys_Shop VALUES (1,'总店');
CREATE VIEW VI_ISTO_STOCK AS SELECT ShopId FROM Sys_Shop;
CREATE TABLE Sys_Report(ReportId INTEGER, Name TEXT, Format TEXT, Data BLOB);
CREATE TABLE Sys_Action(PrId,AcId,Caption,Style,Icon,FuncKey,CaseKey,Version,AcPara);
CREATE TABLE Sys_Navigate(NavigateNo,Caption,FuncKey,ImageIndex,ShortKey,NvPara,Version);
CREATE TABLE Sys_Del(DelId,TbName,ChName,TbType,RunSql,Version);
CREATE TABLE Sys_Control(ControlId,Name,Mark,ValueType,UseValue,DefaultValue,Confine,OutLine,Version,Class);
INSERT INTO Sys_Control VALUES (1,'TaxRate','税率','int','13','17','0-100','','08.12.31.0001','Finance');
CREATE TABLE Sys_Bill(BillId,Name,PreFix,Len,Class,Type,Version,LastDate);
INSERT INTO Sys_Bill VALUES (12,'Buy','CG',4,'A','1','08.12.31.0001',NULL);
CREATE TABLE Sys_User(UserId,PassWord,ApiPass);
INSERT INTO Sys_User VALUES (1,'#9#2#3#7',NULL);
SQL

if [ "$quiet" = 1 ]; then
  echo "Package $pkg brings the application's databases to version 09.01.05.0001."
  before="$(version)"
  echo "Database Halvor on the embedded server $server: version before: ${before:-none recorded (never upgraded)}."
fi
say "== databases"
run "$tool" databases --server "$server"
if [ "$quiet" != 1 ]; then
  echo "== upgrade --plan"
  plan="$("$tool" upgrade --plan --package "$pkg" --server "$server" --databases Halvor --user sa --password demo)"
  echo "${plan:0:600} ..."
fi
say "== upgrade"
run "$tool" upgrade --package "$pkg" --server "$server" --databases Halvor --user sa --password demo --report 1 \
  --log "$work/statements.jsonl"
if [ "$quiet" = 1 ]; then
  echo "Upgraded: $(wc -l < "$work/statements.jsonl") statements sent; version after: $(version)."
  again="$("$tool" upgrade --package "$pkg" --server "$server" --databases Halvor --user sa --password demo 2>/dev/null || true)"
  if grep -q '"current":\["Halvor"\]' <<<"$again"; then
    echo "A second run finds the database current and changes nothing."
  else
    echo "A second run answered: $again"
  fi
  echo "Package, server, statement log and the run's output: $work"
  exit 0
fi
echo "statements sent: $(wc -l < "$work/statements.jsonl")"
echo "== result"
sqlite3 -header "$server/Halvor.db" "SELECT Version, DbMemo FROM Sys_DataVer;" \
  "SELECT ControlId, Name, UseValue, Version FROM Sys_Control;" "SELECT BillId, Name FROM Sys_Bill ORDER BY BillId;" \
  "SELECT UserId, ApiPass FROM Sys_User;" "SELECT Msg FROM Sys_Log;"
"$tool" settings show
echo "== second run"
"$tool" upgrade --package "$pkg" --server "$server" --databases Halvor --user sa --password demo
