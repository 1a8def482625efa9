# The toolchain of the shipped Windows programs: Debian's MinGW-w64
# compilers of the win32 thread variant, otherwise as
# mingw-w64-x86_64.cmake (which see). Without winpthreads, the programs
# import from KERNEL32.dll nothing to suspend threads, read or set their
# context, open other processes or change memory protection.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64-win32.cmake ...
set(TOLVAN_MINGW_THREADS win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)
