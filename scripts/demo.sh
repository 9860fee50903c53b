#!/usr/bin/env bash
# The main job on embedded defaults, as a walkthrough: installs what it needs,
# builds, then
#  1. makes a small set of synthetic fingerprints (no outside data needed);
#  2. draws one of them with the minutiae the engine finds;
#  3. starts the engine on the virtual sensor, which plays the prints as if
#     fingers touched it: each finger is enrolled from three captures, its
#     template kept as a Base64 string and put into a cache, and every later
#     capture is identified in that cache;
#  4. upgrades a sample database of the business application on the embedded
#     server from a sample package and shows its version before and after.
# Everything it writes goes to out/demo/. --json shows the engine's raw event
# lines instead of the table.
set -euo pipefail
cd "$(dirname "$0")/.."
json=0
[ "${1:-}" = "--json" ] && json=1

./scripts/deps.sh
./scripts/build.sh release tamsek halvor-update vxfpCap fpslib mi >/dev/null
tamsek=build/tools/tamsek
out=out/demo
rm -rf "$out"
mkdir -p "$out"
fingers=8
impressions=8

echo
echo "== 1. Synthetic fingerprints"
echo "Generating $fingers fingers with $impressions impressions each (seed 2026)..."
"$tamsek" synth --fingers "$fingers" --impressions "$impressions" --seed 2026 -o "$out/prints" >/dev/null
echo "$(ls "$out/prints" | wc -l) images in $out/prints (files <finger>_<impression>.png, 500 dpi)."

echo
echo "== 2. What the engine sees in one print"
"$tamsek" show "$out/prints/101_1.png" -o "$out/101_1-minutiae.png" >/dev/null
echo "Skeleton, minutiae and singular points of 101_1: $out/101_1-minutiae.png"

echo
echo "== 3. Enrollment and identification on the virtual sensor"
echo "Three captures of each finger enroll it (when they do not merge, its next three are tried, as"
echo "a user tries again at a sensor); every later capture is identified in the cache."
if [ "$json" = 1 ]; then
  "$tamsek" live --images "$out/prints" --enroll-count 3 --retries 1 --identify
else
  "$tamsek" live --images "$out/prints" --enroll-count 3 --retries 1 --identify | scripts/demo_live_table.py "$out/templates"
  echo "Registration templates as Base64 strings: $out/templates/"
fi

echo
echo "== 4. Upgrading a database of the business application"
HALVOR_DEMO_DIR="$out/upgrade" HALVOR_DEMO_QUIET=1 update/scripts/demo_upgrade.sh build/update/halvor-update
