# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 compilers, the
# posix thread variant (GoogleTest needs std::mutex, which the win32 variant
# lacks), and runs what it builds under Wine: CMAKE_CROSSCOMPILING_EMULATOR
# lets gtest_discover_tests list and ctest run the Windows test binaries.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake ...
#
# The shipped programs use no threads and are built with the win32 thread
# variant instead (mingw-w64-x86_64-win32.cmake, which sets
# TOLVAN_MINGW_THREADS and includes this file): the posix variant links
# winpthreads in, whose thread-suspending and memory-protecting imports a
# virus scanner holds against an unsigned program.
#
# Libraries built for Windows outside the MinGW root (libpng, GoogleTest)
# are found under TOLVAN_WINDOWS_PREFIX, when it is given. Wine's prefix is
# TOLVAN_WINEPREFIX (a directory of the build tree unless given); create it
# once with "wineboot --init" before running tests, so that parallel tests
# do not each start creating it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOLVAN_MINGW x86_64-w64-mingw32)
if(NOT TOLVAN_MINGW_THREADS)
  set(TOLVAN_MINGW_THREADS posix)
endif()
set(CMAKE_C_COMPILER ${TOLVAN_MINGW}-gcc-${TOLVAN_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${TOLVAN_MINGW}-g++-${TOLVAN_MINGW_THREADS})
set(CMAKE_RC_COMPILER ${TOLVAN_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TOLVAN_MINGW})
if(TOLVAN_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${TOLVAN_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine straight from its directory (the wine64 package puts no launcher on
# PATH), with its own diagnostics off: they would land in the standard
# error of the program under test.
if(NOT TOLVAN_WINEPREFIX)
  set(TOLVAN_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env WINEPREFIX=${TOLVAN_WINEPREFIX} WINEDEBUG=-all /usr/lib/wine/wine64)
