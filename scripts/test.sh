#!/usr/bin/env bash
# Installs dependencies, builds the Release and the sanitizer trees, and runs every test
# (Release: all; ASan+UBSan: all but the slow ones; ThreadSanitizer: the threaded ones);
# then builds the Windows tree (32-bit, mingw-w64) and runs its tests under Wine.
# TAMSEK_WINDOWS=0 leaves the Windows tree out (a quicker local loop); CI always runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
timings=()
step() {
  local name="$1"
  shift
  local start=$SECONDS
  "$@"
  timings+=("$(printf '%-36s %5d s' "$name" $((SECONDS - start)))")
}
report() {
  echo "== time per part"
  printf '%s\n' "${timings[@]}"
}
trap report EXIT

step "dependencies" ./scripts/deps.sh
step "native build (Release)" ./scripts/build.sh release
step "native tests (Release)" bash -c 'cd build && ctest --output-on-failure -j "$(nproc)"'
step "sanitizer build" ./scripts/build.sh asan
# The sanitizer tree runs the unit tests (the long whole-data-set checks carry the label "slow").
step "sanitizer tests" bash -c 'cd build-asan && ctest --output-on-failure -j "$(nproc)" -LE slow'
# ThreadSanitizer tree: the threaded code (platform, sensor manager, run-time
# libraries) and its tests, labelled "threaded".
step "ThreadSanitizer build" ./scripts/build.sh tsan
step "ThreadSanitizer tests" bash -c 'cd build-tsan && ctest --output-on-failure -j "$(nproc)" -L threaded'
# libFuzzer targets, each for a bounded time (clang build in build-fuzz/).
step "fuzzing" ./scripts/fuzz.sh
if [ "${CI:-}" = true ] || [ "${TAMSEK_WINDOWS:-1}" != 0 ]; then
  step "Windows libraries (Debian sources)" ./scripts/windows_deps.sh build-win/deps
  step "Windows build" ./scripts/build.sh windows
  step "Windows tests under Wine" ./scripts/wine_tests.sh build-win
else
  echo "(Windows tree left out: TAMSEK_WINDOWS=0)"
fi
