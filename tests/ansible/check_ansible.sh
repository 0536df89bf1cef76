#!/bin/bash
# The fleet example (examples/ansible/) run for real by ansible-playbook, on
# a throw-away machine of private namespaces like the demo's: its /usr, /etc
# and /var are overlays whose changes vanish with it, the kit's host names
# lead to the test server on 127.0.0.1, and the inventory's one desktop, in
# the client group acme_logistics, is reached through Ansible's local
# connection.
#
#   check_ansible.sh SOURCE_DIR BUILD_DIR
#
# The .deb is packed from BUILD_DIR's program by scripts/package.sh, under
# the Debian name the role looks for. On the machine: a check run before
# anything is there; the first run, verbose (-vvv), which installs and sets
# the kit up with the code of the group's vault; a second run that changes
# nothing; runs in which Ansible would not pipeline the setup task, which
# fail the machine before the code reaches any file; hand edits of a policy
# file and a launcher, which a check run with --diff shows (and leaves) and a
# normal run puts right; a setup code the server does not know, whose
# failure shows the kit's exit code and message; the removal play, run
# without the vault password; and another tool's Firefox policies.json,
# which setup leaves, so that verify fails the machine (or warns, as the
# role's variable chooses). Runs limited to one machine of a two-machine
# inventory keep the other's entry in the fleet summary. The setup codes
# appear in no output. Before
# and after, a listing of /etc, /var/lib and /usr must be the same. Exit 77
# (skipped) without ansible-playbook, root or the namespaces.
set -u
PATH=$PATH:/usr/sbin:/sbin

VAULT_PASSWORD=orvanthe-example # README.md of the example gives it
CODE=DEMO-2025-ACME             # what the vault of acme_logistics holds
UNKNOWN_CODE=ZQXW-7305-KJMN     # a code the server does not know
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
  debian_name "$work/dist" || exit 1

  # shellcheck source=tests/support/snapshot.sh
  . "$src/tests/support/snapshot.sh"
  local watched=(/etc /var/lib /usr) before after
  before=$(snapshot "${watched[@]}")
  OVB_ANSIBLE_PHASE=namespace timeout -k 10 800 unshare "${SANDBOX_NS[@]}" \
    bash "$0" "$work/root" "$src" "$build" "$work/dist" "${hosts[@]}" </dev/null
  rc=$?
  after=$(snapshot "${watched[@]}")
  if [ "$before" != "$after" ]; then
    echo "FAIL: the test changed this machine:"
    diff <(echo "$before") <(echo "$after") | head -40
    rc=1
  fi
  [ $rc = 124 ] && echo "ansible test: stopped after 800 seconds" >&2
  return $rc
}

