#!/usr/bin/env bash
# Registers Tamsek.ocx with the system's regsvr32 under Wine, checks the keys,
# unregisters it and checks they are gone, then registers it again:
#   regsvr32_test.sh PATH/Tamsek.ocx
# Wine's programs exit 0 even when they fail, so every check is read from the
# registry itself; the last line is the result the runner reads.
set -uo pipefail
ocx="$1"
export WINEDEBUG="${WINEDEBUG:--all}"
clsid='HKEY_CLASSES_ROOT\CLSID\{CA69969C-2F27-41D3-954D-A48B941C3BA7}'
failures=0
check() {  # check NAME COMMAND... : passes when COMMAND succeeds
  local name="$1"; shift
  if "$@" >/dev/null 2>&1; then echo "CHECK $name: ok"; else echo "CHECK $name: FAILED"; failures=$((failures + 1)); fi
}
query() { wine reg query "$@" 2>/dev/null | tr -d '\r'; }
has_value() { query "$1" ${2:+/v "$2"} | grep -qi -- "$3"; }
has_key() { query "$1" | grep -q .; }
lacks_key() { ! has_key "$1"; }

wine regsvr32 /s "$ocx"
check "InprocServer32 names the control" has_value "$clsid\\InprocServer32" "" 'Tamsek.ocx'
check "threading model Apartment" has_value "$clsid\\InprocServer32" ThreadingModel Apartment
check "ProgID" has_value "$clsid\\ProgID" "" 'VXFPEngXControl.VXFPEngX'
check "MiscStatus\\1 = 132497" has_value "$clsid\\MiscStatus\\1" "" 132497
# An empty key lists nothing of its own; its parent lists it.
check "Control key" has_value "$clsid" "" 'Control$'
check "type library registered" has_key 'HKEY_CLASSES_ROOT\TypeLib\{D95CB779-00CB-4B49-97B9-9F0B61CAB3C1}\4.0'
check "ProgID names the class" has_value 'HKEY_CLASSES_ROOT\VXFPEngXControl.VXFPEngX\CLSID' "" 'CA69969C'

wine regsvr32 /u /s "$ocx"
check "unregistered class is gone" lacks_key "$clsid"
check "unregistered ProgID is gone" lacks_key 'HKEY_CLASSES_ROOT\VXFPEngXControl.VXFPEngX'
check "unregistered type library is gone" lacks_key 'HKEY_CLASSES_ROOT\TypeLib\{D95CB779-00CB-4B49-97B9-9F0B61CAB3C1}'
wine regsvr32 /s "$ocx"
check "registered again" has_value "$clsid\\ProgID" "" 'VXFPEngXControl.VXFPEngX'

if [ "$failures" -eq 0 ]; then
  echo "TAMSEK-TEST-RESULT regsvr32: PASSED"
  exit 0
fi
echo "TAMSEK-TEST-RESULT regsvr32: FAILED ($failures checks)"
exit 1
