#!/usr/bin/env bash
# Runs one Windows test program under Wine and judges it by its result line:
#   tools/wine/run_test.sh PROGRAM.exe [ARGS...]
# The program's output is shown; the run passes only when the program ended
# with status 0 and its last result line says PASSED (see result_main.cpp).
# WINEPREFIX must name a prepared prefix (scripts/wine_tests.sh makes one).
set -uo pipefail
program="$1"
shift
name="$(basename "$program")"
: "${WINEPREFIX:?WINEPREFIX must name the prefix of this test run}"
export WINEDEBUG="${WINEDEBUG:--all}"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
# The test programs find their data through the paths built into them.
wine "$program" "$@" 2>&1 | tr -d '\r' | tee "$log"
status=${PIPESTATUS[0]}
result="$(grep -a '^TAMSEK-TEST-RESULT ' "$log" | tail -n 1)"
if [ "$status" -eq 0 ] && [[ "$result" == "TAMSEK-TEST-RESULT $name: PASSED"* ]]; then
  echo "wine: $name passed"
  exit 0
fi
echo "wine: $name FAILED (exit status $status, result line: ${result:-none})"
exit 1