# debian_name DIST: the one .deb in DIST renamed to the name the role looks
# for, orvanthe-browser_<version>_<arch>.deb, whatever scripts/package.sh
# called it.
debian_name() {
  local debs deb version arch
  debs=("$1"/*.deb)
  if [ ${#debs[@]} != 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "ansible test: not one .deb in $1: ${debs[*]}" >&2
    return 1
  fi
  deb=${debs[0]}
  version=$(dpkg-deb -f "$deb" Version) && arch=$(dpkg-deb -f "$deb" Architecture) || return 1
  [ "$deb" = "$1/orvanthe-browser_${version}_$arch.deb" ] || mv "$deb" "$1/orvanthe-browser_${version}_$arch.deb"
}

# ---- In the namespaces: the throw-away machine's root ---------------------------

namespace() {
  local root=$1 src=$2 build=$3 dist=$4
  shift 4
  umask 022
  # shellcheck source=scripts/lib/sandbox.sh
  . "$src/scripts/lib/sandbox.sh"
  export OVB_ANSIBLE_PHASE=machine
  sandbox_enter "$root" "$S" "$0" "$src/scripts/lib/sandbox.sh" "$build/ovb_test_server" "$dist" \
    "$src/examples/ansible" "$src/examples/minimal.json" "$src/tests/support/snapshot.sh" \
    -- /bin/bash "$S/$(basename "$0")" "$@"
}

# ---- On the throw-away machine --------------------------------------------------

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# playbook NAME PLAYBOOK ARGS...: ansible-playbook on the example's PLAYBOOK
# with ARGS and the inventory INVENTORY, its output in $S/NAME.out (shown)
# and its exit code in $rc; with the vault password in the file
# VAULT_PASSWORD_FILE names (none when it is empty).
rc=0
INVENTORY=$S/inventory.ini
VAULT_PASSWORD_FILE=$S/vault-password
VERSION= # the kit's version, that of the package
playbook() {
  local name=$1 book=$2 vault=()
  shift 2
  [ -n "$VAULT_PASSWORD_FILE" ] && vault=(--vault-password-file "$VAULT_PASSWORD_FILE")
  echo "--- ansible-playbook $book $* ${vault[*]}"
  SECONDS=0
  (cd "$S/ansible" && ansible-playbook -i "$INVENTORY" "${vault[@]}" -e "orvanthe_package_dir=$S/dist" \
    -e "orvanthe_version=$VERSION" -e "orvanthe_report_dir=$S/reports" "$@" "$book") >"$S/$name.out" 2>&1
  rc=$?
  cat "$S/$name.out"
  echo "--- exit code $rc after $SECONDS s"
}

# recap NAME CHANGED FAILED [TASKS]: the play recap of the host in run NAME
# says changed=CHANGED (a pattern: [1-9][0-9]* for some) and failed=FAILED,
# and the tasks that failed (rescued ones too) are TASKS, joined by "; ".
recap() {
  grep -qE "^$HOST +: .* changed=$2 .* failed=$3 " "$S/$1.out" ||
    fail "$1: the recap does not say changed=$2 failed=$3: $(grep -E "^$HOST +:" "$S/$1.out")"
  local failed
  failed=$(awk '/^TASK \[/ { task = $0; sub(/^TASK \[/, "", task); sub(/\] .*/, "", task) } /^fatal: / { printf "%s%s", sep, task; sep = "; " }' \
    "$S/$1.out")
  [ "$failed" = "${4:-}" ] || fail "$1: the failed task is \"$failed\", not \"${4:-}\""
}

