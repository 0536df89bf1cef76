#!/bin/bash
# Builds the kit and shows its whole life on a throw-away machine: a setup
# code checked, setup, status, verify, a change on the server picked up by
# the daily refresh, a hand edit put right, the launchers at work and
# uninstall, against the bundled HTTPS test server.
#
#   ./scripts/demo.sh                 installs what building and the demo need
#                                     (apt-get, as root or through sudo), builds
#                                     in build/ and runs the demo
#   ./scripts/demo.sh --no-build DIR  runs the demo with the programs already
#                                     built in DIR (orvanthe-browser and
#                                     ovb_test_server); installs and builds nothing
#
# The throw-away machine is a set of private namespaces (mount, network,
# process; for an ordinary user also a user namespace in which they are
# root): its root file system is a tmpfs into which the machine's /usr, /etc
# and /var are bound read-only, with scratch file systems over every
# directory the kit writes, only a loopback network, and /etc/hosts and the
# CA bundle of its own, which send the kit's host names to the test server
# on 127.0.0.1 and trust its test authority. The program is the one built,
# copied into a root-only directory there; nothing in it knows it is a demo.
# Nothing of this machine is written. Where such namespaces cannot be made,
# the demo says why and shows the commands that change nothing instead.
set -u
# chroot is in /usr/sbin, which an ordinary user's PATH may lack.
PATH=$PATH:/usr/sbin:/sbin

DEMO_CODE=DEMO-2025-ACME
KITDIR=/var/lib/orvanthe-browser
KIT=/opt/orvanthe-browser/orvanthe-browser # a root-only directory of the throw-away machine
BROWSER=/opt/google/chrome/google-chrome   # Google Chrome's program path: the stand-in browser
CHROME_POLICY=/etc/opt/chrome/policies/managed/orvanthe-browser.json
SCRATCH_DIRS=(/etc/opt /etc/chromium /etc/brave /etc/firefox /usr/share/applications /etc/systemd/system /etc/cron.daily "$KITDIR")

die() {
  echo "demo: cannot prepare the throw-away machine: $*" >&2
  exit 1
}

# ---- What the demo shows -----------------------------------------------------

# show_step TEXT: one plain line saying what the next commands show.
step_no=0
show_step() {
  step_no=$((step_no + 1))
  echo
  echo "$step_no. $1"
}

# run WANT ARGS...: the kit with ARGS, as typed and with its output; an
# exit code not among WANT (codes joined by |) fails the demo at the end.
failures=0
run() {
  local want=$1 rc
  shift
  echo "\$ orvanthe-browser $*"
  "$KIT" "$@" 2>&1 | ${FILTER:-cat}
  rc=${PIPESTATUS[0]}
  [ "$rc" = 0 ] || echo "(exit code $rc)"
  case "|$want|" in
    *"|$rc|"*) ;;
    *)
      echo "demo: that should have ended with exit code $want" >&2
      failures=$((failures + 1))
      ;;
  esac
}

# shell TEXT: a line of shell shown as typed, then run.
shell() {
  echo "\$ $1"
  bash -c "$1" 2>&1 || { echo "demo: that command failed" >&2; failures=$((failures + 1)); }
}

# fold_documents: a what-if report with every policy document but the first
# cut down to one line; the four documents of the Chromium family differ
# only in a few lines, and Firefox's, of its own kind, is shown whole.
fold_documents() {
  awk 'function flush() {
         if (n) printf "%s... %d lines: this browser\047s document, like the one above\n", indent, n
         n = 0
       }
       /^  / {
         if (docs < 2 || whole) { print; next }
         if (!n) indent = substr($0, 1, match($0, /[^ ]/) - 1)
         n++
         next
       }
       { flush() }
       { whole = $0 ~ /^(SET     |\[what-if\] ).*\/policies\.json/ }
       /^(SET     |\[what-if\] ).*orvanthe-browser\.json/ { docs++ }
       { print }
       END { flush() }'
}

# finish: what to run next on a real machine, where the kit is installed;
# the demo fails when a step did not go as it should.
finish() {
  echo
  echo "On a real machine, with the kit installed (scripts/package.sh builds the .deb) and the setup"
  echo "code from the client portal (Browser tab):"
  echo
  echo "  sudo orvanthe-browser setup -     # type or paste the code; it stays out of the shell history"
  echo "  orvanthe-browser status"
  echo "  orvanthe-browser verify"
  if [ "$failures" != 0 ]; then
    echo "demo: $failures step(s) did not go as they should" >&2
    exit 1
  fi
}

