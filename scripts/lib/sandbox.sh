# shellcheck shell=bash
# The machine as the built kit sees it in the black-box test
# (tests/blackbox/run.sh), the benchmark (scripts/bench.sh), the demo
# (scripts/demo.sh) and the fleet example's test (tests/ansible/): a
# throw-away machine of private namespaces. sandbox_namespaces and
# sandbox_host_names run on the real machine; the rest is sourced inside a
# private mount and network namespace, after the caller has defined die
# MESSAGE. Nothing of the machine's own is written.

# sandbox_namespaces: whether the private namespaces of a throw-away machine
# (mount, network, process; for an ordinary user first a user namespace in
# which they are root with no rights on this machine) can be made here.
# SANDBOX_NS gets the options of unshare(1) that make them, SANDBOX_WHY the
# reason when they cannot be made. Returns 0 when they can, 1 when a tool is
# missing and 2 when the machine refuses them.
SANDBOX_NS=()
SANDBOX_WHY=""
# shellcheck disable=SC2034 # SANDBOX_WHY is for the caller
sandbox_namespaces() {
  local who=root tool
  SANDBOX_NS=(--mount --net --pid --fork --kill-child)
  SANDBOX_WHY=""
  if [ "$(id -u)" != 0 ]; then
    SANDBOX_NS=(--user --map-root-user "${SANDBOX_NS[@]}")
    who="an ordinary user"
  fi
  for tool in unshare chroot ip mount timeout; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      SANDBOX_WHY="$tool is not installed here"
      return 1
    fi
  done
  if ! unshare "${SANDBOX_NS[@]}" sh -c 'mount -t tmpfs ovb-probe /mnt && ip link set lo up' >/dev/null 2>&1; then
    SANDBOX_WHY="this machine does not let $who make them"
    return 2
  fi
  return 0
}

# sandbox_host_names BUILD: the mail, download and DNS host names built into
# the program of the build directory BUILD, one a line.
sandbox_host_names() {
  local name value
  for name in OVB_MAIL_HOST OVB_DOWNLOAD_HOST OVB_DNS_HOST; do
    value=$(sed -n "s/^$name:[A-Z]*=//p" "$1/CMakeCache.txt" 2>/dev/null)
    if [ -z "$value" ]; then
      # The build's defaults.
      case $name in
        OVB_MAIL_HOST) value=mail.orvanthe.example ;;
        OVB_DOWNLOAD_HOST) value=download.orvanthe.example ;;
        OVB_DNS_HOST) value=dns.orvanthe.example ;;
      esac
    fi
    echo "$value"
  done
}

# sandbox_root R: a root file system on the empty directory R, to chroot
# into. R becomes a tmpfs owned by the namespace's root, mode 0755, so that
# "/" and the directories made in it pass the kit's check of its program
# path even in a user namespace, where the machine's own files belong to no
# mapped user. The machine's programs, libraries, /etc, /var and /snap are
# bound in read-only; /proc is a new one (the caller is in a new process
# namespace), /dev the machine's; /tmp, /run, /opt, /mnt and /root are empty.
sandbox_root() {
  local r=$1 name
  mount -t tmpfs -o mode=0755 ovb-root "$r" || die "tmpfs on $r"
  for name in usr bin sbin lib lib32 lib64 libx32 etc var snap; do
    if [ -L "/$name" ]; then
      ln -s "$(readlink "/$name")" "$r/$name" || die "link /$name"
    elif [ -d "/$name" ]; then
      mkdir "$r/$name" || die "mkdir $r/$name"
      mount --rbind "/$name" "$r/$name" || die "binding /$name"
      mount -o remount,bind,ro "$r/$name" || die "making $r/$name read-only"
    fi
  done
  mkdir -m 0755 "$r/proc" "$r/dev" "$r/run" "$r/opt" "$r/mnt" || die "directories of the new root"
  mkdir -m 1777 "$r/tmp" || die "mkdir $r/tmp"
  mkdir -m 0700 "$r/root" || die "mkdir $r/root"
  mount -t proc ovb-proc "$r/proc" || die "proc on $r/proc"
  mount --rbind /dev "$r/dev" || die "binding /dev"
}

# sandbox_enter R DIR FILE... -- COMMAND...: a new root on R (sandbox_root),
# with the FILEs (directories too) copied into its directory DIR, which only
# root may enter; then COMMAND runs in place of the caller with R as its root.
sandbox_enter() {
  local r=$1 dir=$2 files=()
  shift 2
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    files+=("$1")
    shift
  done
  [ $# -gt 1 ] || die "sandbox_enter: no command"
  shift
  sandbox_root "$r"
  mkdir -m 0700 "$r$dir" || die "mkdir $dir"
  cp -R "${files[@]}" "$r$dir/" || die "copying into the new root"
  exec chroot "$r" "$@"
}

# sandbox_system: the loopback device up, and no systemd (HasSystemd looks
# for /run/systemd/system), so that the kit takes its cron.daily road and
# never asks the machine's systemd for anything.
sandbox_system() {
  ip link set lo up || die "loopback up"
  if [ -e /run/systemd ]; then
    mount -t tmpfs ovb-nosystemd /run/systemd || die "hiding /run/systemd"
  fi
  [ -e /run/systemd/system ] && die "/run/systemd/system is still visible"
  return 0
}

# sandbox_overlay S DIR...: each existing DIR made writable by an overlay
# whose upper layer, S/overlay<DIR with / as _>/upper, takes every change,
# so that the machine's own DIR stays as it was. SANDBOX_OVERLAYS lists the
# overlaid directories.
SANDBOX_OVERLAYS=""
sandbox_overlay() {
  local s=$1 d layer
  shift
  for d in "$@"; do
    case " $SANDBOX_OVERLAYS " in *" $d "*) continue ;; esac
    layer="$s/overlay$(echo "$d" | tr / _)"
    mkdir -p "$layer/upper" "$layer/work" || die "overlay dirs"
    mount -t overlay ovb-overlay -o "lowerdir=$d,upperdir=$layer/upper,workdir=$layer/work" "$d" \
      || die "overlay on $d"
    SANDBOX_OVERLAYS="$SANDBOX_OVERLAYS $d"
  done
}

