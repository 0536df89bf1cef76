#!/bin/sh
# Installs what is missing, builds the kit and shows it at work on the
# bundled example. Needs neither root nor network.
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh build
cmake -S . -B build -DOVB_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)" --target orvanthe-browser

kit=./build/orvanthe-browser
run() {
  echo "\$ orvanthe-browser $*"
  "$kit" "$@" || echo "(exit code $?)"
  echo
}
run version
run help 2>&1
run check-code abcd-efgh-jklm
run check-code ABCD-EFGH-JKL
run apply --what-if --config examples/acme.json
run status