# no_code NAME CODE: no form of CODE (dashes or none, either case) in the
# output of run NAME.
no_code() {
  local pattern
  pattern=${2//-/-?}
  grep -qiE "$pattern" "$S/$1.out" && fail "$1: the setup code appears in Ansible's output: $(grep -m1 -iE "$pattern" "$S/$1.out")"
  return 0
}

# reports_check PYTHON: the Python lines run with r, the report of the host,
# and s, the fleet summary's entry for it, read as JSON; a failed assert is
# one failure.
reports_check() {
  python3 - "$S/reports/$HOST.json" "$S/reports/fleet-summary.json" "$HOST" "$1" >"$S/check.out" 2>&1 <<'PY'
import json, sys
with open(sys.argv[1]) as f:
    r = json.load(f)
with open(sys.argv[2]) as f:
    summary = json.load(f)
s = summary["hosts"][sys.argv[3]]
def builds(kind):
    return [b for b in r["verify"]["builds"] if (b["browser"], b["build"]) == kind]
exec(sys.argv[4])
PY
  # shellcheck disable=SC2181 # the here-document makes the line too long
  [ $? = 0 ] || fail "the reports: $(tail -3 "$S/check.out")"
}

# The kit's files on the machine, the package's and the copy of it, with
# their modes, sizes and times: what a check run must leave as it is.
KIT_PLACES=(/etc/opt/chrome /etc/chromium /etc/opt/edge /etc/brave /etc/firefox /etc/cron.daily /etc/systemd/system
  /usr/share/applications /usr/bin/orvanthe-browser /var/lib/orvanthe-browser /var/cache/orvanthe-browser)
kit_snapshot() {
  # shellcheck source=tests/support/snapshot.sh
  . "$S/snapshot.sh"
  snapshot "${KIT_PLACES[@]}"
  find "${KIT_PLACES[@]}" -type f -exec sha256sum {} + 2>/dev/null | sort
}

# Where Ansible's temporary files go on this machine (the remote and the
# local ones), and the homes it may write to.
ANSIBLE_PLACES=("$S/ansible-tmp" "$S/ansible-home" /tmp /root)

# not_pipelined: runs in which Ansible would not pipeline the setup task,
# which carries the code: it would first copy the module, with the code, into
# a temporary file on the machine. Each fails the machine at that task with
# the reason, and no file on the machine holds the code, not even with
# keep_remote_files, which keeps what Ansible wrote there as a dropped
# connection would.
not_pipelined() {
  local case name settings args reason pattern left
  # name | Ansible's settings | playbook arguments | the reason given
  for case in \
    "pipelining-off|ANSIBLE_PIPELINING=False ANSIBLE_KEEP_REMOTE_FILES=1|--tags setup|pipelining is off" \
    "become-su|ANSIBLE_KEEP_REMOTE_FILES=1|--tags setup -e ansible_become=true -e ansible_become_method=su|the become method su turns pipelining off"; do
    IFS='|' read -r name settings args reason <<<"$case"
    # shellcheck disable=SC2086,SC2163 # settings and args are words
    (export $settings; playbook "$name" site.yml $args; exit "$rc")
    rc=$?
    [ "$rc" = 2 ] || fail "$name: exit code $rc, not 2 (a host failed)"
    recap "$name" 0 1 "orvanthe_browser : Set the client up; orvanthe_browser : Fail the machine whose steps failed above"
    if ! grep -qF "orvanthe_client carries the setup code and runs only pipelined" "$S/$name.out" ||
      ! grep -qF "$reason" "$S/$name.out"; then
      fail "$name: the failure does not say why: $(grep -m1 '^fatal' "$S/$name.out")"
    fi
    no_code "$name" "$CODE"
    pattern=${CODE//-/-?}
    left=$(grep -rliE "$pattern" "${ANSIBLE_PLACES[@]}" 2>/dev/null)
    [ -z "$left" ] || fail "$name: the setup code was left on the machine in: $left"
  done
}

# limited: a second machine (this one again, by another name) in a
# two-machine inventory; a run limited to it adds its entry to the fleet
# summary and keeps the first machine's as it was. The other limited runs
# use that inventory too, so that the other machine is one that --limit
# leaves out. Each summary is kept as $S/summary-NAME.json.
OTHER=desk-02
limited() {
  printf '[acme_logistics]\n%s ansible_connection=local ansible_become=false\n%s ansible_connection=local ansible_become=false\n[browser_desktops:children]\nacme_logistics\n' \
    "$HOST" "$OTHER" >"$S/inventory-two.ini"
  cp "$S/reports/fleet-summary.json" "$S/summary-second.json" || fail "no fleet summary after the second run"
  INVENTORY=$S/inventory-two.ini playbook limited site.yml --limit "$OTHER" --tags report
  [ $rc = 0 ] || fail "run limited to $OTHER: exit code $rc"
  grep -qE "^$HOST +:" "$S/limited.out" && fail "the run limited to $OTHER ran on $HOST"
  cp "$S/reports/fleet-summary.json" "$S/summary-limited.json"
  reports_check '
before = json.load(open("'"$S/summary-second.json"'"))["hosts"]
assert s == before["'"$HOST"'"], ("the entry of the machine left out changed", before, s)
other = summary["hosts"]["'"$OTHER"'"]
assert other["verdict"] == "ok" and other["client"] == "Minimal Example", other
assert summary["counts"] == {"ok": 2, "problems": 0, "failed": 0, "not_set_up": 0, "no_report": 0}, summary["counts"]
'
}

# foreign_firefox: on the machine without the kit, a Firefox and another
# tool's policies.json, which setup leaves as it is: Firefox will not apply
# the client's settings, so verify fails after setup. The machine fails
# with verify's sentences (not its exit code), and the reports record the
# problem; with orvanthe_verify_failure=warn the run succeeds and shows them
# as a warning, without -v.
foreign_firefox() {
  local policies=/etc/firefox/policies/policies.json case name args want_rc failed tasks shown
  mkdir -p /opt/firefox /etc/firefox/policies || die "mkdir for Firefox"
  printf '#!/bin/sh\nexit 0\n' >/opt/firefox/firefox || die "the stand-in Firefox"
  chmod 0755 /opt/firefox/firefox || die "the stand-in Firefox"
  printf '{"policies": {"DisableTelemetry": true}}\n' >"$policies" || die "another tool's policies.json"
  # name | playbook arguments | exit code | failed | the failed tasks | how the sentences show
  for case in \
    "foreign||2|1|orvanthe_browser : Check verify's verdict|^fatal: \[$HOST\]: FAILED! => .*\"msg\": \"orvanthe-browser verify: .*Firefox.*: .*$policies" \
    "foreign-warn|-e orvanthe_verify_failure=warn|0|0||^\[WARNING\]: orvanthe- ?browser verify: .*Firefox.*: .*$policies"; do
    IFS='|' read -r name args want_rc failed tasks shown <<<"$case"
    # shellcheck disable=SC2086 # args are words
    playbook "$name" site.yml $args
    [ $rc = "$want_rc" ] || fail "$name: exit code $rc, not $want_rc"
    recap "$name" "[0-9]+" "$failed" "$tasks"
    # Ansible folds a warning's lines; the sentences are read unfolded.
    tr '\n' ' ' <"$S/$name.out" | sed 's/  */ /g; s/\(\[WARNING\]\|fatal:\)/\n\1/g' | grep -qE "$shown" ||
      fail "$name: verify's sentences are not shown: $(grep -m1 -E '^(fatal|\[WARNING\])' "$S/$name.out")"
    grep -E '^(fatal|\[WARNING\]).*verify' "$S/$name.out" | grep -qiE 'exit(ed)? (code )?(with )?1' &&
      fail "$name: verify's exit code is shown"
    no_code "$name" "$CODE"
    reports_check '
assert r["failure"] is None and r["verify_exit"] == 1, r
[firefox] = builds(("firefox", "native"))
assert firefox["applies"] is False, firefox
assert s["verdict"] == "problems" and any(p["path"] == "'"$policies"'" for p in s["problems"]), s
'
  done
  grep -qxF '{"policies": {"DisableTelemetry": true}}' "$policies" || fail "setup replaced another tool's $policies"
}

machine() {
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
  # The one desktop is this machine, in the group of a client whose vault the
  # example ships; Ansible already runs as root here, and there is no sudo
  # to become root with.
  printf '[acme_logistics]\n%s ansible_connection=local ansible_become=false\n[browser_desktops:children]\nacme_logistics\n' \
    "$HOST" >"$S/inventory.ini"

  [ -x /usr/bin/orvanthe-browser ] && die "the kit is installed on this machine already"
  local packages
  packages=("$S"/dist/orvanthe-browser_*_"$(dpkg --print-architecture)".deb)
  [ -f "${packages[0]}" ] || die "no package of this machine's architecture in $S/dist"
  VERSION=$(dpkg-deb -f "${packages[0]}" Version) || die "the package's version"

  # 0. A check run on the bare machine says what would change and changes nothing.
  local before
  before=$(kit_snapshot)
  playbook bare site.yml --check -v
  [ $rc = 0 ] || fail "check run on the bare machine: exit code $rc"
  recap bare "[1-9][0-9]*" 0
  grep -qF "orvanthe-browser is not installed yet; setup would run after installing it" "$S/bare.out" ||
    fail "the check run on the bare machine does not say that setup would run"
  [ "$(kit_snapshot)" = "$before" ] || fail "the check run on the bare machine changed it"
  dpkg-query -W orvanthe-browser >/dev/null 2>&1 && fail "the check run installed the package"
  reports_check '
assert r["failure"] is None and r["verify"] is None, r
assert s == {"client": None, "verdict": "not_set_up", "verify_exit": None, "failure": None, "problems": []}, s
assert summary["counts"]["not_set_up"] == 1 and summary["counts"]["no_report"] == 0, summary["counts"]
'

  # 1. The whole play, verbose, so that anything said about the code shows.
  playbook first site.yml -vvv
  [ $rc = 0 ] || fail "first run: exit code $rc"
  recap first "[1-9][0-9]*" 0
  dpkg-query -W -f='${db:Status-Abbrev}' orvanthe-browser 2>/dev/null | grep -q '^ii' ||
    fail "the package is not installed"
  orvanthe-browser status >"$S/status.out" 2>&1
  grep -qxF 'code:       DEMO-****-****' "$S/status.out" || fail "status after setup: $(cat "$S/status.out")"
  no_code first "$CODE"
  # The module's code parameter is shown censored wherever Ansible shows
  # the task's arguments.
  grep -q '"code": "VALUE_SPECIFIED_IN_NO_LOG_PARAMETER"' "$S/first.out" ||
    fail "the setup task's code parameter is not shown censored"
  # Pipelining: no module (setup's carries the code) is copied to the
  # machine as a file, which -vvv would show as a PUT of AnsiballZ_*.py.
  grep -q 'PUT .*AnsiballZ_' "$S/first.out" &&
    fail "a module was copied to the machine as a temporary file: $(grep -m1 'PUT .*AnsiballZ_' "$S/first.out")"
  echo "--- the report and the fleet summary:"
  cat "$S/reports/$HOST.json" "$S/reports/fleet-summary.json"
  reports_check '
assert r["host"] == "'"$HOST"'" and r["failure"] is None, r
assert r["verify_exit"] == 0, r["verify_exit"]
v = r["verify"]
assert v["version"] == 2 and v["ok"] is True and v["set_up"] is True and v["client"] == "Minimal Example", v
assert [b["applies"] for b in builds(("chrome", "native"))] == [True], builds(("chrome", "native"))
assert r["status_exit"] == 0 and r["status"]["ok"] is True and r["status"]["client"] == "Minimal Example", r["status"]
assert s == {"client": "Minimal Example", "verdict": "ok", "verify_exit": 0, "failure": None, "problems": []}, s
'

  # 2. Again: the kit says nothing would change, and so does every task.
  playbook second site.yml
  [ $rc = 0 ] || fail "second run: exit code $rc"
  recap second 0 0

  limited

  not_pipelined

  # 3. Hand edits of Chrome's policy file and of the Work launcher: a check
  # run with --diff shows the kit's diff and changes nothing; verify's
  # exit code 1 and the problems reach the reports; a normal run repairs both.
  local chrome=/etc/opt/chrome/policies/managed/orvanthe-browser.json
  local work=/usr/share/applications/orvanthe-browser-work.desktop
  sed -i 's|"HttpsOnlyMode": "force_enabled"|"HttpsOnlyMode": "allowed"|' "$chrome" || fail "the hand edit"
  sed -i 's|^Exec=.*|Exec=/usr/bin/xterm|' "$work" || fail "the hand edit"
  before=$(kit_snapshot)
  INVENTORY=$S/inventory-two.ini playbook drift site.yml --check --diff --limit "$HOST"
  [ $rc = 0 ] || fail "check run after the hand edits: exit code $rc"
  recap drift 1 0
  [ "$(kit_snapshot)" = "$before" ] || fail "the check run changed the machine"
  grep -qE '^\+ +"HttpsOnlyMode": "force_enabled",?$' "$S/drift.out" ||
    fail "the check run does not show the kit's diff of $chrome"
  grep -qE "^SET +$work" "$S/drift.out" || fail "the check run does not show that $work would be written"
  reports_check '
assert r["verify_exit"] == 1 and r["verify"]["ok"] is False, r["verify_exit"]
[chrome] = builds(("chrome", "native"))
assert chrome["applies"] is False and chrome["drift"] == ["HttpsOnlyMode"], chrome
assert s["verdict"] == "problems" and s["verify_exit"] == 1, s
kinds = sorted((p["kind"], p["path"], tuple(p["policies"])) for p in s["problems"])
assert kinds == [("changed", "'"$work"'", ()), ("drift", "'"$chrome"'", ("HttpsOnlyMode",))], kinds
other = json.load(open("'"$S/summary-limited.json"'"))["hosts"]["'"$OTHER"'"]
assert summary["hosts"]["'"$OTHER"'"] == other, ("the entry of the machine left out changed", other, summary["hosts"])
assert summary["counts"] == {"ok": 1, "problems": 1, "failed": 0, "not_set_up": 0, "no_report": 0}, summary["counts"]
'
  playbook repair site.yml
  [ $rc = 0 ] || fail "run after the hand edits: exit code $rc"
  recap repair 1 0
  grep -qF '"HttpsOnlyMode": "force_enabled"' "$chrome" || fail "the policy file was not put right"
  grep -q xterm "$work" && fail "the launcher was not put right"
  reports_check 'assert s["verdict"] == "ok" and s["problems"] == [], s'

  # 4. A code the server does not know: the machine fails with the kit's exit
  # code and message, the code stays hidden, and the reports say why.
  mkdir -p "$S/host_vars" || die "mkdir host_vars"
  printf 'vault_orvanthe_setup_code: %s\n' "$UNKNOWN_CODE" >"$S/host_vars/$HOST.yml"
  before=$(kit_snapshot)
  playbook unknown site.yml -vvv
  rm -f "$S/host_vars/$HOST.yml"
  [ $rc = 2 ] || fail "run with a code the server does not know: exit code $rc, not 2 (a host failed)"
  recap unknown 0 1 "orvanthe_browser : Set the client up; orvanthe_browser : Fail the machine whose steps failed above"
  grep -qE 'orvanthe-browser setup - --what-if --detailed-exitcode exited with 11: .*\S' "$S/unknown.out" ||
    fail "the failure does not give the kit's exit code and message"
  no_code unknown "$UNKNOWN_CODE"
  no_code unknown "$CODE"
  [ "$(kit_snapshot)" = "$before" ] || fail "the failed setup changed the machine"
  reports_check '
assert "exited with 11" in r["failure"] and r["verify"] is None, r
assert s["verdict"] == "failed" and "exited with 11" in s["failure"], s
'

  # 5. The removal play, without the vault password (removal needs no code):
  # no file of the kit and no package are left; a second run changes nothing.
  VAULT_PASSWORD_FILE='' playbook remove remove.yml
  [ $rc = 0 ] || fail "removal: exit code $rc"
  recap remove "[1-9][0-9]*" 0
  local left
  left=$(kit_snapshot | grep -E 'orvanthe-browser|/var/cache/orvanthe-browser')
  [ -z "$left" ] || fail "the removal left: $left"
  dpkg-query -W -f='${db:Status-Abbrev}' orvanthe-browser 2>/dev/null | grep -qv '^un' &&
    fail "the package is still known to dpkg: $(dpkg-query -W -f='${db:Status-Abbrev}' orvanthe-browser)"
  VAULT_PASSWORD_FILE='' playbook removed remove.yml
  [ $rc = 0 ] || fail "second removal: exit code $rc"
  recap removed 0 0

  foreign_firefox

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
