#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent: when everything is present it does not touch apt at all.
set -euo pipefail
PKGS=(
  build-essential cmake pkg-config git ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev
  libtiff-dev libpng-dev libjpeg-dev libstb-dev libjpeg-turbo-progs
  clang libclang-rt-14-dev
  libinih-dev
  qt6-base-dev fonts-wqy-microhei xvfb xauth
  libsqlite3-dev sqlite3 libssl-dev unixodbc unixodbc-dev tdsodbc odbc-mdbtools
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
