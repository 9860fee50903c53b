#!/usr/bin/env bash
# Installs dependencies, builds the Release and the sanitizer trees, and runs every test
# (Release: all; ASan+UBSan: all but the slow ones; ThreadSanitizer: the threaded ones).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
./scripts/build.sh release
(cd build && ctest --output-on-failure -j "$(nproc)")
./scripts/build.sh asan
# The sanitizer tree runs the unit tests (the long whole-data-set checks carry the label "slow").
(cd build-asan && ctest --output-on-failure -j "$(nproc)" -LE slow)
# ThreadSanitizer tree: the threaded code (platform, sensor manager, run-time
# libraries) and its tests, labelled "threaded".
./scripts/build.sh tsan
(cd build-tsan && ctest --output-on-failure -j "$(nproc)" -L threaded)
# libFuzzer targets, each for a bounded time (clang build in build-fuzz/).
./scripts/fuzz.sh
