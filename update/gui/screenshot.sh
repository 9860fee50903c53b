#!/usr/bin/env bash
# Pictures of the upgrade tool's main window (client and database mode) and database
# picker, taken under Xvfb with the real program: out/main.png, out/main-database.png,
# out/picker.png. Usage: update/gui/screenshot.sh [BUILD_DIR] [OUT_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out=${2:-$root/out}
mkdir -p "$out"
out=$(cd "$out" && pwd)
bin=$build/update/halvor-update
cmake --build "$build" --target halvor-update >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/client" "$work/windows" "$work/server"

# A package: the program beside Data.Db, Files and the release notes (GBK, CR LF).
"$bin" package init "$work/package" --version 09.01.05.0001 --client-version 2.0.0.15 >/dev/null
cp "$bin" "$work/package/"
printf '%s\r\n' "2009-01-05 连锁版 2.0.0.15 升级说明" "1. 修正零售单在针式打印机上的打印格式" \
  "2. 新增会员积分兑换与储值卡充值报表" "3. 门店要货单支持按供应商拆分" |
  iconv -f UTF-8 -t GBK >"$work/package/升级日志.TXT"

# The client folder, and an embedded server (a folder of database files) saved as the
# last server used.
printf '[Halvor]\r\n' >"$work/client/HalvorSet.Ini"
for db in Halvor 总店 分店一 分店二 分店三 分店四 分店五 东区仓库 西区仓库 加盟店 测试账套 培训账套 2008年账套 2009年账套; do : >"$work/server/$db.db"; done
printf '[Halvor]\r\nPath=%s/\r\nServ=%s\r\n' "$work/client" "$work/server" >"$work/windows/HalvorPath.Ini"

WINDIR="$work/windows" HALVOR_UPDATE_SCREENSHOTS="$out" \
  xvfb-run -a -s "-screen 0 1280x800x24" "$work/package/halvor-update"
ls -l "$out"/main.png "$out"/main-database.png "$out"/picker.png
