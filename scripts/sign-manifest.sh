#!/bin/sh
# Signs an update manifest for publishing beside it under /download/.
#
#   scripts/sign-manifest.sh MANIFEST KEY
#
# Writes MANIFEST.sig: the Ed25519 signature over the bytes of MANIFEST
# exactly as they will be served, in base64 on one line. KEY is the private
# key PEM made by release-keys.sh. Publish the two files unchanged: a manifest
# edited after signing (even an added line break) fails verification.
set -eu

if [ $# -ne 2 ]; then
  echo "usage: sign-manifest.sh MANIFEST KEY" >&2
  exit 2
fi
manifest=$1
key=$2
for f in "$manifest" "$key"; do
  if [ ! -f "$f" ] || [ ! -r "$f" ]; then
    echo "sign-manifest: cannot read $f" >&2
    exit 1
  fi
done

tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
openssl pkeyutl -sign -rawin -inkey "$key" -in "$manifest" -out "$tmp/sig"
if [ "$(wc -c <"$tmp/sig")" -ne 64 ]; then
  echo "sign-manifest: $key is not an Ed25519 private key" >&2
  exit 1
fi

# Check the signature with the key's public half before publishing it.
openssl pkey -in "$key" -pubout -out "$tmp/pub.pem"
openssl pkeyutl -verify -rawin -pubin -inkey "$tmp/pub.pem" -in "$manifest" -sigfile "$tmp/sig" >/dev/null

{
  openssl base64 -A -in "$tmp/sig"
  echo
} >"$tmp/sig.b64"
mv -- "$tmp/sig.b64" "$manifest.sig.tmp"
mv -- "$manifest.sig.tmp" "$manifest.sig"
echo "sign-manifest: wrote $manifest.sig" >&2
