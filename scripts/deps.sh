#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need, and
# prepares apt for the Windows tree: the i386 architecture (32-bit Wine) and
# deb-src entries (scripts/windows_deps.sh builds libraries from Debian's
# sources). Idempotent: when everything is present it does not touch apt at all.
set -euo pipefail
PKGS=(
  build-essential cmake pkg-config git ca-certificates
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libcli11-dev nlohmann-json3-dev
  libtiff-dev libpng-dev libjpeg-dev libstb-dev libjpeg-turbo-progs
  clang libclang-rt-14-dev
  libb64-dev
  qt6-base-dev fonts-wqy-microhei xvfb xauth
  libsqlite3-dev sqlite3 libssl-dev unixodbc unixodbc-dev tdsodbc odbc-mdbtools
  # The Windows tree: cross compilers, widl and friends, Wine (32-bit prefixes
  # need wine32), and dpkg-dev for apt-get source; the Windows IDL files of
  # libwine-dev and python3 for the control's type library.
  g++-mingw-w64-i686 mingw-w64-tools wine wine32:i386 wine64 dpkg-dev libwine-dev python3
)
SRC_LIST=/etc/apt/sources.list.d/tamsek-deb-src.sources
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
refresh=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  refresh=1
fi
if [ ! -f "$SRC_LIST" ]; then
  # Source entries for the suites the binary entries use (Debian 12).
  $SUDO tee "$SRC_LIST" >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  refresh=1
fi
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ] && [ "$refresh" -eq 0 ]; then
  exit 0
fi
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
fi
