#!/bin/bash
# The built program itself, as root, on this machine but out of its way:
# setup, status, apply, setup again, uninstall, each through the real binary.
#
#   run.sh KIT SERVER SOURCE_DIR MAIL_HOST DOWNLOAD_HOST DNS_HOST
#
# Everything runs inside a private mount namespace with its own network
# namespace (only a loopback device), so that
#   - every directory the kit writes to is a scratch tmpfs: the policy
#     directories, /usr/share/applications, /etc/systemd/system,
#     /etc/cron.daily and the kit directory /var/lib/orvanthe-browser (a
#     directory the machine does not have is made on a throw-away overlay of
#     its parent, whose upper layer is checked at the end as well);
#   - /run/systemd is hidden, so the kit takes its cron.daily road and never
#     asks the machine's systemd for anything; stand-ins for systemctl and
#     update-desktop-database on PATH record every call;
#   - the configuration server is ovb_test_server on 127.0.0.1:443, the
#     kit's hosts point there through a bind-mounted /etc/hosts, and the
#     test authority is trusted through a bind-mounted CA bundle over the
#     one libcurl reads by default (scripts/lib/sandbox.sh, shared with the
#     benchmark and the demo).
# The machine's own /etc, /usr/share/applications and /var/lib are never
# written. Exit 77 (skipped) when not root or when namespaces or mounts are
# not available.
set -u

skip() {
  echo "blackbox: skipped: $*"
  exit 77
}

