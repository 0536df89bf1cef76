# shellcheck shell=bash
# The machine as the built kit sees it in the black-box test
# (tests/blackbox/run.sh), the benchmark (scripts/bench.sh) and the demo
# (scripts/demo.sh): sourced inside a private mount and network namespace,
# after the caller has defined die MESSAGE. Nothing of the machine's own is
# written.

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

# sandbox_dirs S DIR...: a scratch tmpfs (mode 0755) over each DIR. A
# directory the machine lacks is made on an overlay of its nearest existing
# parent, upper layer in S; all overlays go up before any tmpfs, so that
# none hides another. SANDBOX_OVERLAYS lists the overlaid parents, whose
# upper layers are S/overlay<parent with / as _>/upper.
SANDBOX_OVERLAYS=""
sandbox_dirs() {
  local s=$1 d parent layer
  shift
  for d in "$@"; do
    [ -d "$d" ] && continue
    parent=$(dirname "$d")
    while [ ! -d "$parent" ]; do parent=$(dirname "$parent"); done
    [ "$parent" = / ] && die "no parent to overlay for $d"
    case " $SANDBOX_OVERLAYS " in *" $parent "*) continue ;; esac
    layer="$s/overlay$(echo "$parent" | tr / _)"
    mkdir -p "$layer/upper" "$layer/work" || die "overlay dirs"
    mount -t overlay ovb-overlay -o "lowerdir=$parent,upperdir=$layer/upper,workdir=$layer/work" "$parent" \
      || die "overlay on $parent"
    SANDBOX_OVERLAYS="$SANDBOX_OVERLAYS $parent"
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

sandbox_stop() {
  if [ -n "$SANDBOX_SERVER_PID" ]; then
    kill "$SANDBOX_SERVER_PID" 2>/dev/null
    wait "$SANDBOX_SERVER_PID" 2>/dev/null
  fi
  return 0
}
