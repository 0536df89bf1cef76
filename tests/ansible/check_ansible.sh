#!/bin/bash
# The fleet example (examples/ansible/) run for real by ansible-playbook, on
# a throw-away machine of private namespaces like the demo's: its /usr, /etc
# and /var are overlays whose changes vanish with it, the kit's host names
# lead to the test server on 127.0.0.1, and the inventory's one desktop is
# reached through Ansible's local connection.
#
#   check_ansible.sh SOURCE_DIR BUILD_DIR
#
# The .deb is packed from BUILD_DIR's program by scripts/package.sh. The
# playbook installs it with apt, sets the kit up with the code of the
# example's vault on standard input and writes the report; then, with only
# the report tag, once after a hand edit (verify's exit code 1 is recorded,
# the play goes on) and once after uninstall (exit code 3 fails the machine).
# Before and after, a listing of /etc, /var/lib and /usr must be the same.
# Exit 77 (skipped) without ansible-playbook, root or the namespaces.
set -u
PATH=$PATH:/usr/sbin:/sbin

VAULT_PASSWORD=orvanthe-example # README.md of the example gives it
CODE=DEMO-2025-ACME             # what the example's vault holds
HOST=desk-01
S=/check # the test's directory on the throw-away machine

die() {
  echo "ansible test: cannot prepare the throw-away machine: $*" >&2
  exit 1
}

# ---- On this machine ----------------------------------------------------------

outside() {
  local src build
  [ $# = 2 ] || { echo "usage: $0 SOURCE_DIR BUILD_DIR" >&2; exit 2; }
  src=$(cd "$1" && pwd) && build=$(cd "$2" && pwd) || exit 2
  skip() {
    echo "ansible test: skipped: $*"
    exit 77
  }
  command -v ansible-playbook >/dev/null 2>&1 || skip "ansible-playbook is not installed (Debian: ansible-core)"
  # dpkg inside a user namespace cannot give the package's files to root.
  [ "$(id -u)" = 0 ] || skip "installing the .deb on the throw-away machine needs root"
  # shellcheck source=scripts/lib/sandbox.sh
  . "$src/scripts/lib/sandbox.sh"
  sandbox_namespaces || skip "no private namespaces: $SANDBOX_WHY"
  local hosts
  mapfile -t hosts < <(sandbox_host_names "$build")

  local rc
  work=$(mktemp -d) || exit 1
  trap 'rm -rf "$work"' EXIT
  mkdir "$work/root" || exit 1
  "$src/scripts/package.sh" --no-build --build-dir "$build" --out "$work/dist" >"$work/package.out" 2>&1 ||
    { cat "$work/package.out"; echo "ansible test: scripts/package.sh failed" >&2; exit 1; }

  # shellcheck source=tests/support/snapshot.sh
  . "$src/tests/support/snapshot.sh"
  local watched=(/etc /var/lib /usr) before after
  before=$(snapshot "${watched[@]}")
  OVB_ANSIBLE_PHASE=namespace timeout -k 10 500 unshare "${SANDBOX_NS[@]}" \
    bash "$0" "$work/root" "$src" "$build" "$work/dist"/*.deb "${hosts[@]}" </dev/null
  rc=$?
  after=$(snapshot "${watched[@]}")
  if [ "$before" != "$after" ]; then
    echo "FAIL: the test changed this machine:"
    diff <(echo "$before") <(echo "$after") | head -40
    rc=1
  fi
  [ $rc = 124 ] && echo "ansible test: stopped after 500 seconds" >&2
  return $rc
}

# ---- In the namespaces: the throw-away machine's root ---------------------------

namespace() {
  local root=$1 src=$2 build=$3 deb=$4
  shift 4
  umask 022
  # shellcheck source=scripts/lib/sandbox.sh
  . "$src/scripts/lib/sandbox.sh"
  export OVB_ANSIBLE_PHASE=machine
  sandbox_enter "$root" "$S" "$0" "$src/scripts/lib/sandbox.sh" "$build/ovb_test_server" "$deb" \
    "$src/examples/ansible" "$src/examples/minimal.json" -- /bin/bash "$S/$(basename "$0")" "$(basename "$deb")" "$@"
}

# ---- On the throw-away machine --------------------------------------------------

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# playbook NAME ARGS...: ansible-playbook on the example with ARGS, its
# output in $S/NAME.out (shown) and its exit code in $rc.
rc=0
playbook() {
  local name=$1
  shift
  echo "--- ansible-playbook $*"
  SECONDS=0
  (cd "$S/ansible" && ansible-playbook -i "$S/inventory.ini" --vault-password-file "$S/vault-password" \
    -e "orvanthe_deb=$S/$DEB" -e "orvanthe_report_dir=$S/reports" "$@" site.yml) >"$S/$name.out" 2>&1
  rc=$?
  cat "$S/$name.out"
  echo "--- exit code $rc after $SECONDS s"
}

# report_check PYTHON: the Python lines run with r, the report of the host,
# read as JSON; each failed assert is one failure.
report_check() {
  python3 - "$S/reports/$HOST.json" "$1" >"$S/check.out" 2>&1 <<'EOF'
import json, sys
with open(sys.argv[1]) as f:
    r = json.load(f)
def builds(kind):
    return [b for b in r["verify"]["builds"] if (b["browser"], b["build"]) == kind]
exec(sys.argv[2])
EOF
  # shellcheck disable=SC2181 # the here-document makes the line too long
  [ $? = 0 ] || fail "the report: $(tail -3 "$S/check.out")"
}

# recap NAME FAILED [TASK]: the play recap of the host in run NAME says
# failed=FAILED, and the task that failed is TASK.
recap() {
  grep -qE "^$HOST +: .* failed=$2 " "$S/$1.out" || fail "$1: the recap does not say failed=$2"
  local failed
  failed=$(awk '/^TASK \[/ { task = $0; sub(/^TASK \[/, "", task); sub(/\] .*/, "", task) } /^fatal: / { print task }' \
    "$S/$1.out")
  [ "$failed" = "${3:-}" ] || fail "$1: the failed task is \"$failed\", not \"${3:-}\""
}