# ---- On this machine: build, then enter the namespaces ----------------------

outside() {
  local src build="" arg
  src=$(cd "$(dirname "$0")/.." && pwd) || exit 1
  while [ $# -gt 0 ]; do
    arg=$1
    case $arg in
      --no-build)
        [ $# -ge 2 ] || { echo "demo: --no-build needs the build directory" >&2; exit 2; }
        build=$(cd "$2" && pwd) || exit 2
        shift 2
        ;;
      *) echo "usage: $0 [--no-build BUILD_DIR]" >&2; exit 2 ;;
    esac
  done

  if [ -z "$build" ]; then
    build=$src/build
    "$src/scripts/install-deps.sh" demo || exit 1
    echo "Building orvanthe-browser and the demo server in build/ (the first time under a minute on two idle cores, many minutes on a busy machine)..."
    local log started=$SECONDS
    log=$(mktemp) || exit 1
    # shellcheck source=scripts/lib/progress.sh
    . "$src/scripts/lib/progress.sh"
    { cmake -S "$src" -B "$build" -DOVB_TESTS=OFF &&
      cmake --build "$build" -j "$(nproc)" --target orvanthe-browser ovb_test_server; } 2>&1 |
      tee "$log" | build_progress
    if [ "${PIPESTATUS[0]}" != 0 ]; then
      cat "$log"
      rm -f "$log"
      echo "demo: the build failed (above)" >&2
      exit 1
    fi
    rm -f "$log"
    echo "Built in $((SECONDS - started)) s."
  fi
  local kit=$build/orvanthe-browser server=$build/ovb_test_server
  [ -x "$kit" ] || { echo "demo: no program at $kit" >&2; exit 1; }
  [ -x "$server" ] || { echo "demo: no demo server at $server" >&2; exit 1; }

  # shellcheck source=scripts/lib/sandbox.sh
  . "$src/scripts/lib/sandbox.sh"
  # The host names built into the program: the demo server answers for them.
  local hosts
  mapfile -t hosts < <(sandbox_host_names "$build")

  # Root makes the namespaces itself; an ordinary user first makes a user
  # namespace, in which they are root with no rights on this machine.
  local hint=""
  sandbox_namespaces
  case $? in
    0) ;;
    2)
      [ "$(id -u)" = 0 ] || hint="User namespaces are switched off or restricted here; root can make them: sudo $0"
      ;&
    *)
      offline_tour "$kit" "$src" "$SANDBOX_WHY" "$hint"
      return
      ;;
  esac

  local rc
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/ovb-demo.XXXXXX") || exit 1
  # The scratch directory is only a mount point: the throw-away machine's
  # root, a tmpfs, goes with the namespaces, and with them everything in it.
  trap 'rmdir "$scratch"' EXIT
  OVB_DEMO_PHASE=namespace timeout --foreground -k 10 300 \
    unshare "${SANDBOX_NS[@]}" bash "$0" "$scratch" "$src" "$kit" "$server" "${hosts[@]}"
  rc=$?
  [ $rc = 124 ] && echo "demo: stopped after 5 minutes" >&2
  return $rc
}

# offline_tour KIT SRC WHY HINT: the commands that change nothing, run on
# this machine.
offline_tour() {
  KIT=$1
  cd "$2" || exit 1
  echo
  echo "The demo of setup, refresh and uninstall runs on a throw-away machine made of private"
  echo "namespaces, but $3."
  [ -z "$4" ] || echo "$4"
  echo "Instead, the commands that change nothing, on this machine:"

  show_step "version names the kit and the kind of machine it is built for."
  run 0 version

  show_step "check-code tells, offline, whether a text is a setup code; the second one has a letter missing."
  run 0 check-code abcd-efgh-jklm
  run 10 check-code ABCD-EFGH-JKL

  show_step "apply --what-if prints the policy files that a configuration file gives, changing nothing."
  FILTER=fold_documents run 0 apply --what-if --config examples/acme.json

  show_step "status reports what is set up on this machine."
  run 0 status
  finish
}

# ---- In the namespaces: the throw-away machine's root -------------------------

namespace() {
  local root=$1 src=$2 kit=$3 server=$4
  shift 4
  umask 022
  # shellcheck source=scripts/lib/sandbox.sh
  . "$src/scripts/lib/sandbox.sh"
  # The demo's own files, in a directory only root may enter.
  export OVB_DEMO_PHASE=machine
  sandbox_enter "$root" /demo "$0" "$src/scripts/lib/sandbox.sh" "$kit" "$server" -- /bin/bash /demo/demo.sh "$@"
}

