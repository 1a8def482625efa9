# shellcheck shell=bash disable=SC2034  # (its variables are for the scripts)
# Shared by the scripts: the locale, the packages a build needs and the
# build itself.
#
# Every script runs under a UTF-8 locale of its own, whatever the caller's (a
# fresh root, a container or "env -i" sets none): without one, Wine cannot
# make files whose names are outside ASCII, and the browsers do not list
# them in a file chooser. C.UTF-8 is built into Debian's C library.
export LC_ALL=C.UTF-8 LANG=C.UTF-8
unset LANGUAGE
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

# Whether $top is the top of a git work tree (and not, say, an unpacked
# source tarball inside someone's clone).
in_git() {
  git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1 &&
    [ -z "$(git -C "$top" rev-parse --show-cdup 2>/dev/null)" ]
}
# The value of FIELD in the MANIFEST that scripts/release puts into the
# source tarball ("FIELD value" lines above the files' sums).
manifest_field() {
  sed -n "s/^$1 //p" "$top/MANIFEST"
}
# The commit this tree is of: git's HEAD, or the unpacked tarball's; empty
# when the tree is neither.
source_commit() {
  if in_git; then
    git -C "$top" rev-parse HEAD
  elif [ -f "$top/MANIFEST" ]; then
    manifest_field commit
  fi
}
# The date written into what is built (seconds since 1970): the caller's
# SOURCE_DATE_EPOCH when set, else the commit's (from git or the unpacked
# tarball), else now. Two builds of one commit give the same bytes.
source_date() {
  if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    echo "$SOURCE_DATE_EPOCH"
  elif in_git; then
    git -C "$top" log -1 --format=%ct
  elif [ -f "$top/MANIFEST" ]; then
    manifest_field source-date-epoch
  else
    date +%s
  fi
}

# For licence notices. text_block FIRST LAST FILE: the lines from the one
# that is FIRST to the next that is LAST (whole lines), which must both be
# there.
text_block() {
  awk -v first="$1" -v last="$2" '$0 == first { on = 1 } on { print } on && $0 == last { done = 1; exit }
    END { if (!done) exit 1 }' "$3" ||
    { echo "$(basename "$0"): no \"$1\" ... \"$2\" in $3" >&2; exit 1; }
}
# zlib's licence as its zlib.h states it.
zlib_licence() {
  text_block "$(grep -m1 '^  Copyright (C) .* Jean-loup Gailly and Mark Adler$' "$1")" \
    "  jloup@gzip.org          madler@alumni.caltech.edu" "$1"
}
# notice_heading TITLE: TITLE underlined, after two empty lines.
notice_heading() { printf '\n\n%s\n%s\n\n' "$1" "$(printf '%s' "$1" | tr -c '\n' '-')"; }
# fetched_source DIR PACKAGE: "PACKAGE VERSION (SUITE)", as
# scripts/fetch-source fetched it into DIR.
fetched_source() {
  local package version suite
  read -r package version suite <"$1/$2/.fetched"
  echo "$package $version ($suite)"
}

# The tests whose outcome depends on the user's privileges: run as root
# (as CI runs), they skip themselves or the cases that need a file or a
# directory the user may not write, since root may write anything. So
# scripts/test and scripts/windows run them once more as the user nobody.
permission_tests=(PictureInPlace.AReadOnlyPictureIsNotReplaced
  PictureInPlace.WhereNoNewFileCanBeMadeThePictureIsWrittenInPlace)
# On Windows a directory's read-only attribute keeps no file out, so the
# second skips itself there whoever runs it.
permission_tests_windows=(PictureInPlace.AReadOnlyPictureIsNotReplaced)

# unprivileged_dir: a new directory that the user nobody owns, for the
# copies of the programs under test and for nobody's HOME and TMPDIR (the
# build tree may be where nobody cannot go).
unprivileged_dir() {
  local dir
  dir=$(mktemp -d)
  mkdir "$dir/tmp"
  chown -R nobody:nogroup "$dir"
  chmod 0755 "$dir"
  printf '%s' "$dir"
}
# unprivileged_copy DIR PROGRAM...: copies of the PROGRAMs in DIR that the
# user nobody may run, whatever the umask they were built under (077 makes
# them root's alone).
unprivileged_copy() {
  local dir=$1
  shift
  install -m 0755 -t "$dir" -- "$@"
}
# as_nobody DIR COMMAND...: COMMAND as the user nobody, without any
# supplementary group, with DIR as its HOME and DIR/tmp as its TMPDIR.
as_nobody() {
  local dir=$1
  shift
  env HOME="$dir" TMPDIR="$dir/tmp" setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
}
# unprivileged_tests DIR TEST... -- COMMAND...: the GoogleTest program
# COMMAND, as nobody (as_nobody DIR), on the TESTs alone; fails unless each
# of them ran and passed (a test that skips itself fails here).
unprivileged_tests() {
  local dir=$1 tests=() test output rc=0
  shift
  while [ "$1" != -- ]; do tests+=("$1"); shift; done
  shift
  output=$(as_nobody "$dir" "$@" --gtest_filter="$(IFS=:; echo "${tests[*]}")" 2>&1) || rc=$?
  for test in "${tests[@]}"; do
    if ! grep -qF "[       OK ] $test " <<<"$output"; then
      rc=1
      echo "$test did not pass as the user nobody"
    fi
  done
  if [ $rc -ne 0 ]; then
    printf '%s\n' "$output"
    return 1
  fi
  echo "as the user nobody: ${tests[*]} passed"
}
