#!/usr/bin/env bash
# Runs a VBScript host of the control under Wine's cscript and judges it by
# the result line the script prints (cscript exits 0 even when the script
# fails):
#   cscript_test.sh PATH/Tamsek.ocx SCRIPT.vbs ARGS...
set -uo pipefail
ocx="$1"
script="$2"
shift 2
export WINEDEBUG="${WINEDEBUG:--all}"
name="$(basename "$script")"
wine regsvr32 /s "$ocx"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
# cscript takes Windows paths (a leading / would read as a switch).
wine cscript //nologo "$(winepath -w "$script" 2>/dev/null)" "$@" 2>&1 | tr -d '\r' | tee "$log"
if grep -q "^TAMSEK-TEST-RESULT $name: PASSED" "$log"; then
  exit 0
fi
echo "cscript: $name FAILED (no PASSED result line)"
exit 1