# ---- On the throw-away machine ------------------------------------------------

machine() {
  local mail=$1 download=$2 dns=$3 S=/demo code config
  code=$(echo "$DEMO_CODE" | tr -d -)
  config=$S/www/mail/ovb/config/$code.json
  # shellcheck source=scripts/lib/sandbox.sh
  . "$S/sandbox.sh"
  trap sandbox_stop EXIT
  sandbox_dirs "$S" "${SCRATCH_DIRS[@]}"
  sandbox_machine "$S" "$S/ovb_test_server" "$mail" "$download" "$dns"
  mkdir -p "$(dirname "$KIT")" "$(dirname "$BROWSER")" "$(dirname "$config")" || die "directories"
  install -m 0755 "$S/orvanthe-browser" "$KIT" || die "installing the program"
  # The stand-in browser writes down how it was started.
  # shellcheck disable=SC2016 # "$0" and "$@" are the stand-in's own
  printf '#!/bin/sh\nfor a in "$0" "$@"; do echo "$a"; done >%s/browser-args\n' "$S" >"$BROWSER"
  chmod 0755 "$BROWSER" || die "the stand-in browser"
  # What the server sends for the demo code.
  cat >"$config" <<EOF || die "the demo configuration"
{
  "v": 1,
  "client": {"id": 1234, "name": "Acme Logistics & Co.", "color": "#1A5FB4"},
  "domains": ["acme-logistics.example", "mail.acme-logistics.example"],
  "webmail": "https://$mail/mail/acme",
  "portal": "https://$mail/portal/acme",
  "vault": "https://$download",
  "doh": "https://$dns/dns-query/c1234-k3j5h7g9f2"
}
EOF

  echo
  echo "The demo runs on a throw-away machine: private namespaces with a root file system of their"
  echo "own, in which you are root and nothing of this machine is changed. There the"
  echo "kit is $KIT, the demo server answers for $mail"
  echo "on 127.0.0.1 with the configuration of the demo code $DEMO_CODE, and Google Chrome is a"
  echo "stand-in script."

  show_step "check-code tells, offline, whether a text is a setup code; the second one has a letter missing."
  run 0 check-code "$(echo "$DEMO_CODE" | tr '[:upper:]' '[:lower:]')"
  run 10 check-code "${DEMO_CODE%?}"

  show_step "setup --what-if fetches the configuration and prints what setup would write, changing nothing."
  FILTER=fold_documents run 0 setup "$DEMO_CODE" --what-if

  show_step "setup writes the policy files of five browsers, two launchers and the daily refresh."
  run 0 setup "$DEMO_CODE"

  show_step "status reports what is set up; the code shows masked."
  run 0 status

  # A snap or Flatpak browser of this machine, seen here too, may not apply
  # them (exit code 1); verify then says why.
  show_step "verify checks that every browser build on the machine applies the client's settings."
  run "0|1" verify

  show_step "The client's secure DNS address changes on the server; refresh --what-if --diff shows what would change, as a diff."
  shell "sed -i 's|/dns-query/c1234-k3j5h7g9f2|/dns-query/c1234-q8w2e6r4t9|' $config"
  run 0 refresh --what-if --diff

  show_step "refresh, the daily job, applies the change."
  run 0 refresh

  show_step "Someone edits a policy file by hand; the next refresh puts it right."
  shell "sed -i 's|\"HttpsOnlyMode\": \"force_enabled\"|\"HttpsOnlyMode\": \"allowed\"|' $CHROME_POLICY"
  shell "grep HttpsOnlyMode $CHROME_POLICY"
  run 0 refresh
  shell "grep HttpsOnlyMode $CHROME_POLICY"

  show_step "launch work, what the \"Work\" launcher runs: the browser with the client's webmail."
  rm -f "$S/browser-args"
  run 0 launch work
  for _ in $(seq 50); do
    [ -s "$S/browser-args" ] && break
    sleep 0.1
  done
  if [ -s "$S/browser-args" ]; then
    echo "The stand-in browser was started as:"
    sed 's/^/  /' "$S/browser-args"
  else
    echo "demo: the stand-in browser was not started" >&2
    failures=$((failures + 1))
  fi

  show_step "uninstall removes everything the kit wrote; browser profiles and the program stay."
  run 0 uninstall
  run 0 status

  finish
}

case ${OVB_DEMO_PHASE:-} in
  namespace) namespace "$@" ;;
  machine) machine "$@" ;;
  *) outside "$@" ;;
esac