if [ -z "${OVB_BLACKBOX_INSIDE:-}" ]; then
  [ $# -eq 6 ] || { echo "usage: $0 KIT SERVER SOURCE_DIR MAIL_HOST DOWNLOAD_HOST DNS_HOST" >&2; exit 2; }
  [ "$(id -u)" = 0 ] || skip "needs root (it mounts scratch file systems over system directories)"
  for tool in unshare mount umount timeout ip stat find; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
  done
  [ -x "$1" ] || { echo "blackbox: no program at $1" >&2; exit 1; }
  [ -x "$2" ] || { echo "blackbox: no test server at $2" >&2; exit 1; }
  # shellcheck disable=SC2016
  unshare --mount --net --propagation private sh -c 'mount -t tmpfs ovb-probe /mnt && ip link set lo up' \
    >/dev/null 2>&1 || skip "cannot make a private mount and network namespace with mounts in it"
  scratch=$(mktemp -d /tmp/ovb-blackbox.XXXXXX) || exit 1
  # The scratch directory is only a mount point; the tmpfs on it goes with
  # the namespace. timeout kills the whole process group (server included).
  OVB_BLACKBOX_INSIDE=1 timeout -k 10 240 unshare --mount --net --propagation private "$0" "$@" "$scratch"
  rc=$?
  rmdir "$scratch" 2>/dev/null || rm -rf "$scratch"
  [ $rc -eq 124 ] && echo "blackbox: FAILED: timed out" >&2
  exit $rc
fi

# ---- Inside the namespaces ------------------------------------------------

KIT=$1 SERVER=$2 SRC=$3 MAIL_HOST=$4 DOWNLOAD_HOST=$5 DNS_HOST=$6 S=$7
CODE=ABCDEFGHJKLM            # the setup code, canonical form
CODE_SHOWN=ABCD-EFGH-JKLM    # as the administrator types it
MASKED='ABCD-****-****'
CLIENT="Blackbox Test Client"
TOKEN=blackbox-enrolment-token-0001
KITDIR=/var/lib/orvanthe-browser
CRON=/etc/cron.daily/orvanthe-browser
APPS=/usr/share/applications
POLICIES=(/etc/opt/chrome/policies/managed/orvanthe-browser.json
  /etc/chromium/policies/managed/orvanthe-browser.json
  /etc/opt/edge/policies/managed/orvanthe-browser.json
  /etc/brave/policies/managed/orvanthe-browser.json)
FIREFOX_POLICIES=/etc/firefox/policies/policies.json
SCRATCH_DIRS=(/etc/opt /etc/chromium /etc/brave /etc/firefox "$APPS" /etc/systemd/system /etc/cron.daily "$KITDIR")

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
die() {
  echo "blackbox: cannot prepare: $*" >&2
  exit 1
}

# shellcheck source=scripts/lib/sandbox.sh
. "$SRC/scripts/lib/sandbox.sh"
trap sandbox_stop EXIT
trap 'exit 1' INT TERM

mount -t tmpfs -o mode=0700 ovb-blackbox "$S" || die "tmpfs on $S"
# setup refuses to record a program path that anyone but root could change
# or that the refresh service cannot see (a build directory under /root or
# /home): the kit runs from a copy on a root-only tmpfs over /mnt.
mount -t tmpfs -o mode=0755 ovb-kit /mnt || die "tmpfs on /mnt"
install -m 0755 "$KIT" /mnt/orvanthe-browser || die "copying the kit to /mnt"
sandbox_system
sandbox_dirs "$S" "${SCRATCH_DIRS[@]}"
sandbox_hosts "$S" "$MAIL_HOST" "$DOWNLOAD_HOST" "$DNS_HOST"

# Stand-ins that record how the kit reached for the desktop and systemd.
sandbox_standins "$S"

# The configuration of the code, as the server sends it.
mkdir -p "$S/www/mail/ovb/config"
cat >"$S/www/mail/ovb/config/$CODE.json" <<EOF
{
  "v": 1,
  "client": {"id": 4321, "name": "$CLIENT", "color": "#2A7AE2"},
  "domains": ["blackbox.example"],
  "webmail": "https://$MAIL_HOST/mail/blackbox",
  "portal": "https://$MAIL_HOST/portal/blackbox",
  "vault": "https://$DOWNLOAD_HOST",
  "doh": "https://$DNS_HOST/dns-query/c4321-b1ackb0x00",
  "chrome_enrollment_token": "$TOKEN"
}
EOF

sandbox_server "$SERVER" "$S"

# ---- Running the kit ------------------------------------------------------

exe=/mnt/orvanthe-browser
step=0
# kit ARGS...: runs the program with the test environment; leaves its exit
# code in rc and its output in $out/$err, and keeps every output for the
# check that the full setup code never shows.
kit() {
  step=$((step + 1))
  out="$S/$step.out" err="$S/$step.err"
  echo "--- orvanthe-browser $*"
  # shellcheck disable=SC2086
  env -u HTTPS_PROXY -u https_proxy -u HTTP_PROXY -u http_proxy -u ALL_PROXY -u all_proxy \
    -u NO_PROXY -u no_proxy PATH="$S/bin:$PATH" ${KIT_ENV:-} \
    timeout -k 5 60 "$exe" "$@" >"$out" 2>"$err"
  rc=$?
  sed 's/^/    /' "$out"
  sed 's/^/    stderr: /' "$err"
  cat "$out" "$err" >>"$S/all-output"
}
expect_rc() { [ "$rc" = "$1" ] || fail "exit code $rc, want $1"; }
has_line() { grep -sqxF -- "$2" "$1" || fail "no line '$2' in $(basename "$1")"; }
has_text() { grep -sqF -- "$2" "$1" || fail "no '$2' in $1"; }
mode_is() {
  if [ ! -e "$1" ]; then fail "$1 is missing"; return; fi
  [ "$(stat -c %a "$1")" = "$2" ] || fail "$1 has mode $(stat -c %a "$1"), want $2"
}
content_is() { [ "$(cat "$1" 2>/dev/null; echo .)" = "$2." ] || fail "$1 does not hold what it should"; }
# What the scratch directories hold, with modification times: a fingerprint
# that changes when any file is written.
snapshot() { find "${SCRATCH_DIRS[@]}" -mindepth 1 ! -name log.txt -printf '%p %m %i %T@ %s\n' | sort; }

# The same program in a directory that root's group may write: refused,
# before any request and with nothing written.
mkdir -m 0775 /mnt/group-writable && install -m 0755 "$KIT" /mnt/group-writable/orvanthe-browser \
  || die "copying the kit to /mnt/group-writable"
exe=/mnt/group-writable/orvanthe-browser
kit setup "$CODE_SHOWN"
exe=/mnt/orvanthe-browser
expect_rc 1
has_line "$err" "refusing to set up: the daily refresh would run \"/mnt/group-writable/orvanthe-browser\" as root, but /mnt/group-writable is writable by group or others (mode 0775)"
left=$(find "${SCRATCH_DIRS[@]}" -mindepth 1)
[ -z "$left" ] || fail "a refused setup left: $left"

# A code the server does not know: 11, nothing written but the log.
kit setup ZZZZ-ZZZZ-ZZZZ
expect_rc 11
has_line "$err" "The server does not know this setup code. Check it in your client portal (Browser tab) and try again."
left=$(find "${SCRATCH_DIRS[@]}" -mindepth 1 ! -path "$KITDIR/log.txt")
[ -z "$left" ] || fail "after a 404 the kit left: $left"
has_text "$KITDIR/log.txt" "[WARN] setup: the server does not know this setup code"

# First setup, with SSLKEYLOGFILE set as a caller might leave it: the kit
# clears it, so libcurl writes no TLS secrets anywhere.
KIT_ENV="SSLKEYLOGFILE=$S/keylog" kit setup "$CODE_SHOWN"
expect_rc 0
[ -e "$S/keylog" ] && fail "the kit let libcurl write the TLS secrets to SSLKEYLOGFILE"
# The same variable does reach curl here, so the check above can fail.
if command -v curl >/dev/null 2>&1; then
  SSLKEYLOGFILE="$S/curl-keylog" curl -s -o /dev/null "https://$MAIL_HOST/mail/ovb/config/$CODE.json"
  [ -s "$S/curl-keylog" ] || fail "curl wrote no key log: the SSLKEYLOGFILE check proves nothing here"
fi
first_setup="$out"
has_line "$out" "Orvanthe Browser is set up for \"$CLIENT\"."
has_line "$out" "  policies:   orvanthe-browser.json in each browser's policies/managed folder (Google Chrome, Chromium, Microsoft Edge, Brave)"
has_line "$out" "  policies:   policies.json in /etc/firefox/policies (Firefox)"
has_line "$out" "  refresh:    daily through $CRON (no systemd on this machine)"
has_line "$out" "  log:        $KITDIR/log.txt"
grep -q '^  launchers:  "[^"]* Work" and "[^"]* Private+" in the applications menu, opening ' "$out" \
  || fail "no launchers line in the summary"
[ -s "$err" ] && fail "setup wrote to standard error"
content_is "$KITDIR/setup-code.txt" "$CODE
"
mode_is "$KITDIR/setup-code.txt" 600
mode_is "$KITDIR/config.json" 644
mode_is "$KITDIR/state.json" 644
has_text "$KITDIR/config.json" "\"$CLIENT\""
has_text "$KITDIR/state.json" "\"cron\": \"$CRON\""
has_text "$KITDIR/log.txt" "setup: asking for the configuration of code $MASKED (orvanthe-browser "
for p in "${POLICIES[@]}"; do
  mode_is "$p" 644
  mode_is "$(dirname "$p")" 755
  has_text "$p" '"HttpsOnlyMode": "force_enabled"'
  has_text "$p" "\"DnsOverHttpsTemplates\": \"https://$DNS_HOST/dns-query/c4321-b1ackb0x00\""
  has_text "$KITDIR/state.json" "\"$p\""
  case $p in
    /etc/opt/chrome/*) has_text "$p" "\"CloudManagementEnrollmentToken\": \"$TOKEN\"" ;;
    *) grep -q CloudManagementEnrollmentToken "$p" && fail "$p carries the Chrome enrolment token" ;;
  esac
done
# Firefox's one policies.json, in Firefox's own terms.
mode_is "$FIREFOX_POLICIES" 644
mode_is /etc/firefox/policies 755
has_text "$FIREFOX_POLICIES" '"HttpsOnlyMode": "force_enabled"'
has_text "$FIREFOX_POLICIES" "\"ProviderURL\": \"https://$DNS_HOST/dns-query/c4321-b1ackb0x00\""
has_text "$KITDIR/state.json" "\"$FIREFOX_POLICIES\""
grep -q CloudManagementEnrollmentToken "$FIREFOX_POLICIES" && fail "$FIREFOX_POLICIES carries the Chrome enrolment token"
for mode in work private; do
  f="$APPS/orvanthe-browser-$mode.desktop"
  mode_is "$f" 644
  has_line "$f" "Exec=$exe launch $mode"
done
mode_is "$CRON" 755
content_is "$CRON" "#!/bin/sh
# Orvanthe Browser - daily refresh of the managed browser settings.
# Installed by \"orvanthe-browser setup\" because this machine does not run systemd; removed by \"orvanthe-browser uninstall\".
exec $exe refresh >/dev/null 2>&1
"
[ -z "$(ls -A /etc/systemd/system)" ] || fail "setup wrote systemd units without systemd"
has_line "$S/calls" "update-desktop-database -q $APPS"
grep -q '^systemctl' "$S/calls" && fail "the kit called systemctl: $(grep '^systemctl' "$S/calls")"

# status reads it back.
kit status
expect_rc 0
has_line "$out" "client:     $CLIENT"
has_line "$out" "code:       $MASKED"
has_line "$out" "state:      active"
has_line "$out" "refresh:    $CRON present (cron.daily)"
has_line "$out" "log:        $KITDIR/log.txt"
for p in "${POLICIES[@]}" "$FIREFOX_POLICIES"; do
  grep -q "^browser:    .* policy file present ($p)\$" "$out" || fail "status does not show $p present"
done
has_line "$out" "launcher:   $APPS/orvanthe-browser-work.desktop present"
has_line "$out" "launcher:   $APPS/orvanthe-browser-private.desktop present"

# apply --what-if of the examples changes nothing.
before=$(snapshot)
for example in "$SRC"/examples/*.json; do
  [ -e "$example" ] || continue
  kit apply --what-if --config "$example"
  expect_rc 0
  [ "$(grep -c '^\[what-if\] .*/orvanthe-browser.json   # ' "$out")" = 4 ] \
    || fail "apply --what-if of $example does not show four policy files"
  grep -q "^\[what-if\] $FIREFOX_POLICIES   # Firefox\$" "$out" \
    || fail "apply --what-if of $example does not show Firefox's policy file"
done
[ "$(snapshot)" = "$before" ] || fail "apply --what-if changed files"

# apply from the stored configuration: nothing to change.
kit apply
expect_rc 0
has_line "$out" "apply: done, 0 policy file(s) changed"
[ "$(snapshot)" = "$before" ] || fail "apply rewrote files"

# setup again: same files, the code stored again, no policy file changed.
kit setup "$CODE_SHOWN"
expect_rc 0
has_line "$out" "setup: done for \"$CLIENT\", 0 policy file(s) changed, launcher browser $(sed -n 's/^  launchers:  .*, opening //p' "$first_setup")"
after=$(snapshot)
[ "$(echo "$after" | grep -v setup-code.txt)" = "$(echo "$before" | grep -v setup-code.txt)" ] \
  || fail "the second setup rewrote files other than setup-code.txt"
grep -q '^systemctl' "$S/calls" && fail "the kit called systemctl"

# The full code never shows, in any form, in any output or in the log.
cp "$KITDIR/log.txt" "$S/log.txt"
for shown in "$CODE" "$CODE_SHOWN"; do
  grep -qiF -- "$shown" "$S/all-output" "$S/log.txt" && fail "the full setup code $shown shows in the output or the log"
done

# uninstall leaves nothing of the kit.
kit uninstall
expect_rc 0
has_line "$out" "Orvanthe Browser settings were removed from this machine. Browser profiles were not touched."
has_line "$out" "The program itself ($exe) is removed by the package manager (apt remove orvanthe-browser) or by the tar.gz uninstall.sh."
[ -s "$err" ] && fail "uninstall wrote to standard error"
left=$(find "${SCRATCH_DIRS[@]}" -mindepth 1)
[ -z "$left" ] || fail "after uninstall the kit left: $left"
grep -qiF -- "$CODE" "$S/all-output" && fail "the full setup code shows in the output of uninstall"
grep -q '^systemctl' "$S/calls" && fail "the kit called systemctl"

# status of a machine without the kit.
kit status
expect_rc 0
has_line "$out" "state:      not set up (run: sudo orvanthe-browser setup XXXX-XXXX-XXXX with the client's setup code)"
has_line "$out" "refresh:    not scheduled"

# Nothing was written outside the scratch directories either: the overlays'
# upper layers hold only the mount points made for them.
for parent in $SANDBOX_OVERLAYS; do
  layer="$S/overlay$(echo "$parent" | tr / _)/upper"
  extra=$(cd "$layer" && find . -mindepth 1 | sed "s|^\.|$parent|" | while read -r p; do
    case " ${SCRATCH_DIRS[*]} " in *" $p "*) ;; *) echo "$p" ;; esac
  done)
  [ -z "$extra" ] || fail "written over $parent: $extra"
done

if [ $failures -ne 0 ]; then
  echo "blackbox: $failures check(s) failed"
  exit 1
fi
echo "blackbox: all checks passed"
