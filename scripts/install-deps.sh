#!/bin/sh
# Installs, with apt-get, the Debian packages that building and testing the
# kit need, and only those that are missing. Works as root or through sudo.
set -eu

packages="
g++
cmake
make
pkg-config
ccache
libcurl4-openssl-dev
libssl-dev
openssl
nlohmann-json3-dev
libre2-dev
libfmt-dev
libgtest-dev
libgmock-dev
tinyproxy
nghttp2-server
desktop-file-utils
shellcheck
systemd
dpkg-dev
lintian
groff-base
man-db
hicolor-icon-theme
chromium
iproute2
clang-19
libclang-rt-19-dev
"

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=""
elif command -v sudo >/dev/null 2>&1; then
  as_root="sudo"
else
  echo "install-deps: these packages are missing and neither root nor sudo is available:$missing" >&2
  exit 1
fi
echo "install-deps: installing$missing"
$as_root apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y -qq --no-install-recommends $missing
