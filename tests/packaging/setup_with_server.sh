#!/bin/bash
# Sets the kit of an installed package up for real, with the tests'
# configuration server: run by check_packages.sh as
#   unshare --mount --net --pid --fork --kill-child bash setup_with_server.sh BUILD SCRATCH PROGRAM
# In those private namespaces the kit's host names resolve to 127.0.0.1,
# where ovb_test_server of BUILD answers the setup code ABCD-EFGH-JKLM with
# the minimal example, trusted through a bind-mounted CA bundle; the files
# setup writes land on this machine, as a setup's do. The server goes with
# the namespaces, so that nothing answers afterwards.
set -eu

build=$1 s=$2 program=$3
src=$(cd "$(dirname "$0")/../.." && pwd)
die() {
    echo "FAIL: $*"
    exit 1
}
# shellcheck source=scripts/lib/sandbox.sh
. "$src/scripts/lib/sandbox.sh"
trap sandbox_stop EXIT

mapfile -t hosts < <(sandbox_host_names "$build")
ip link set lo up || die "loopback up"
sandbox_hosts "$s" "${hosts[@]}"
mkdir -p "$s/www/mail/ovb/config"
cp "$src/examples/minimal.json" "$s/www/mail/ovb/config/ABCDEFGHJKLM.json"
sandbox_server "$build/ovb_test_server" "$s"
env -u HTTPS_PROXY -u https_proxy -u HTTP_PROXY -u http_proxy -u ALL_PROXY -u all_proxy -u NO_PROXY -u no_proxy \
    "$program" setup ABCD-EFGH-JKLM