machine() {
  DEB=$1
  shift
  # shellcheck source=scripts/lib/sandbox.sh
  . "$S/sandbox.sh"
  trap sandbox_stop EXIT
  sandbox_overlay "$S" /usr /etc /var
  mkdir -p /run/lock || die "mkdir /run/lock"
  sandbox_machine "$S" "$S/ovb_test_server" "$@"
  # The configuration the server sends for the vault's code.
  mkdir -p "$S/www/mail/ovb/config" || die "mkdir config"
  cp "$S/minimal.json" "$S/www/mail/ovb/config/$(echo "$CODE" | tr -d -).json" || die "the configuration"
  # A Google Chrome, so that verify has a native build to look at.
  mkdir -p /opt/google/chrome || die "mkdir /opt/google/chrome"
  printf '#!/bin/sh\nexit 0\n' >/opt/google/chrome/google-chrome || die "the stand-in browser"
  chmod 0755 /opt/google/chrome/google-chrome || die "the stand-in browser"

  # Ansible with nothing of this machine's: the example's own configuration
  # file only, its temporary files and caches in the scratch directory.
  cp "$S/ansible/ansible.cfg" "$S/ansible.cfg" || die "the example's ansible.cfg"
  export ANSIBLE_CONFIG=$S/ansible.cfg ANSIBLE_HOME=$S/ansible-home ANSIBLE_LOCAL_TEMP=$S/ansible-tmp \
    ANSIBLE_REMOTE_TEMP=$S/ansible-tmp ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3
  echo "$VAULT_PASSWORD" >"$S/vault-password"
  # The one desktop is this machine; Ansible already runs as root here, and
  # there is no sudo to become root with.
  printf '[browser_desktops]\n%s ansible_connection=local ansible_become=false\n' "$HOST" >"$S/inventory.ini"

  [ -x /usr/bin/orvanthe-browser ] && die "the kit is installed on this machine already"

  # 1. The whole play, verbose, so that anything said about the code shows.
  playbook first -vvv
  [ $rc = 0 ] || fail "first run: exit code $rc"
  recap first 0
  dpkg-query -W -f='${db:Status-Abbrev}' orvanthe-browser 2>/dev/null | grep -q '^ii' ||
    fail "the package is not installed"
  orvanthe-browser status >"$S/status.out" 2>&1
  grep -qxF 'code:       DEMO-****-****' "$S/status.out" || fail "status after setup: $(cat "$S/status.out")"
  grep -qiE 'DEMO-?2025-?ACME' "$S/first.out" && fail "the code appears in Ansible's output"
  # Setup's task shows as censored; no command line of any task holds the code.
  grep -q "the output has been hidden due to the fact that 'no_log: true'" "$S/first.out" ||
    fail "the setup task's output is not hidden"
  # Pipelining: no module (setup's carries the code) is copied to the
  # machine as a file, which -vvv would show as a PUT of AnsiballZ_*.py.
  grep -q 'PUT .*AnsiballZ_' "$S/first.out" &&
    fail "a module was copied to the machine as a temporary file: $(grep -m1 'PUT .*AnsiballZ_' "$S/first.out")"
  echo "--- the report:"
  cat "$S/reports/$HOST.json"
  report_check '
assert r["host"] == "'"$HOST"'", r["host"]
assert r["verify_exit"] in (0, 1), r["verify_exit"]
v = r["verify"]
assert v["set_up"] is True and v["client"] == "Minimal Example", v
assert v["ok"] == (r["verify_exit"] == 0), (v["ok"], r["verify_exit"])
assert [b["applies"] for b in builds(("chrome", "native"))] == [True], builds(("chrome", "native"))
'
  report_check '
assert r["status_exit"] == 0, r["status_exit"]
assert isinstance(r["status"], dict) and "Minimal Example" in json.dumps(r["status"]), r["status"]
'

  # 2. Again: the package is there already.
  playbook second --tags install
  [ $rc = 0 ] || fail "second run: exit code $rc"
  grep -qE "^$HOST +: ok=2 +changed=0 " "$S/second.out" || fail "the second install changed something"

  # 3. A hand edit of Chrome's policy file: verify says 1, the report keeps it.
  sed -i 's|"HttpsOnlyMode": "force_enabled"|"HttpsOnlyMode": "allowed"|' \
    /etc/opt/chrome/policies/managed/orvanthe-browser.json || fail "the hand edit"
  playbook drift --tags report
  [ $rc = 0 ] || fail "run after the hand edit: exit code $rc"
  recap drift 0
  report_check '
assert r["verify_exit"] == 1 and r["verify"]["ok"] is False, r["verify_exit"]
[chrome] = builds(("chrome", "native"))
assert chrome["applies"] is False and "drift" in [p["kind"] for p in chrome["problems"]], chrome
'

  # 4. Not set up: a real error, the machine fails; its report still says why.
  orvanthe-browser uninstall --quiet >/dev/null 2>&1 || fail "uninstall"
  playbook unset --tags report
  [ $rc = 2 ] || fail "run on a machine that is not set up: exit code $rc, not 2 (a host failed)"
  recap unset 1 "Verify that the browsers apply the client's settings"
  report_check '
assert r["verify_exit"] == 3 and r["status_exit"] is None, r
assert r["verify"]["set_up"] is False and "not set up" in r["verify"]["error"], r["verify"]
'

  if [ $failures != 0 ]; then
    echo "ansible test: $failures check(s) failed"
    exit 1
  fi
  echo "ansible test: all checks passed"
}

case ${OVB_ANSIBLE_PHASE:-} in
  namespace) namespace "$@" ;;
  machine) machine "$@" ;;
  *) outside "$@" ;;
esac
