#!/usr/bin/env bash
# scripts/fetch-source from a directory of source packages (what
# scripts/release --deps hands it, as TOLVAN_SOURCE_PACKAGES): a tiny
# source package is made here, then unpacked from its list, refused when
# the list does not name it once or a file differs from the sums in its
# .dsc, and unpacked again when the list names another suite. Each case
# compares the status and the output exactly.
set -uo pipefail
export LC_ALL=C.UTF-8 LANG=C.UTF-8
fetch=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passed=0

# check NAME EXPECTED_STATUS EXPECTED_OUTPUT SOURCES_DIR PACKAGE
check() {
  local name=$1 status=$2 expected=$3 got rc
  got=$(TOLVAN_SOURCE_PACKAGES=$4 bash "$fetch" "$5" "$work/out" 2>&1)
  rc=$?
  if [ "$rc" != "$status" ] || [ "$got" != "$expected" ]; then
    echo "FAILED: $name (status $rc, expected $status)"
    diff <(echo "$expected") <(echo "$got") | sed 's/^/  /'
    failures=$((failures + 1))
  else
    passed=$((passed + 1))
  fi
}
# expect NAME CONDITION...: a check of what was left behind.
expect() {
  local name=$1
  shift
  if "$@"; then passed=$((passed + 1)); else echo "FAILED: $name"; failures=$((failures + 1)); fi
}

# The source package tiny 1.0, native: its .dsc and tarball in $work/src.
mkdir -p "$work/build/tiny/debian/source" "$work/src"
echo 'hello' >"$work/build/tiny/hello"
echo '3.0 (native)' >"$work/build/tiny/debian/source/format"
printf 'Source: tiny\nMaintainer: A Tester <t@example.invalid>\n\nPackage: tiny\nArchitecture: all\nDescription: a test package\n for the test\n' \
  >"$work/build/tiny/debian/control"
printf 'tiny (1.0) unstable; urgency=medium\n\n  * A test package.\n\n -- A Tester <t@example.invalid>  Tue, 05 Jan 2027 00:00:00 +0000\n' \
  >"$work/build/tiny/debian/changelog"
(cd "$work/build" && dpkg-source -q -b tiny >/dev/null 2>&1) || { echo "FAILED: dpkg-source -b"; exit 1; }
mv "$work/build"/tiny_1.0.* "$work/src/"
src=$work/src

echo 'tiny 1.0 bookworm-security' >"$src/SOURCES"
check "unpacked from the list" 0 "source: tiny 1.0 (bookworm-security), from $src" "$src" tiny
expect "the package unpacked" cmp -s "$work/out/tiny/hello" "$work/build/tiny/hello"
expect "its version and suite kept" test "$(cat "$work/out/tiny/.fetched")" = 'tiny 1.0 bookworm-security'
expect "its files kept" test "$(cd "$work/out/tiny.source" && echo *)" = 'tiny_1.0.dsc tiny_1.0.tar.xz'
check "found there again" 0 "source: tiny 1.0 (bookworm-security)" "$src" tiny

# The list names another suite for it: unpacked again.
echo 'tiny 1.0 bookworm' >"$src/SOURCES"
check "another suite" 0 "source: tiny 1.0 (bookworm), from $src" "$src" tiny
expect "the other suite kept" test "$(cat "$work/out/tiny/.fetched")" = 'tiny 1.0 bookworm'

# Lists that do not name the package once.
check "not in the list" 1 "fetch-source: $src/SOURCES does not name other once" "$src" other
printf 'tiny 1.0 bookworm\ntiny 1.1 bookworm\n' >"$src/SOURCES"
check "named twice" 1 "fetch-source: $src/SOURCES does not name tiny once" "$src" tiny
mkdir "$work/empty"
check "no list" 1 "fetch-source: no list $work/empty/SOURCES" "$work/empty" tiny

# A tarball that is not the one the .dsc names: refused, nothing left.
rm -rf "$work/out"
echo 'tiny 1.0 bookworm' >"$src/SOURCES"
printf 'x' >>"$src/tiny_1.0.tar.xz"
size=$(stat -c %s "$src/tiny_1.0.tar.xz")
check "a changed tarball" 1 "dpkg-source: error: file files/tiny_1.0.tar.xz has size $size instead of expected $((size - 1))
fetch-source: $src/tiny_1.0.dsc could not be unpacked" "$src" tiny
expect "nothing left of it" test -z "$(ls -A "$work/out")"

echo "fetch-source: $passed passed, $failures failed"
[ "$failures" -eq 0 ]
