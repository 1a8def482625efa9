# Shared by the scripts: the packages a build needs and the build itself.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_packages=(build-essential cmake ninja-build libpng-dev zlib1g-dev libgtest-dev)
# For the sanitizer build, the memcheck pass and fuzzing.
check_packages=(clang libclang-rt-14-dev valgrind)
jobs=$(nproc 2>/dev/null || echo 2)

# configure_and_build DIR [cmake options...]
configure_and_build() {
  local dir=$1; shift
  cmake -S "$top" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}
# test_words WORD...: the words as one value of TOLVAN_TEST_COMMAND or
# TOLVAN_TEST_WRAPPER (tests/support.h), each in double quotes with its
# backslashes and double quotes escaped, so that a path with spaces (or any
# other byte) stays one word.
test_words() {
  local word quoted out=""
  for word in "$@"; do
    quoted=${word//\\/\\\\}
    quoted=${quoted//\"/\\\"}
    out+="${out:+ }\"$quoted\""
  done
  printf '%s' "$out"
}
# For the Debian package and its install test.
package_packages=(dpkg-dev file lintian debootstrap pngcheck git)
