#!/bin/sh
# Makes a new Ed25519 key pair for signing the update manifest.
#
#   scripts/release-keys.sh [DIR]
#
# The private key goes to DIR/manifest-signing-key.pem with mode 0600 (DIR
# defaults to ~/.local/share/orvanthe-browser/release-keys and must lie
# outside this repository; an existing key is never overwritten). Standard
# output gets one line: the public-key text to build with, e.g.
#
#   cmake -S . -B build -DOVB_UPDATE_KEYS="$(scripts/release-keys.sh /secure/dir)"
#
# Several keys may be listed in OVB_UPDATE_KEYS, separated by commas, so that
# a new key can be shipped before the old one is retired.
set -eu

usage() {
  echo "usage: release-keys.sh [DIR]" >&2
  exit 2
}
[ $# -le 1 ] || usage
case "${1-}" in -*) usage ;; esac

default_dir="${XDG_DATA_HOME:-${HOME:?HOME is not set}/.local/share}/orvanthe-browser/release-keys"
dir=$(realpath -m -- "${1:-$default_dir}")
repo=$(realpath -m -- "$(dirname -- "$0")/..")
case "$dir/" in
"$repo"/*)
  echo "release-keys: $dir is inside the repository $repo; keep the private key elsewhere" >&2
  exit 1
  ;;
esac

key="$dir/manifest-signing-key.pem"
if [ -e "$key" ]; then
  echo "release-keys: $key exists already; not overwriting a signing key" >&2
  exit 1
fi
mkdir -p -- "$(dirname -- "$dir")"
[ -d "$dir" ] || mkdir -m 0700 -- "$dir"

tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
(
  umask 077
  openssl genpkey -algorithm ed25519 -out "$tmp/key.pem"
)
chmod 0600 "$tmp/key.pem"

# The DER form of an Ed25519 public key is 44 bytes: a 12-byte header, then
# the raw 32-byte key.
openssl pkey -in "$tmp/key.pem" -pubout -outform DER -out "$tmp/pub.der"
if [ "$(wc -c <"$tmp/pub.der")" -ne 44 ]; then
  echo "release-keys: openssl gave an unexpected public key form" >&2
  exit 1
fi
pub=$(tail -c 32 "$tmp/pub.der" | openssl base64 -A)

mv -- "$tmp/key.pem" "$key"
echo "release-keys: private key written to $key; keep it secret and out of every repository" >&2
echo "release-keys: build with -DOVB_UPDATE_KEYS=$pub" >&2
printf '%s\n' "$pub"
