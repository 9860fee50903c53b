#!/usr/bin/env bash
# The main job on embedded defaults: installs what it needs, builds, then
#  1. runs the fingerprint engine's algorithm on real prints: extraction with a picture,
#     enrollment from three captures, 1:1 verification and 1:N identification;
#  2. runs a whole database upgrade of the business application on the embedded
#     (SQLite) server with the upgrade tool.
# Everything it writes goes to out/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
./scripts/build.sh release
tamsek=build/tools/tamsek
out=out/demo
data=../shared/data/fvc2002_db1_b
rm -rf "$out"
mkdir -p "$out/gallery"

if [ -d "$data" ]; then
  echo "== extract one print (template and picture in $out)"
  "$tamsek" extract "$data/101_1.tif" -o "$out/101_1.tpl"
  "$tamsek" show "$data/101_1.tif" -o "$out/101_1.png"

  echo "== enroll every finger of the set from three of its first five impressions"
  # As at a sensor: when three captures do not merge (every one must match the other
  # two), the next ones are tried.
  for finger in 101 102 103 104 105 106 107 108 109 110; do
    enrolled=
    for triple in "1 2 3" "1 2 4" "1 3 4" "2 3 4" "1 2 5" "1 3 5" "2 3 5" "1 4 5" "2 4 5" "3 4 5"; do
      set -- $triple
      if result=$("$tamsek" enroll "$data/${finger}_$1.tif" "$data/${finger}_$2.tif" "$data/${finger}_$3.tif" \
                   -o "$out/gallery/$finger.tpl" 2>/dev/null); then
        echo "$finger from impressions $1, $2, $3: $result"
        enrolled=1
        break
      fi
    done
    [ -n "$enrolled" ] || echo "$finger: no three of its first five impressions merge"
  done

  echo "== verify (1:1): a later impression of 101, then a print of another finger"
  "$tamsek" match "$out/gallery/101.tpl" "$data/101_6.tif"
  "$tamsek" match "$out/gallery/101.tpl" "$data/102_6.tif"

  echo "== identify (1:N) the sixth impression of each finger in the gallery"
  for finger in 101 103 105 107 109; do
    printf '%s_6 -> ' "$finger"
    "$tamsek" identify "$data/${finger}_6.tif" --gallery "$out/gallery"
  done
else
  echo "(no fingerprint images at $data: the algorithm part of the demo is skipped)"
fi

echo "== upgrade tool: a whole embedded database upgrade"
update/scripts/demo_upgrade.sh build/update/halvor-update
