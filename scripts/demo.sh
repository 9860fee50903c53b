#!/usr/bin/env bash
# The main job on embedded defaults: installs what it needs, builds, and runs
# the algorithm end to end on what the build can do today.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
./scripts/build.sh release
out="out/demo"
mkdir -p "$out"
echo "== parameters of a fresh context with preset 200 (excerpt)"
build/tools/tamsek params --preset 200 | head -c 300; echo " ..."
echo "== a hand-made feature set written as a registration template and decoded again"
cat > "$out/features.json" <<'JSON'
{"density": 96,
 "minutiae": [{"x": 120, "y": 88, "direction": 30, "type": 0, "variation": 12},
              {"x": 201, "y": 143, "direction": 200, "type": 1, "variation": 40},
              {"x": 160, "y": 250, "direction": 95, "type": 0, "variation": 8}],
 "singular": [{"x": 180, "y": 170, "direction": 60, "type": 1}],
 "mapWidth": 4, "mapHeight": 3,
 "map": [[10, 12, 14, 255], [20, 22, 24, 26], [255, 40, 44, 48]]}
JSON
build/tools/tamsek template encode "$out/features.json" --version 26 --kind 1 -o "$out/features.tpl"
build/tools/tamsek template decode "$out/features.tpl"
