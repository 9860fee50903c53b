#!/usr/bin/env bash
# Configures and builds one build tree.
#   scripts/build.sh            -> build/        (Release, every target)
#   scripts/build.sh asan       -> build-asan/   (AddressSanitizer + UndefinedBehaviorSanitizer)
#   scripts/build.sh tsan       -> build-tsan/   (ThreadSanitizer: the threaded code, platform and
#                                                 sensor, and their tests; tests labelled "threaded")
#   scripts/build.sh windows    -> build-win/    (32-bit Windows, cross-built with mingw-w64;
#                                                 the libraries it links in build-win/deps/)
# Further arguments name the targets to build instead of the mode's default.
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-release}"
shift || true
jobs="$(nproc)"
targets=("$@")
# -O1 with line tables only for the sanitizer trees: the sanitizers report file
# and line, and the tree compiles in about half the time of -O2 -g.
sanitizer_flags=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
                 "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
case "$mode" in
  release) dir=build; args=(-DCMAKE_BUILD_TYPE=Release) ;;
  asan)    dir=build-asan; args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMSEK_SANITIZE=ON -DTAMSEK_BENCH=OFF
                                 "${sanitizer_flags[@]}") ;;
  tsan)    dir=build-tsan; args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMSEK_TSAN=ON -DTAMSEK_BENCH=OFF
                                 "${sanitizer_flags[@]}")
           [ ${#targets[@]} -gt 0 ] || targets=(platform_tests sensor_tests) ;;
  windows) dir=build-win
           ./scripts/windows_deps.sh build-win/deps
           args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
                 "-DTAMSEK_WIN_DEPS=$(pwd)/build-win/deps" -DTAMSEK_BENCH=OFF) ;;
  *) echo "unknown build mode: $mode" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" "${args[@]}" >/dev/null
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
else
  cmake --build "$dir" -j "$jobs"
fi
