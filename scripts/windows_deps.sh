#!/usr/bin/env bash
# Cross-builds, for 32-bit Windows, the static libraries the Windows tree links,
# from the sources Debian ships (nothing of them is kept in the repository):
#   zlib, libpng1.6, tiff    image files in the tests (tamsek_imageio, vxfpCap)
#   libjpeg-turbo            JPEG files written by the engine
#   libb64                   Base64 template strings
#   stb (libstb-dev)         stb_image, compiled here from Debian's headers
#   googletest               from /usr/src/googletest (Debian's googletest)
#
#   scripts/windows_deps.sh [PREFIX]      default: build-win/deps
#
# Each library is built once with cmake/mingw-i686.cmake and installed into
# PREFIX (lib/, include/, lib/pkgconfig/, lib/cmake/); PREFIX.work keeps the
# unpacked sources and the build trees. A library whose stamp PREFIX/.built-NAME
# matches this script's recipe is not built again; delete the stamp (or PREFIX)
# to force it. Configure a tree against PREFIX with
#   -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DTAMSEK_WIN_DEPS=PREFIX
# Needs deb-src entries for apt and dpkg-dev (scripts/deps.sh sets both up).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
prefix="$(realpath -m "${1:-build-win/deps}")"
work="$prefix.work"
toolchain="$root/cmake/mingw-i686.cmake"
jobs="$(nproc)"
# Changing a recipe below: raise this number and every library is built again.
recipe=1
mkdir -p "$prefix/lib/pkgconfig" "$prefix/include" "$work/src" "$work/build"

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

built() { [ "$(cat "$prefix/.built-$1" 2>/dev/null)" = "$recipe $2" ]; }
mark() { echo "$recipe $2" >"$prefix/.built-$1"; }