# sandbox_dirs S DIR...: a scratch tmpfs (mode 0755) over each DIR. A
# directory the machine lacks is made on an overlay (sandbox_overlay) of its
# nearest existing parent; all overlays go up before any tmpfs, so that
# none hides another.
sandbox_dirs() {
  local s=$1 d parent
  shift
  for d in "$@"; do
    [ -d "$d" ] && continue
    parent=$(dirname "$d")
    while [ ! -d "$parent" ]; do parent=$(dirname "$parent"); done
    [ "$parent" = / ] && die "no parent to overlay for $d"
    sandbox_overlay "$s" "$parent"
  done
  for d in "$@"; do
    mkdir -p "$d" || die "mkdir $d"
    mount -t tmpfs -o mode=0755 ovb-scratch "$d" || die "tmpfs on $d"
  done
}

# sandbox_standins S: programs in S/bin, to put first on PATH, that stand
# in for systemctl (always failing), update-desktop-database and
# notify-send; each call is appended to S/calls.
sandbox_standins() {
  local s=$1 tool
  mkdir -p "$s/bin" || die "mkdir $s/bin"
  for tool in systemctl update-desktop-database notify-send; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$s" >"$s/bin/$tool"
    [ "$tool" = systemctl ] && echo 'exit 1' >>"$s/bin/$tool"
    chmod 0755 "$s/bin/$tool" || die "stand-in $tool"
  done
  : >"$s/calls"
}

# sandbox_hosts S HOST...: the host names resolve to 127.0.0.1.
sandbox_hosts() {
  local s=$1
  shift
  { cat /etc/hosts; echo "127.0.0.1 $*"; } >"$s/hosts"
  mount --bind "$s/hosts" /etc/hosts || die "bind /etc/hosts"
}

# sandbox_server SERVER S: ovb_test_server on 127.0.0.1:443 serving S/www,
# its process id in SANDBOX_SERVER_PID (stop it with sandbox_stop); its test
# authority then stands alone in libcurl's own default CA bundle (Debian:
# /etc/ssl/certs/ca-certificates.crt), which the kit and curl both read.
SANDBOX_SERVER_PID=""
sandbox_server() {
  local server=$1 s=$2 bundle
  "$server" --listen 127.0.0.1:443 --root "$s/www" --ca-out "$s/ca.pem" >"$s/server.out" 2>"$s/server.err" &
  SANDBOX_SERVER_PID=$!
  for _ in $(seq 100); do
    grep -q '^ready ' "$s/server.out" 2>/dev/null && break
    kill -0 "$SANDBOX_SERVER_PID" 2>/dev/null || break
    sleep 0.1
  done
  grep -q '^ready https://127.0.0.1:443$' "$s/server.out" || die "test server: $(cat "$s/server.err")"
  bundle=$(curl-config --ca 2>/dev/null)
  [ -n "$bundle" ] || bundle=/etc/ssl/certs/ca-certificates.crt
  [ -f "$bundle" ] || die "no CA bundle at $bundle"
  mount --bind "$s/ca.pem" "$bundle" || die "bind $bundle"
}

# sandbox_machine S SERVER HOST...: the throw-away machine's own system,
# once its scratch directories are in place: the loopback device up and no
# systemd (sandbox_system), the HOSTs resolving to 127.0.0.1, the stand-ins
# first on PATH, the test server SERVER serving S/www (sandbox_server), and
# an environment of root's without proxies. Call sandbox_stop at the end.
sandbox_machine() {
  local s=$1 server=$2
  shift 2
  sandbox_system
  sandbox_hosts "$s" "$@"
  sandbox_standins "$s"
  mkdir -p "$s/www" || die "mkdir $s/www"
  sandbox_server "$server" "$s"
  export PATH="$s/bin:$PATH" HOME=/root TMPDIR=/tmp
  unset HTTPS_PROXY https_proxy HTTP_PROXY http_proxy ALL_PROXY all_proxy NO_PROXY no_proxy SSLKEYLOGFILE
}

sandbox_stop() {
  if [ -n "$SANDBOX_SERVER_PID" ]; then
    kill "$SANDBOX_SERVER_PID" 2>/dev/null
    wait "$SANDBOX_SERVER_PID" 2>/dev/null
  fi
  return 0
}
