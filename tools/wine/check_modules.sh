#!/usr/bin/env bash
# Checks built Windows modules (DLLs and programs) with objdump:
#   tools/wine/check_modules.sh MODULE...
# - every DLL a module imports is one of Windows' own, so the module needs
#   nothing else at run time (the C++ runtime is linked in statically);
# - every name a DLL exports is plain (no @n decoration of __stdcall).
set -uo pipefail
objdump=i686-w64-mingw32-objdump
# Windows' own DLLs that our modules may import (names compared in lower case).
system_dlls=" kernel32.dll user32.dll gdi32.dll advapi32.dll msvcrt.dll ole32.dll oleaut32.dll shell32.dll
  comdlg32.dll comctl32.dll shlwapi.dll uuid.dll version.dll winmm.dll ws2_32.dll "
failed=0
for module in "$@"; do
  name="$(basename "$module")"
  dump="$("$objdump" -p "$module")" || { echo "$name: cannot read"; failed=1; continue; }
  imports="$(sed -n 's/^\s*DLL Name: //p' <<<"$dump" | tr 'A-Z' 'a-z' | sort -u)"
  for dll in $imports; do
    if [[ "$system_dlls" != *" $dll "* ]]; then
      echo "$name imports $dll, which is not part of Windows"
      failed=1
    fi
  done
  exports="$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | sed -n 's/^\s*\[ *[0-9]*\] //p')"
  if grep -q '@' <<<"$exports"; then
    echo "$name exports decorated names: $(grep '@' <<<"$exports" | tr '\n' ' ')"
    failed=1
  fi
  echo "$name: imports $(echo $imports | tr ' ' ','); $(grep -c . <<<"$exports") exports"
done
if [ "$failed" -eq 0 ]; then
  echo "TAMSEK-TEST-RESULT check_modules: PASSED"
else
  echo "TAMSEK-TEST-RESULT check_modules: FAILED"
fi
exit "$failed"
