#!/bin/sh
# Installs what is missing, builds the kit and runs every test with ctest.
#   ./scripts/test.sh             normal build in build/
#   ./scripts/test.sh --sanitize  AddressSanitizer + UBSan build in build-sanitize/
set -eu
cd "$(dirname "$0")/.."

build="build"
extra=""
if [ "${1:-}" = "--sanitize" ]; then
  build="build-sanitize"
  extra="-DOVB_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"
fi

./scripts/install-deps.sh
# shellcheck disable=SC2086
cmake -S . -B "$build" $extra
cmake --build "$build" -j "$(nproc)"
cd "$build"
ctest --output-on-failure -j "$(nproc)"
