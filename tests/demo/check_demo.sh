#!/bin/bash
# The demo, the README's first command, run on the programs of this build:
# it must go through every step and leave this machine as it was.
#
#   check_demo.sh SOURCE_DIR BUILD_DIR [--as-nobody]
#
# With --as-nobody (root only) the demo runs as the user nobody with an
# ordinary user's PATH, from a copy of the scripts and programs that nobody
# may read, so that it takes the user-namespace road.
#
# Before and after, a listing of /etc, /var/lib, /usr/share/applications
# and /opt with types, modes, owners, sizes and modification times must be
# the same (tests/support/snapshot.sh). Exit 77 (skipped) when the demo could
# not make its namespaces and fell back to its offline tour, or when
# --as-nobody cannot be honoured.
set -u

skip() {
  echo "demo test: skipped: $*"
  exit 77
}

[ $# -ge 2 ] || { echo "usage: $0 SOURCE_DIR BUILD_DIR [--as-nobody]" >&2; exit 2; }
SRC=$(cd "$1" && pwd) BUILD=$(cd "$2" && pwd) AS=${3:-}
WATCHED=(/etc /var/lib /usr/share/applications /opt)
# shellcheck source=tests/support/snapshot.sh
. "$SRC/tests/support/snapshot.sh"

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

demo=("$SRC/scripts/demo.sh" --no-build "$BUILD")
if [ "$AS" = --as-nobody ]; then
  [ "$(id -u)" = 0 ] || skip "--as-nobody needs root"
  command -v setpriv >/dev/null 2>&1 || skip "setpriv is not installed"
  # What the demo reads, where nobody may read it.
  copy=$work/copy
  {
    mkdir -p "$copy/scripts/lib" "$copy/examples" "$copy/build" &&
      cp "$SRC/scripts/demo.sh" "$copy/scripts/" && cp "$SRC/scripts/lib/sandbox.sh" "$copy/scripts/lib/" &&
      cp "$SRC/examples/acme.json" "$copy/examples/" &&
      cp "$BUILD/orvanthe-browser" "$BUILD/ovb_test_server" "$BUILD/CMakeCache.txt" "$copy/build/" &&
      chmod -R a+rX "$work"
  } || { echo "demo test: cannot copy the demo" >&2; exit 1; }
  demo=(setpriv --reuid=65534 --regid=65534 --clear-groups
    env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/ TMPDIR=/tmp "$copy/scripts/demo.sh" --no-build "$copy/build")
fi

before=$(snapshot "${WATCHED[@]}")
(cd / && "${demo[@]}") >"$work/out" 2>&1 </dev/null
rc=$?
after=$(snapshot "${WATCHED[@]}")
cat "$work/out"
echo "--- demo exit code: $rc"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if [ "$before" != "$after" ]; then
  fail "the demo changed this machine:"
  diff <(echo "$before") <(echo "$after") | head -40
fi
if grep -q '^Instead, the commands that change nothing, on this machine:$' "$work/out"; then
  [ $rc = 0 ] || fail "the offline tour ended with exit code $rc"
  [ $failures = 0 ] || exit 1
  skip "the demo could not make its namespaces here: $(sed -n '/^namespaces, but /{s/^namespaces, but //;p}' "$work/out")"
fi
[ $rc = 0 ] || fail "exit code $rc"

# has_line LINE, has_match REGEX: in the demo's output.
has_line() { grep -qxF -- "$1" "$work/out" || fail "no line: $1"; }
has_match() { grep -qE -- "$1" "$work/out" || fail "no line matching: $1"; }

# Every step, in order, with the commands it shows.
steps=$(grep -E '^[0-9]+\. ' "$work/out" | cut -d. -f1 | tr '\n' ' ')
[ "$steps" = "1 2 3 4 5 6 7 8 9 10 " ] || fail "the steps are numbered: $steps"
for command in "check-code demo-2025-acme" "setup DEMO-2025-ACME --what-if" "setup DEMO-2025-ACME" status verify \
  refresh "launch work" uninstall; do
  has_line "\$ orvanthe-browser $command"
done
has_line "\$ orvanthe-browser refresh --what-if --diff"
# What each step is there to show.
has_line "a setup code has 12 letters or digits, like ABCD-EFGH-JKLM"
has_line "[what-if] Orvanthe Browser: nothing is written. This is what setup would do for \"Acme Logistics & Co.\":"
has_line "Orvanthe Browser is set up for \"Acme Logistics & Co.\"."
has_line "code:       DEMO-****-****"
has_match '^All [0-9]+ browser build\(s\) found apply the client.s settings\.$'
# refresh --what-if shows the new address, and changes nothing: the refresh
# after it still has five files to write.
# Each of the five files as a diff (the four browsers of the Chromium family
# and Firefox): the old address out, the new one in, and the count of what
# would change; the launchers and the cron script that the refresh keeps in
# place read unchanged.
awk '/^\$ orvanthe-browser refresh --what-if --diff/ { on = 1; next } /^\$ / { on = 0 } on' "$work/out" >"$work/diff"
[ "$(grep -c '^+.*c1234-q8w2e6r4t9' "$work/diff")" = 5 ] || fail "refresh --what-if --diff does not show the new address"
[ "$(grep -c '^-.*c1234-k3j5h7g9f2' "$work/diff")" = 5 ] || fail "refresh --what-if --diff does not show the old address"
grep -qx '5 to change, 3 unchanged' "$work/diff" || fail "refresh --what-if --diff does not end with its summary"
has_line "refresh: 5 policy file(s) changed"
has_line '  "HttpsOnlyMode": "allowed",'
has_line "refresh: 1 policy file(s) changed"
[ "$(grep -c '^  "HttpsOnlyMode": "force_enabled",$' "$work/out")" = 1 ] || fail "the hand edit was not put right"
has_line "The stand-in browser was started as:"
has_line "  /opt/google/chrome/google-chrome"
has_match '^  https://[^ ]+/mail/acme$'
has_line "Orvanthe Browser settings were removed from this machine. Browser profiles were not touched."
has_line "state:      not set up (run: sudo orvanthe-browser setup XXXX-XXXX-XXXX with the client's setup code)"
# The three commands for a real machine close the demo.
[ "$(tail -3 "$work/out" | sed 's/ *#.*//')" = "  sudo orvanthe-browser setup -
  orvanthe-browser status
  orvanthe-browser verify" ] || fail "the demo does not end with the three commands for a real machine"
grep -q '^demo: ' "$work/out" && fail "the demo reported a problem: $(grep '^demo: ' "$work/out")"

if [ $failures -ne 0 ]; then
  echo "demo test: $failures check(s) failed"
  exit 1
fi
echo "demo test: all checks passed"
