#!/bin/sh
# Builds the fuzz targets of fuzz/ with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for a bounded time,
# as many at once as there are processors.
#   ./scripts/fuzz.sh [SECONDS]    default 30 seconds per target
# The seed corpora in fuzz/corpus/ are only read; what a run finds is kept in
# build-fuzz/corpus/. A crash, leak, sanitizer report or broken invariant
# leaves its input in build-fuzz/findings/<target>/ and makes the script exit
# non-zero. The executions each target reached are printed at the end.
set -eu
cd "$(dirname "$0")/.."

seconds="${1:-30}"
case "$seconds" in
  '' | *[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac

./scripts/install-deps.sh
cxx="$(command -v clang++-19 || true)"
if [ -z "$cxx" ]; then
  echo "fuzz: clang++-19 is missing (Debian packages clang-19 and libclang-rt-19-dev)" >&2
  exit 1
fi

build="build-fuzz"
cmake -S . -B "$build" -DOVB_FUZZ=ON -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=""
for src in fuzz/fuzz_*.cpp; do
  targets="$targets $(basename "$src" .cpp)"
done
# shellcheck disable=SC2086
cmake --build "$build" -j "$(nproc)" --target $targets

# The targets that write files run much faster where fsync costs nothing.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  TMPDIR=/dev/shm
  export TMPDIR
fi

# run_target TARGET: one target for the given time; its verdict goes to
# $build/logs/TARGET.result.
run_target() {
  target=$1
  name="${target#fuzz_}"
  corpus="$build/corpus/$name"
  findings="$build/findings/$name"
  log="$build/logs/$name.log"
  mkdir -p "$corpus" "$findings" "$build/logs"
  set -- "$corpus" "fuzz/corpus/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=8192 -print_final_stats=1 -artifact_prefix="$findings/"
  [ -f "fuzz/$name.dict" ] && set -- "$@" -dict="fuzz/$name.dict"
  if "$build/$target" "$@" >"$log" 2>&1; then
    echo ok >"$build/logs/$target.result"
  else
    echo FAILED >"$build/logs/$target.result"
  fi
}

# The targets run side by side, one per processor, each for the full time.
jobs="$(nproc)"
running=0
for target in $targets; do
  if [ "$running" -ge "$jobs" ]; then
    wait
    running=0
  fi
  echo "fuzz: $target for ${seconds}s"
  rm -f "$build/logs/$target.result"
  run_target "$target" &
  running=$((running + 1))
done
wait

failed=""
summary=""
for target in $targets; do
  name="${target#fuzz_}"
  log="$build/logs/$name.log"
  result="$(cat "$build/logs/$target.result" 2>/dev/null || echo FAILED)"
  if [ "$result" != ok ]; then
    failed="$failed $target"
    tail -n 40 "$log" >&2
  fi
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  summary="$summary$(printf '%-16s %-7s %12s executions' "$target" "$result" "${execs:-?}")
"
done

printf '\n%s' "$summary"
if [ -n "$failed" ]; then
  echo "fuzz: findings in:$failed (inputs in $build/findings/, logs in $build/logs/)" >&2
  exit 1
fi
echo "fuzz: no findings"
