#!/bin/sh
# Installs, with apt-get, the Debian packages that building or testing the
# kit needs, and only those that are missing. Works as root or through sudo.
#   ./scripts/install-deps.sh build   what building the program needs
#   ./scripts/install-deps.sh demo    that and what the demo's throw-away machine needs
#   ./scripts/install-deps.sh test    that and what the tests and fuzzing need (default)
set -eu

set="${1:-test}"

build_packages="
g++
cmake
make
pkg-config
libcurl4-openssl-dev
libssl-dev
nlohmann-json3-dev
libre2-dev
libfmt-dev
libdtl-dev
"

# The demo brings up the loopback device of its network namespace and
# mounts its test authority over the CA bundle.
demo_packages="
iproute2
ca-certificates
"

test_packages="
ccache
openssl
libgtest-dev
libgmock-dev
tinyproxy
nghttp2-server
desktop-file-utils
shellcheck
systemd
dpkg-dev
patch
lintian
rpm
rpmlint
groff-base
man-db
hicolor-icon-theme
chromium
firefox-esr
clang-19
libclang-rt-19-dev
ansible-core
ansible-lint
python3-apt
"

case "$set" in
  build) packages="$build_packages" ;;
  demo) packages="$build_packages $demo_packages" ;;
  test) packages="$build_packages $demo_packages $test_packages" ;;
  *) echo "usage: $0 [build|demo|test]" >&2; exit 2 ;;
esac

# promtool, Prometheus's checker of metrics, which a test runs on the kit's
# metrics. Debian ships it only in the prometheus package, whose
# installation would start a Prometheus server: the package is downloaded,
# its promtool alone unpacked here, and nothing of it installed or run.
promtool_dir=/var/cache/orvanthe-browser-tests/prometheus
promtool="$promtool_dir/usr/bin/promtool"

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
want_promtool=""
if [ "$set" = test ] && ! command -v promtool >/dev/null 2>&1 && [ ! -x "$promtool" ]; then
  want_promtool=1
fi
[ -z "$missing" ] && [ -z "$want_promtool" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=""
elif command -v sudo >/dev/null 2>&1; then
  as_root="sudo"
else
  echo "install-deps: these packages are missing and neither root nor sudo is available:$missing${want_promtool:+ promtool}" >&2
  exit 1
fi

# Downloads Debian's prometheus package into a scratch directory and
# unpacks its promtool into $promtool_dir.
unpack_promtool() {
  echo "install-deps: unpacking promtool from Debian's prometheus package into $promtool_dir"
  scratch=$(mktemp -d)
  # apt's download user must be able to write there.
  chmod 0777 "$scratch"
  if ! (cd "$scratch" && $as_root apt-get download -qq prometheus); then
    $as_root apt-get update -qq
    (cd "$scratch" && $as_root apt-get download -qq prometheus)
  fi
  $as_root mkdir -p "$promtool_dir"
  dpkg-deb --fsys-tarfile "$scratch"/prometheus_*.deb | $as_root tar -x -C "$promtool_dir" ./usr/bin/promtool
  $as_root rm -rf "$scratch"
  "$promtool" --version >/dev/null
}

if [ -z "$missing" ]; then
  unpack_promtool
  exit 0
fi

# Debian starts a service as soon as its package is installed. The tests
# start their own tinyproxy on a port of their own when they need one, so
# the machine's is installed without being started now or enabled for the
# next boot: a policy-rc.d that refuses every start holds for the
# installation (unless the machine has one of its own), and the unit is
# disabled afterwards.
policy=/usr/sbin/policy-rc.d
own_policy=""
case " $missing " in
  *" tinyproxy "*)
    if [ ! -e "$policy" ]; then
      printf '#!/bin/sh\n# Written by orvanthe-browser install-deps.sh for one installation.\nexit 101\n' |
        $as_root tee "$policy" >/dev/null
      $as_root chmod 0755 "$policy"
      own_policy=1
    fi
    ;;
esac
remove_policy() {
  [ -n "$own_policy" ] && $as_root rm -f "$policy"
  own_policy=""
}
trap remove_policy EXIT

echo "install-deps: installing$missing"
$as_root apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y -qq --no-install-recommends $missing
remove_policy
[ -n "$want_promtool" ] && unpack_promtool

case " $missing " in
  *" tinyproxy "*)
    if [ -d /run/systemd/system ]; then
      $as_root systemctl disable --now tinyproxy >/dev/null 2>&1 || true
    elif command -v systemctl >/dev/null 2>&1; then
      $as_root systemctl disable tinyproxy >/dev/null 2>&1 || true
    fi
    if command -v update-rc.d >/dev/null 2>&1; then
      $as_root update-rc.d tinyproxy disable >/dev/null 2>&1 || true
    fi
    ;;
esac
