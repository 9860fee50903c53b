# Cross build for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686).
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
#         -DTAMSEK_WIN_DEPS=<prefix of the cross-built libraries>
#
# The -posix variants of the compilers provide std::thread and its relatives
# (the default i686-w64-mingw32-g++ is the win32-threads variant without them).
# Every program and library links libgcc, libstdc++ and winpthread statically:
# what is built here needs nothing but Windows' own DLLs (KERNEL32, USER32,
# GDI32, msvcrt, ...). TAMSEK_WIN_DEPS is the prefix scripts/windows_deps.sh
# fills with static libraries built from Debian's sources (zlib, libpng, libtiff,
# libjpeg-turbo, inih, libb64, stb, GoogleTest); find_package, find_library and
# pkg-config look there and in the mingw sysroot, never in the host's /usr.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(TAMSEK_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TAMSEK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAMSEK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TAMSEK_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${TAMSEK_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${TAMSEK_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Passed on to the try_compile projects CMake configures with this file.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAMSEK_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${TAMSEK_MINGW_TRIPLE})
if(TAMSEK_WIN_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${TAMSEK_WIN_DEPS})
  set(ENV{PKG_CONFIG_LIBDIR} "${TAMSEK_WIN_DEPS}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime: libgcc, libstdc++ and winpthread go into each module.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Programs built here run under Wine on this machine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
