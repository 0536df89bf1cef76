#!/bin/sh
# Installs what is missing, builds the kit and runs the tests with ctest.
#   ./scripts/test.sh                  every test, normal build in build/
#   ./scripts/test.sh --sanitize       the kit's tests in an AddressSanitizer + UBSan build in
#                                      build-sanitize/: all but those labelled "external" (the
#                                      scripts, packages, demo, Ansible example and a real
#                                      browser), which check no more of the kit's memory safety
#   ./scripts/test.sh --no-root-tests  every test but the one that changes this machine as root
#
# As root, one test (packaging_packages) installs the kit's .deb and its
# tar.gz on this machine for a while, uses them and purges them again
# (writing under /usr and /usr/local); --no-root-tests leaves it out. The
# other tests that need root work in private namespaces and scratch file
# systems and leave the machine as it was; without root they are skipped.
set -eu
cd "$(dirname "$0")/.."

build="build"
extra=""
leave_out=""
for arg in "$@"; do
  case "$arg" in
    --sanitize)
      build="build-sanitize"
      extra="-DOVB_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"
      leave_out="${leave_out:+$leave_out|}external"
      ;;
    --no-root-tests) leave_out="${leave_out:+$leave_out|}machine" ;;
    *) echo "usage: $0 [--sanitize] [--no-root-tests]" >&2; exit 2 ;;
  esac
done

ctest_extra=""
[ -z "$leave_out" ] || ctest_extra="-LE ^($leave_out)\$"

./scripts/install-deps.sh test
# shellcheck disable=SC2086
cmake -S . -B "$build" -DOVB_TESTS=ON $extra
# cmake's own progress lines ([ 42%] ...) show how far the build is.
echo "test: building in $build/"
started=$(date +%s)
cmake --build "$build" -j "$(nproc)"
echo "test: built in $(($(date +%s) - started)) s"
cd "$build"
# shellcheck disable=SC2086
ctest --output-on-failure -j "$(nproc)" $ctest_extra
