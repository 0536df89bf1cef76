#!/bin/sh
# Checks a manual page with groff and man: both must accept it without a
# single warning. Usage: check_man.sh [page] (default: the page in man/).
set -eu
page=${1:-$(dirname "$0")/../../man/orvanthe-browser.1}

out=$(groff -man -ww -z "$page" 2>&1) || { echo "$out"; echo "groff failed on $page"; exit 1; }
if [ -n "$out" ]; then
    echo "$out"
    echo "groff warns about $page"
    exit 1
fi
out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) ||
    { echo "$out"; echo "man failed on $page"; exit 1; }
if [ -n "$out" ]; then
    echo "$out"
    echo "man warns about $page"
    exit 1
fi
# Every command word of the kit has its own entry.
for word in setup refresh update status uninstall launch apply check-code version help; do
    if ! LC_ALL=C.UTF-8 MANWIDTH=200 man -E UTF-8 -l "$page" 2>/dev/null | grep -q "^       [a-z, -]*$word"; then
        echo "$page does not describe the command $word"
        exit 1
    fi
done
echo "$page: no warnings"
