#!/usr/bin/env bash
# The source stanza that scripts/fetch-source fetches through, derived from
# apt sources in both formats: deb822 files, as a container has them, and
# one-line entries, as Debian's installer writes them. Each case lays out
# an apt directory of its own and compares the stanza (or the failure)
# exactly.
set -uo pipefail
stanza=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passed=0

# check [--security] NAME EXPECTED_STATUS EXPECTED_OUTPUT: runs on $work/NAME.
check() {
  local option=()
  if [ "$1" = --security ]; then option=(--security); shift; fi
  local name=$1 status=$2 expected=$3 got rc
  got=$("$stanza" "${option[@]}" "$work/$name" 2>&1)
  rc=$?
  if [ "$rc" != "$status" ] || [ "$got" != "$expected" ]; then
    echo "FAILED: $name (status $rc, expected $status)"
    diff <(echo "$expected") <(echo "$got") | sed 's/^/  /'
    failures=$((failures + 1))
  else
    passed=$((passed + 1))
  fi
}
# lay NAME FILE CONTENT: writes $work/NAME/FILE.
lay() {
  mkdir -p "$(dirname "$work/$1/$2")"
  printf '%s\n' "$3" >"$work/$1/$2"
}

# A container's deb822 file: the release suite of the first stanza.
lay deb822 sources.list.d/debian.sources 'Types: deb
URIs: http://mirror.example/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://mirror.example/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg'
check deb822 0 'Types: deb-src
URIs: http://mirror.example/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg'

# What Debian's installer leaves: a commented cdrom line, deb-src lines,
# the security suite, no sources.list.d files at all.
lay installer sources.list '#deb cdrom:[Debian GNU/Linux 12.5.0 _Bookworm_ - Official amd64 DVD Binary-1]/ bookworm contrib main

deb http://mirror.example/debian/ bookworm main non-free-firmware
deb-src http://mirror.example/debian/ bookworm main non-free-firmware

deb http://security.example/debian-security bookworm-security main non-free-firmware
deb-src http://security.example/debian-security bookworm-security main non-free-firmware

deb http://mirror.example/debian/ bookworm-updates main non-free-firmware'
check installer 0 'Types: deb-src
URIs: http://mirror.example/debian/
Suites: bookworm
Components: main non-free-firmware'

# The security suite first, options in brackets: the release entry wins,
# and its key comes along.
lay options sources.list 'deb http://security.example/debian-security bookworm-security main
deb [arch=amd64 signed-by=/usr/share/keyrings/k.gpg] http://mirror.example/debian bookworm main contrib  # a comment'
check options 0 'Types: deb-src
URIs: http://mirror.example/debian
Suites: bookworm
Components: main contrib
Signed-By: /usr/share/keyrings/k.gpg'

# One-line entries in sources.list.d, a disabled stanza and another
# vendor's repository before Debian's.
lay list-dir sources.list.d/a-vendor.list 'deb http://vendor.example/apt stable main'
lay list-dir sources.list.d/b.sources 'Types: deb
URIs: http://other.example/debian
Suites: bookworm
Components: main
Enabled: no'
lay list-dir sources.list.d/debian.list 'deb http://mirror.example/debian bookworm main'
lay list-dir sources.list.d/notes.txt 'deb http://ignored.example/debian bookworm main'
check list-dir 0 'Types: deb-src
URIs: http://mirror.example/debian
Suites: bookworm
Components: main'

# Nothing that is Debian's: the first entry of all.
lay vendor-only sources.list 'deb http://vendor.example/apt stable main'
check vendor-only 0 'Types: deb-src
URIs: http://vendor.example/apt
Suites: stable
Components: main'

# The security suite of the release: its own URI and key, in either format.
check --security deb822 0 'Types: deb-src
URIs: http://mirror.example/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg'
check --security installer 0 'Types: deb-src
URIs: http://security.example/debian-security
Suites: bookworm-security
Components: main non-free-firmware'
# No security entry: said, not guessed.
check --security list-dir 1 "apt-source-stanza: no deb entry for bookworm-security in $work/list-dir"

# No entry at all.
lay empty sources.list '# nothing here
deb-src http://mirror.example/debian bookworm main'
check empty 1 "apt-source-stanza: no deb entry in $work/empty/sources.list, $work/empty/sources.list.d/*.list or *.sources"

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
