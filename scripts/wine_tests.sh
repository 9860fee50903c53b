#!/usr/bin/env bash
# Runs the tests of the Windows tree under Wine:
#   scripts/wine_tests.sh [BUILD-DIR] [CTEST ARGS...]      default build-win
# Every run gets a fresh 32-bit prefix in BUILD-DIR/pfx; only that prefix's
# wineserver is stopped at the end. Each test prints a result line that
# tools/wine/run_test.sh checks (Wine's exit status alone proves nothing).
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build-win}"
shift || true
export WINEPREFIX="$(realpath "$dir")/pfx" WINEARCH=win32 WINEDEBUG=-all
# No Mono or Gecko installation into the prefix (nothing here needs them).
export WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# Message-only windows need no display; a virtual one serves the tests that draw
# and the control's container test. The prefix is made on that display too:
# Wine's desktop process, started with the prefix, keeps the display it found,
# and top-level windows of every later program go through it.
xvfb-run -a bash -c '
  start=$SECONDS
  wine wineboot -i >/dev/null 2>&1
  echo "wine prefix ready in $((SECONDS - start)) s"
  ctest --test-dir "$0" --output-on-failure -j "$(nproc)" "${@}"' "$dir" "$@"
