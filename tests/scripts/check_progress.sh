#!/bin/sh
# build_progress (scripts/lib/progress.sh), which the demo shows its build
# through: the progress lines it keeps and how it shows them, on a pipe and
# on a terminal, and that each one comes out while the build is still
# writing, not when it ends.
# Usage: check_progress.sh
set -u
src=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=scripts/lib/progress.sh
. "$src/scripts/lib/progress.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
passed=0
failed=0
check() {
    if [ "$2" = "$3" ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAIL: %s\n--- want:\n%s\n--- got:\n%s\n' "$1" "$2" "$3"
    fi
}

# Cases on a pipe, one a paragraph: name | build output (\n between lines)
# | what build_progress prints (\n between lines).
while IFS='|' read -r name input want; do
    [ -n "$name" ] || continue
    got=$(printf '%b' "$input" | build_progress)
    check "$name" "$(printf '%b' "$want")" "$got"
done <<'CASES'
every further tenth|[  5%] Building CXX object CMakeFiles/ovb.dir/src/a.cpp.o\n[  7%] b\n[ 12%] c\n[ 25%] d\n[ 29%] e\n[100%] Built target x\n|    5%\n   12%\n   25%\n  100%
other lines left out|Scanning dependencies of target ovb\nwarning: unused variable\n[ 40%] a\nIn file included from x.h:1:\n[ 60%] b\n|   40%\n   60%
a target's lower percentages after a higher one left out|[ 50%] a\n[ 30%] b\n[ 55%] c\n[ 70%] d\n|   50%\n   70%
lines that only look like progress left out|[abc%] a\n[ %] b\n[ 1 2%] c\n[ 33%]x\n|   33%
no progress at all|make: Nothing to be done.\n|
CASES

# On a terminal: one line, rewritten, with the file being compiled; wiped at the end.
if command -v script >/dev/null 2>&1; then
    printf '[ 42%%] Building CXX object CMakeFiles/ovb.dir/src/kit/lock.cpp.o\n[100%%] Built target x\n' >"$scratch/tty-in"
    script -q -e -c ". '$src/scripts/lib/progress.sh'; build_progress <'$scratch/tty-in'" /dev/null >"$scratch/tty-out" </dev/null
    check "on a terminal" "$(printf '\r\033[K   42%%  src/kit/lock.cpp\r\033[K  100%%  Built target x\r\033[K')" \
        "$(tr -d '\n' <"$scratch/tty-out")"
fi

# As the build goes: the first line is out while the build still writes.
mkfifo "$scratch/build"
build_progress <"$scratch/build" >"$scratch/shown" &
reader=$!
exec 3>"$scratch/build"
printf '[ 10%%] Building CXX object CMakeFiles/ovb.dir/src/a.cpp.o\n' >&3
# A bound against a hang, not a speed goal: a filter that holds lines back
# shows nothing before the build ends, however long one waits.
tries=0
while ! grep -q '10%' "$scratch/shown" && [ "$tries" -lt 300 ]; do
    sleep 0.1
    tries=$((tries + 1))
done
streamed=$(cat "$scratch/shown")
printf '[ 20%%] Building CXX object CMakeFiles/ovb.dir/src/b.cpp.o\n' >&3
exec 3>&-
wait "$reader"
check "the first line shown while the build still writes" "   10%" "$streamed"
check "and the rest when it ends" "$(printf '   10%%\n   20%%')" "$(cat "$scratch/shown")"

echo "build progress: $passed passed, $failed failed"
[ "$failed" = 0 ]
