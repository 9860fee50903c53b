#!/usr/bin/env bash
# Checks the include graph between the source folders: a folder may include only
# the folders beneath it. Run by CTest (test "layers"); prints every offending
# line and exits 1 when one is found.
set -euo pipefail
cd "$(dirname "$0")/.."

# folder : folders its files (tests included) must never include
rules=(
  "core:extract match engine activex sensor platform tools update pipeline"
  "extract:match engine activex sensor tools update pipeline"
  "match:extract engine activex sensor tools update pipeline"
  "fps:engine activex sensor platform tools update pipeline"
  "platform:core extract match engine activex sensor tools update"
  "sensor:engine activex tools update"
  "engine:activex tools update"
  "activex:tools update"
  "update:core extract match engine activex sensor platform tools"
  "cli:core extract match engine activex sensor platform tools update pipeline"
  "synth:engine activex sensor platform cli tools update pipeline"
)
# Test helpers may read images through the tools' image library; nothing else.
allowed_in_tests='tools/tamsek/image_io.h'

status=0
for rule in "${rules[@]}"; do
  folder="${rule%%:*}"
  [ -d "$folder" ] || continue
  for banned in ${rule#*:}; do
    while IFS= read -r hit; do
      [ -n "$hit" ] || continue
      case "$hit" in
        "$folder"/tests/*"$allowed_in_tests"*|"$folder"/*/tests/*"$allowed_in_tests"*) continue ;;
      esac
      echo "layer violation: $hit"
      status=1
    done < <(grep -rnE "#include \"$banned/" "$folder" --include='*.h' --include='*.cpp' --include='*.inc' || true)
  done
done
[ "$status" -eq 0 ] && echo "include graph: every folder includes only the folders beneath it"
exit "$status"