# source PACKAGE: unpacks Debian's source package PACKAGE (with Debian's
# changes applied) under $work/src and prints its folder. When the archive
# answers only for the upstream tarball, that tarball is used as it is.
source_of() {
  local pkg="$1" dir="$work/src/$1"
  if [ ! -f "$dir/.unpacked" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    if ! (cd "$dir" && apt-get source -qq "$pkg" >"$dir.log" 2>&1); then
      echo "windows_deps: the Debian changes of $pkg cannot be fetched; building its upstream tarball" >&2
      rm -rf "$dir" && mkdir -p "$dir"
      (cd "$dir" && apt-get source -qq --tar-only "$pkg" >"$dir.log" 2>&1 && tar xf ./*.orig.tar.*) || {
        cat "$dir.log" >&2
        echo "windows_deps: cannot fetch the source of $pkg (are deb-src entries set up? see scripts/deps.sh)" >&2
        return 1
      }
    fi
    touch "$dir/.unpacked"
  fi
  find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n 1
}

version_of() { basename "$1"; }

# cmake_build NAME SOURCE TARGET [CMAKE ARGS...]: configures and builds TARGET
# (install: the library's own installation into PREFIX).
cmake_build() {
  local name="$1" src="$2" target="$3"
  shift 3
  local tree="$work/build/$name"
  rm -rf "$tree"
  echo "windows_deps: building $name ($(version_of "$src"))"
  cmake -S "$src" -B "$tree" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTAMSEK_WIN_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF "${launcher[@]}" "$@" >"$tree.log" 2>&1 || { cat "$tree.log" >&2; return 1; }
  cmake --build "$tree" -j "$jobs" --target "$target" >>"$tree.log" 2>&1 || { tail -n 60 "$tree.log" >&2; return 1; }
}

cc=(i686-w64-mingw32-gcc-posix -O2)
ar=i686-w64-mingw32-gcc-ar-posix

# --- zlib (libpng needs it) ---------------------------------------------------
src="$(source_of zlib)"
if ! built zlib "$(version_of "$src")"; then
  # Only the static library: Debian's source lacks the resources of the DLL.
  cmake_build zlib "$src" zlibstatic
  cp "$work/build/zlib/libzlibstatic.a" "$prefix/lib/libz.a"
  cp "$src/zlib.h" "$work/build/zlib/zconf.h" "$prefix/include/"
  mark zlib "$(version_of "$src")"
fi

# --- libpng -------------------------------------------------------------------
src="$(source_of libpng1.6)"
if ! built libpng "$(version_of "$src")"; then
  cmake_build libpng "$src" install -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DPNG_BUILD_ZLIB=OFF -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include"
  mark libpng "$(version_of "$src")"
fi

# --- libtiff: uncompressed, PackBits and LZW images (no codec libraries) ------
src="$(source_of tiff)"
if ! built tiff "$(version_of "$src")"; then
  cmake_build tiff "$src" install -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF \
    -Dzlib=OFF -Dlibdeflate=OFF -Dpixarlog=OFF -Djpeg=OFF -Dold-jpeg=OFF -Djbig=OFF -Dlerc=OFF -Dlzma=OFF \
    -Dzstd=OFF -Dwebp=OFF
  mark tiff "$(version_of "$src")"
fi

# --- libjpeg-turbo (portable C code; the SIMD parts need nasm) ----------------
src="$(source_of libjpeg-turbo)"
if ! built libjpeg-turbo "$(version_of "$src")"; then
  cmake_build libjpeg-turbo "$src" install -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF \
    -DWITH_JAVA=OFF -DCMAKE_INSTALL_LIBDIR="$prefix/lib"
  mark libjpeg-turbo "$(version_of "$src")"
fi

# --- libb64 (two C files; its own build is a plain Makefile) -------------------
src="$(source_of libb64)"
if ! built libb64 "$(version_of "$src")"; then
  echo "windows_deps: building libb64 ($(version_of "$src"))"
  tree="$work/build/libb64"
  rm -rf "$tree" && mkdir -p "$tree" "$prefix/include/b64"
  for f in cencode cdecode; do "${cc[@]}" -I"$src/include" -c "$src/src/$f.c" -o "$tree/$f.o"; done
  rm -f "$prefix/lib/libb64.a"
  "$ar" rcs "$prefix/lib/libb64.a" "$tree"/*.o
  cp "$src"/include/b64/*.h "$prefix/include/b64/"
  mark libb64 "$(version_of "$src")"
fi

# --- stb: the image reader, compiled from Debian's headers --------------------
stb_version="$(dpkg-query -W -f='${Version}' libstb-dev)"
if ! built stb "$stb_version"; then
  echo "windows_deps: building stb ($stb_version)"
  tree="$work/build/stb"
  rm -rf "$tree" && mkdir -p "$tree" "$prefix/include/stb"
  cp /usr/include/stb/*.h "$prefix/include/stb/"
  printf '#define STB_IMAGE_IMPLEMENTATION\n#include "stb_image.h"\n' >"$tree/stb_image.c"
  "${cc[@]}" -I"$prefix/include/stb" -c "$tree/stb_image.c" -o "$tree/stb_image.o"
  rm -f "$prefix/lib/libstb.a"
  "$ar" rcs "$prefix/lib/libstb.a" "$tree/stb_image.o"
  cat >"$prefix/lib/pkgconfig/stb.pc" <<PC
prefix=$prefix
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: stb
Description: stb single-file libraries (stb_image compiled)
Version: $stb_version
Cflags: -I\${includedir}/stb
Libs: -L\${libdir} -lstb
PC
  mark stb "$stb_version"
fi

# --- GoogleTest and GoogleMock ------------------------------------------------
gtest_version="$(dpkg-query -W -f='${Version}' googletest)"
if ! built googletest "$gtest_version"; then
  cmake_build googletest /usr/src/googletest install -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=ON
  mark googletest "$gtest_version"
fi
echo "windows_deps: libraries for Windows ready in $prefix"
