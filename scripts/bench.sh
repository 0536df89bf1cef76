#!/bin/bash
# Measures the built kit against what bounds each figure and writes the
# results to docs/performance.md: a table of ratios, the machine it ran on
# and how loaded it was.
#
#   sudo scripts/bench.sh [--rounds N] [--out FILE] [--build DIR] [--build-rounds N] [--build-only]
#                         [--only KEYS] [--realtime]
#
#   --rounds N   timing rounds per figure (default 10); each round times the
#                kit and its bound back to back, in alternating order, and
#                the figure is the median of the per-round ratios, so that
#                a machine whose speed drifts (other builds) still gives a
#                fair ratio
#   --out FILE   the report (default docs/performance.md)
#   --build DIR  the build directory (default build-bench), an optimised
#                build (RelWithDebInfo) of the program and the test server
#   --build-rounds N  clean builds of the program for figure 8 (default 3)
#   --build-only measure figure 8 alone and replace its section in the
#                report, leaving the other figures as they are
#   --only KEYS  only these timing figures, comma-separated (launch,
#                launchsetsid, launchdetach, detach, checkcode, version,
#                status, statusjson, verify, verifystatus, verifystatusroot,
#                verifynagios, statusprometheus, apply, refresh, refreshkeyed):
#                printed, and no report is written
#   --realtime   time under the real-time scheduling policy (SCHED_FIFO,
#                priority 10), for a machine shared with other work: the
#                short commands then wait for no other program's turn, which
#                otherwise decides their times when the machine is busy
#
# Figures:
#   1. launch work, with /bin/true as the browser program, against starting
#      that program directly with the same arguments; for scale, setsid -f
#      and a minimal C detached start (the floor any launcher has here)
#   2. check-code, version, status, status --json and verify (as an ordinary
#      user) against /bin/true; verify against status, as an ordinary user
#      and as root; verify --nagios and status --prometheus (the monitoring
#      outputs, which run verify's checks) against verify
#   3. apply --what-if --config examples/acme.json against /bin/true
#   4. refresh with nothing to change against one `curl -s` of the same
#      configuration address; and with the update check fetching the signed
#      manifest and its signature
#   5. peak resident memory (GNU time): refresh and setup against curl's;
#      status, status --json, verify, check-code and launch work in MiB
#   6. files opened for writing, renamed or removed (strace) by a second
#      identical refresh
#   7. instructions executed (callgrind) in config::Parse of the example
#      configuration and in Document for the four browsers
#   8. a clean build of the program (no compiler cache, one job per
#      processor) against compiling one small file of the kit alone
#      (src/code/code.cpp, same flags, no precompiled header); the seconds
#      for the record, and the test binary's own build likewise
#
# Needs root: everything runs in a private mount and network namespace with
# only a loopback device. The kit's directories are scratch file systems
# there, its hosts resolve to 127.0.0.1, where the tests' TLS server
# (ovb_test_server) answers, trusted through a CA bundle mounted over the
# system's; the browser program is /bin/true copied to Google Chrome's path.
# The machine's own files are never written. The benchmark tools (hyperfine,
# GNU time, strace, valgrind, curl) are installed here when missing, not by
# install-deps.sh, so that building and testing do not pay for them.
set -u

ROUNDS=10
BUILD_ROUNDS=3
BUILD_ONLY=""
ONLY=""
REALTIME=""
OUT=docs/performance.md
BUILD=build-bench
CODE=ABCDEFGHJKLM
EXAMPLE=examples/acme.json # written for the default hosts, which the bench build uses
HOSTS="mail.orvanthe.example download.orvanthe.example dns.orvanthe.example"

die() {
  echo "bench: $*" >&2
  exit 1
}

# ---- Outside the namespace: tools, build, machine -------------------------

if [ -z "${OVB_BENCH_INSIDE:-}" ]; then
  while [ $# -gt 0 ]; do
    case $1 in
      --rounds) ROUNDS=${2:?--rounds needs a number}; shift 2 ;;
      --build-rounds) BUILD_ROUNDS=${2:?--build-rounds needs a number}; shift 2 ;;
      --build-only) BUILD_ONLY=1; shift ;;
      --out) OUT=${2:?--out needs a file}; shift 2 ;;
      --build) BUILD=${2:?--build needs a directory}; shift 2 ;;
      --only) ONLY=${2:?--only needs figure keys}; shift 2 ;;
      --realtime) REALTIME=1; shift ;;
      *) echo "usage: $0 [--rounds N] [--out FILE] [--build DIR] [--build-rounds N] [--build-only] [--only KEYS] [--realtime]" >&2; exit 2 ;;
    esac
  done
  case $ROUNDS in '' | *[!0-9]* | 0) die "--rounds takes a positive number" ;; esac
  case $BUILD_ROUNDS in '' | *[!0-9]* | 0) die "--build-rounds takes a positive number" ;; esac
  [ "$(id -u)" = 0 ] || die "needs root (it measures the kit in a private mount namespace): sudo $0"
  SRC=$(cd "$(dirname "$0")/.." && pwd)
  cd "$SRC" || exit 1
  case $OUT in /*) ;; *) OUT=$SRC/$OUT ;; esac
  case $BUILD in /*) ;; *) BUILD=$SRC/$BUILD ;; esac

  # The benchmark's own tools, apart from the project's dependencies.
  tools="hyperfine time strace valgrind curl util-linux"
  missing=""
  for p in $tools; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  if [ -n "$missing" ]; then
    echo "bench: installing$missing"
    apt-get update -qq || die "apt-get update failed"
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing \
      || die "could not install$missing"
  fi
  ./scripts/install-deps.sh || die "install-deps.sh failed"

  # ---- Figure 8: the build ------------------------------------------------
  # build_figures FILE: the report's build section, written to FILE. Each
  # round compiles the small file three times (the median counts), then
  # builds the program from clean; the ratio is the median of the rounds'.
  build_figures() {
    local out=$1 dir i small prog tests cmd load0 load1
    dir=$(mktemp -d /tmp/ovb-bench-build.XXXXXX) || die "mktemp"
    cmake -S "$SRC" -B "$dir" -DOVB_TESTS=ON -DCMAKE_CXX_COMPILER_LAUNCHER= \
      -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null || die "configuring the build figure failed"
    # The small file's own compile command, without the precompiled header.
    cmd=$(grep -o '"command": "[^"]*src/code/code\.cpp"' "$dir/compile_commands.json" \
      | sed 's/^"command": "//; s/"$//; s/ -Winvalid-pch//; s/ -include [^ ]*//; s/ -o [^ ]*/ -o \/dev\/null/')
    [ -n "$cmd" ] || die "no compile command for src/code/code.cpp"
    elapsed() { # COMMAND...: its wall time in seconds
      local t0 t1
      t0=$(date +%s.%N)
      "$@" >/dev/null 2>&1 || die "failed: $*"
      t1=$(date +%s.%N)
      awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f\n", b - a }'
    }
    median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
    load0=$(cut -d' ' -f1-3 /proc/loadavg)
    : >"$WORK/build.rounds"
    for i in $(seq "$BUILD_ROUNDS"); do
      small=$(for _ in 1 2 3; do (cd "$dir" && elapsed sh -c "$cmd"); done | median)
      cmake --build "$dir" --target clean >/dev/null || die "cleaning the build figure's directory failed"
      prog=$(CCACHE_DISABLE=1 elapsed cmake --build "$dir" -j "$(nproc)" --target orvanthe-browser)
      echo "$small $prog" >>"$WORK/build.rounds"
      echo "bench: build round $i: program $prog s, small file $small s"
    done
    # The test binary's own part (tests, their helpers, the test server),
    # once, on top of the program's build of the round before.
    tests=$(CCACHE_DISABLE=1 elapsed cmake --build "$dir" -j "$(nproc)")
    load1=$(cut -d' ' -f1-3 /proc/loadavg)
    rm -rf "$dir"
    small=$(cut -d' ' -f1 "$WORK/build.rounds" | median)
    prog=$(cut -d' ' -f2 "$WORK/build.rounds" | median)
    local ratio tratio
    ratio=$(awk '{ print $2 / $1 }' "$WORK/build.rounds" | median | awk '{ printf "%.0f", $1 }')
    tratio=$(awk -v a="$tests" -v b="$small" 'BEGIN { printf "%.0f", a / b }')
    {
      echo "## Build"
      echo
      echo "A clean build without a compiler cache, \`cmake --build -j $(nproc)\` (Makefiles, \`RelWithDebInfo\`), against"
      echo "compiling one small file of the kit alone (\`src/code/code.cpp\`, the same flags, no precompiled"
      echo "header); the ratio is the median of the ratios of $BUILD_ROUNDS round(s), the seconds their median. The tests' part is"
      echo "everything \`cmake --build\` makes after the program: the test binary, the test server and the policy dump."
      echo
      echo "| # | What | Build | Small file | Ratio | Goal | Met |"
      echo "|---|---|---|---|---|---|---|"
      echo "| 8 | program (\`--target orvanthe-browser\`) | $prog s | $small s | **$ratio** | ≤ 90 s on 2 cores | $(awk -v a="$prog" 'BEGIN { print (a + 0 <= 90) ? "yes" : "**no**" }') |"
      echo "| 8 | the tests' part, once | $tests s | $small s | $tratio | | |"
      echo
      echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores, load average (1, 5, 15 min) before: $load0; after: $load1."
      echo "The build's seconds grow with the load of the machine; the ratio much less."
      echo
    } >"$out"
  }
  if [ -n "$BUILD_ONLY" ]; then
    WORK=$(mktemp -d /tmp/ovb-bench.XXXXXX) || exit 1
    trap 'rm -rf "$WORK"' EXIT
    echo "bench: the build (figure 8), $BUILD_ROUNDS round(s)"
    build_figures "$WORK/build.md"
    [ -f "$OUT" ] || die "$OUT does not exist: run the whole benchmark first"
    # The new section replaces the old one, or goes before "## The machine".
    awk -v section="$WORK/build.md" '
      function put() { while ((getline l < section) > 0) print l; done = 1 }
      /^## Build$/ { put(); skip = 1; next }
      /^## / && skip { skip = 0 }
      /^## The machine$/ && !done { put() }
      !skip { print }' "$OUT" >"$WORK/report" || die "cannot read $OUT"
    cat "$WORK/report" >"$OUT" || die "cannot write $OUT"
    echo "bench: wrote the build section of $OUT"
    exit 0
  fi

  WORK=$(mktemp -d /tmp/ovb-bench.XXXXXX) || exit 1
  trap 'rm -rf "$WORK"' EXIT
  chmod 0755 "$WORK"
  mkdir -p "$WORK/kit" "$WORK/results"

  # Two builds of the same sources: the product as configured by default
  # (no update key, so refresh makes one request), and one with a signing
  # key made here, whose refresh also fetches and verifies the manifest.
  # ccache makes the second and every later run cheap.
  export CCACHE_BASEDIR=$SRC
  build() {
    # shellcheck disable=SC2086
    set -- "$1" $HOSTS
    cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVB_UPDATE_KEYS="$1" \
      -DOVB_MAIL_HOST="$2" -DOVB_DOWNLOAD_HOST="$3" -DOVB_DNS_HOST="$4" >/dev/null \
      && cmake --build "$BUILD" -j "$(nproc)" --target orvanthe-browser ovb_test_server >/dev/null
  }
  echo "bench: building in $BUILD"
  build "" || die "build failed"
  install -m 0755 "$BUILD/orvanthe-browser" "$WORK/kit/orvanthe-browser"
  install -m 0755 "$BUILD/ovb_test_server" "$WORK/kit/ovb_test_server"
  # The least any launcher can do: start the program in a new session with
  # the standard streams on /dev/null, learn whether its exec succeeded
  # (glibc's posix_spawn waits for that), and exit. No files read.
  cat >"$WORK/detach.c" <<'C'
#define _GNU_SOURCE /* POSIX_SPAWN_SETSID */
#include <fcntl.h>
#include <spawn.h>
extern char** environ;
int main(int argc, char** argv) {
  (void)argc;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t fa;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&fa, 0, 1);
  posix_spawn_file_actions_adddup2(&fa, 0, 2);
  pid_t pid;
  return posix_spawn(&pid, argv[1], &fa, &attr, argv + 1, environ) == 0 ? 0 : 1;
}
C
  cc -O2 -o "$WORK/kit/detach" "$WORK/detach.c" || die "cannot build the detached-start yardstick"
  # What one page fault costs here: the start of every program is mostly
  # page faults (ld.so, relocations, first touches of the heap and stack).
  cat >"$WORK/faults.c" <<'C'
#include <stdio.h>
#include <sys/mman.h>
#include <time.h>
static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}
int main(void) {
  const size_t pages = 512, size = pages * 4096;
  double best = 1e9;
  for (int round = 0; round < 5; round++) {
    char* p = mmap(0, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return 1;
    const double t0 = now();
    for (size_t i = 0; i < size; i += 4096) p[i] = 1;
    const double each = (now() - t0) / pages;
    if (each < best) best = each;
    munmap(p, size);
  }
  printf("%.2f\n", best);
  return 0;
}
C
  cc -O2 -o "$WORK/faults" "$WORK/faults.c" || die "cannot build the page-fault probe"
  fault_us=$("$WORK/faults") || die "the page-fault probe failed"
  pub=$(./scripts/release-keys.sh "$WORK/keys" 2>/dev/null) || die "release-keys.sh failed"
  build "$pub" || die "build with an update key failed"
  install -m 0755 "$BUILD/orvanthe-browser" "$WORK/kit/orvanthe-browser-keyed"

  if [ -z "$ONLY" ]; then
    echo "bench: the build (figure 8), $BUILD_ROUNDS round(s)"
    build_figures "$WORK/build.md"
  fi
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  started=$(date -u '+%Y-%m-%d %H:%M UTC')
  OVB_BENCH_INSIDE=1 OVB_BENCH_ROUNDS=$ROUNDS OVB_BENCH_ONLY=$ONLY OVB_BENCH_REALTIME=$REALTIME SRC=$SRC WORK=$WORK \
    unshare --mount --net --propagation private "$0" || die "the measurements failed"
  load_after=$(cut -d' ' -f1-3 /proc/loadavg)
  if [ -n "$ONLY" ]; then
    echo "bench: load average (1, 5, 15 min) before: $load_before; after: $load_after; no report written (--only)"
    exit 0
  fi

  # ---- The report ---------------------------------------------------------
  R=$WORK/results
  val() { cat "$R/$1" 2>/dev/null || echo "?"; }
  # verdict RATIO_OR_VALUE LIMIT: "yes" when at most the limit.
  verdict() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "?" || a == "") print "?"; else print (a + 0 <= b + 0) ? "yes" : "**no**" }'; }
  row_time() { # figure name key bound-name goal
    local r
    r=$(val "$3.ratio")
    if [ "$5" = - ]; then
      echo "| $1 | $2 | $(val "$3.kit") ms | $4: $(val "$3.bound") ms | $(val "$3.added") ms | $r | | |"
    else
      echo "| $1 | $2 | $(val "$3.kit") ms | $4: $(val "$3.bound") ms | $(val "$3.added") ms | **$r** | ≤ $5 | $(verdict "$r" "$5") |"
    fi
  }
  cpu=$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -1)
  mem=$(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)
  mkdir -p "$(dirname "$OUT")"
  {
    echo "# Performance"
    echo
    echo "How fast and how lean the kit is, each figure as a ratio to what bounds it: a launcher click against"
    echo "starting the browser program directly, the offline commands against \`/bin/true\`, the daily refresh"
    echo "against one \`curl -s\` of the same configuration address. Made by \`scripts/bench.sh\`; the numbers"
    echo "below are from its last run. Times are medians of ${ROUNDS} rounds; in each round the kit and its bound"
    echo "are timed back to back (hyperfine, no shell), and the ratio is the median of the rounds' ratios."
    if [ -n "$REALTIME" ]; then
      echo "Both ran under the real-time scheduling policy (\`--realtime\`: SCHED_FIFO, priority 10), so that"
      echo "other work on the machine did not decide the short commands' times."
    fi
    echo
    echo "## Times"
    echo
    echo "| # | What | Kit | Bound | Added | Ratio | Goal | Met |"
    echo "|---|---|---|---|---|---|---|---|"
    row_time 1 "\`launch work\` (browser program: /bin/true)" launch "same program started directly" 1.5
    row_time 1 "\`launch work\`, against the least a detached start costs" launchdetach "detach, same program" 1.25
    row_time 2 "\`check-code ABCD-EFGH-JKLM\`" checkcode "/bin/true" 2
    row_time 2 "\`version\`" version "/bin/true" 2
    row_time 2 "\`status\` (set up, ordinary user)" status "/bin/true" 2
    row_time 2 "\`status --json\` (set up, ordinary user)" statusjson "/bin/true" 2
    row_time 2 "\`verify\` (set up, ordinary user)" verify "/bin/true" 2
    row_time 2 "\`verify\` (set up, ordinary user)" verifystatus "\`status\`, same user" 1.2
    row_time 2 "\`verify\` (set up, root)" verifystatusroot "\`status\`, same user" 1.2
    row_time 2 "\`verify --nagios\` (set up, ordinary user)" verifynagios "\`verify\`, same user" 1.2
    row_time 2 "\`status --prometheus\` (set up, ordinary user)" statusprometheus "\`verify\`, same user" 1.2
    row_time 3 "\`apply --what-if --config $EXAMPLE\`" apply "/bin/true" 3
    row_time 4 "\`refresh\`, nothing to change, no update check" refresh "curl -s" 1.5
    row_time 4 "\`refresh\`, nothing to change, with the update check" refreshkeyed "curl -s" 1.2
    echo
    echo "Added: the kit's time less the bound's (median of the rounds). A launch is two program starts, the"
    echo "kit's and then the browser's, against one for the direct start, and the kit waits until the browser's"
    echo "exec has succeeded (so that it can report a browser that does not start), through an intermediate"
    echo "process that leaves the browser in a session of its own and no child behind. For scale, the same"
    echo "detached start done by \`setsid -f\` (util-linux), which neither waits for the exec nor reads anything,"
    echo "and by \`detach\`, a 20-line C program made by this script that does only what any launcher must: start"
    echo "the program in a new session with its streams on /dev/null, learn whether the exec succeeded (glibc's"
    echo "posix_spawn), exit. Its ratio to the direct start is the floor for figure 1 on this machine:"
    echo
    echo "| # | What | Measured | Yardstick | Added | Ratio |"
    echo "|---|---|---|---|---|---|"
    echo "| 1 | \`launch work\` | $(val launchsetsid.kit) ms | setsid -f, same program: $(val launchsetsid.bound) ms | $(val launchsetsid.added) ms | $(val launchsetsid.ratio) |"
    echo "| 1 | detach (the floor) | $(val detach.kit) ms | same program started directly: $(val detach.bound) ms | $(val detach.added) ms | **$(val detach.ratio)** |"
    echo
    cat <<'TEXT'
### Where a launch's time goes

Measured when the launch was last trimmed, with clocks in a throw-away build of the program, perf (page
faults, scheduling), strace and callgrind, under the real-time policy, as means of 30 clicks:

- Before `main`: the kit is a 1.9 MB program (2.7 MB before what nothing uses was left out) with the
  C++ runtime and RE2 linked in. ld.so relocates 2,900 pointers on 10 of its pages and binds the 152 C
  library functions it calls (all at start: binding each at its first call cost a launch more);
  `version` executes 284,000 instructions against 128,000 for `/bin/true`, and takes about as long as
  `detach` does in all.
- In `main`: the environment and the options 0.05 ms; `state.json` read and checked 0.04 ms; the browser
  found (three look-ups) 0.03 ms; `config.json` read and fully validated 0.05 ms (0.2 ms while the
  validation compiled six regular expressions; the shapes are now small functions in `config/shapes`);
  the detached start 0.34 ms, of which 0.29 ms are the clone of the intermediate process, the browser's
  exec and the intermediate's end: as long as glibc's `posix_spawn` takes in `detach`. Reading the two
  JSON records is 160,000 of the 234,000 instructions in `main`.
- Page faults: 102 per click with the processes it starts, down from 134, and 76 for `version`, down
  from 97. The 15 or so of setting up the standard streams at every start (dtl's `<iostream>`; the kit
  uses none of those streams) and those of compiling the patterns, of binding functions on first call
  and of unused code are gone. Of the 90 left in the kit's own process: ld.so and libc 30, relocated
  pages 15 (10 of the program's, 5 of libc's), the program's code 22, its heap, stack and static
  data 23.
- What is left over `detach` is the kit's own start and the reading of its two records, which a launch
  needs: a damaged state gives the not-set-up message, a configuration that fails validation no start
  page. Five runs of the figure against `detach` under `--realtime`, 20 rounds each, gave 1.22, 1.23,
  1.31, 1.32 and 1.33 (1.52 and 1.55 before this trimming): the goal of 1.25 is met in some runs only.
  Meeting it for certain takes about 0.1 ms less per click: a reader of the two records cheaper than
  the JSON library's (160,000 instructions for 1.6 kB), or a smaller start than a C++ program's.
- Without the real-time policy, each hand-over between the processes of a detached start (the kit, the
  intermediate, the browser) may wait for another processor: to wake up on an idle machine, for its turn
  on a busy one. That waiting, not work, is most of what `detach` adds to the direct start without
  `--realtime`, and the kit's intermediate adds one more hand-over. On a machine busy with other work the
  waits reach milliseconds and decide the launch figures, so such runs use `--realtime`.

### Where a refresh's time goes

`curl -s` of the configuration takes about 50 ms here although its TLS handshake is done after 4 ms: the
test server's answer comes about 45 ms after the request (curl's own timings). A refresh without the
update check makes that one request and adds little to it. With the update check the kit used to make
three such requests one after the other (the configuration on the mail host, then the manifest and its
signature on the download host): 1.7 times curl. It now sends the manifest's and the signature's
requests just before the configuration's, on libcurl's multi interface, so that the three waits overlap;
what is left over one request is two more TLS handshakes, opening libcrypto and checking the signature,
a few milliseconds. The log lines and their order are those of the requests made one after the other.

### Where verify's time goes

verify and status start alike (the program's start, reading `state.json`); verify then reads the
stored configuration, finds every browser build, and for each one checks the directories on the way,
reads what the build reads and compares it with what the configuration gives, and checks the kit's
launchers, refresh files and stored code. Measured with callgrind and perf on the set-up machine of
this script (Google Chrome, Chromium and Firefox found), as root and as an ordinary user alike:

- Before this round verify executed 1.46 million instructions against status's 0.52 million (1.23
  to 1.25 times status's time once Firefox's block came). Each build's expected document was made
  three times (the policies for the drift check, the text for the layout check, the policies again to
  decide which file wins), the kit's own file was parsed even when it was byte for byte what the kit
  writes, every policy value was copied three times (into the file's map, into the map of what is
  wanted, into the outcome), and Firefox's document was copied whole to be laid out. A quarter of all
  instructions were malloc and free for those copies.
- Now each build's document is made once, as policies and as text; a file that is the text is taken
  as those policies without parsing; the outcomes share the values of the document they come from;
  paths that are already clean, browser rows and printable names are used as they are. verify
  executes 1.03 million instructions. Of the 0.51 million more than status: laying out the three
  expected documents as text (nlohmann's serializer) 0.14 million, building their policies 0.07
  million, reading and validating `config.json` 0.08 million, the kit's own files 0.04 million,
  finding the builds 0.05 million, deciding and freeing the per-policy outcomes 0.09 million; and
  about 18 more page faults for the code and data that status does not touch.
- What is left is the work of the verdict itself: the stored configuration must be read and the
  expected text made to know that a file is exactly what the kit writes.

### The monitoring outputs

`verify --nagios` and `status --prometheus` run verify's checks once (the same `checkMachine`) and add
only the end of the log (at most its last 64 KiB, read once for the last refresh that ended well and the
last one) and a few lines of text; they are timed against `verify` run by the same user, with the same
goal as verify against status, 1.2. The daily refresh pays the same once more where node-exporter's
textfile directory exists, after its network requests.

TEXT
    echo "## Peak resident memory (GNU time, maximum resident set size)"
    echo
    echo "| # | What | Kit | Bound | Ratio | Goal | Met |"
    echo "|---|---|---|---|---|---|---|"
    curl_mib=$(val rss.curl)
    for k in refresh refreshkeyed setup; do
      case $k in
        refresh) what="\`refresh\`, no update check" ;;
        refreshkeyed) what="\`refresh\`, with the update check" ;;
        setup) what="\`setup\` (again, same code)" ;;
      esac
      r=$(val "rss.$k.ratio")
      echo "| 5 | $what | $(val "rss.$k") MiB | curl -s: $curl_mib MiB | **$r** | ≤ 1.2 | $(verdict "$r" 1.2) |"
    done
    for k in status statusjson verify checkcode launch version; do
      case $k in
        status) what="\`status\` (ordinary user)" ;;
        statusjson) what="\`status --json\` (ordinary user)" ;;
        verify) what="\`verify\` (ordinary user)" ;;
        checkcode) what="\`check-code\`" ;;
        launch) what="\`launch work\`" ;;
        version) what="\`version\`" ;;
      esac
      m=$(val "rss.$k")
      echo "| 5 | $what | $m MiB | 4 MiB | | < 4 MiB | $(awk -v a="$m" 'BEGIN { print (a != "?" && a + 0 < 4) ? "yes" : "**no**" }') |"
    done
    echo
    echo "## Writes of a refresh with nothing to change"
    echo
    echo "Files opened for writing, renamed or removed (strace, with children) by a second identical refresh."
    echo "Goal: two, the log and the kit lock, and no other. The log opens its file once per line (each line"
    echo "one append, so that another kit process rotating the log is followed), hence several calls on that"
    echo "one file. The kit lock is an empty file that each changing command creates, holds with flock and"
    echo "removes when it ends, so that two kit processes never change the machine at once; it holds no data."
    echo
    echo "| # | What | Files | Calls | Goal | Met |"
    echo "|---|---|---|---|---|---|"
    for k in refresh refreshkeyed; do
      if [ $k = refresh ]; then what="\`refresh\`, no update check"; else what="\`refresh\`, with the update check"; fi
      n=$(val "writes.$k")
      echo "| 6 | $what | $n | $(val "writes.$k.calls") | 2 files | $([ "$n" = 2 ] && echo yes || echo "**no**") |"
    done
    echo
    echo "The calls seen (count x call):"
    echo
    echo '```'
    cat "$R/writes.refresh.list" "$R/writes.refreshkeyed.list" 2>/dev/null
    echo '```'
    echo
    echo "## Instructions (callgrind), a baseline for later changes"
    echo
    echo "Counted inside the function alone (\`--toggle-collect\`), while \`apply --what-if --config $EXAMPLE\`"
    echo "runs; first use included (the lazily compiled patterns)."
    echo
    echo "| # | What | Instructions |"
    echo "|---|---|---|"
    echo "| 7 | \`config::Parse\` of \`$EXAMPLE\` | $(val ir.parse) |"
    echo "| 7 | \`Document\` for the four browsers | $(val ir.document) |"
    echo
    cat "$WORK/build.md"
    echo "## The machine"
    echo
    echo "- $started; $(nproc) cores ($cpu), $mem; $(uname -sr); $(sed -n 's/^PRETTY_NAME="\(.*\)"$/\1/p' /etc/os-release)"
    echo "- load average (1, 5, 15 min) before: $load_before; after: $load_after"
    echo "- one page fault (first touch of an anonymous page, best of 5 rounds of 512): $fault_us µs. The short"
    echo "  commands' times are mostly page faults: the browser stand-in started directly takes $(val faults.direct),"
    echo "  \`launch work\` $(val faults.launch) (GNU time, minor faults), in ld.so, relocations, and first touches of"
    echo "  the heap and stack."
    echo "- $(hyperfine --version), $(curl --version | head -1 | cut -d' ' -f1-2), $(valgrind --version), $(strace -V | head -1)"
    echo "- kit built with \`-DCMAKE_BUILD_TYPE=RelWithDebInfo\` (g++ $(g++ -dumpfullversion))"
    echo
    echo "## Reproduce"
    echo
    echo '```'
    echo "sudo scripts/bench.sh            # writes docs/performance.md"
    echo "sudo scripts/bench.sh --rounds 30 --out /tmp/perf.md"
    echo "sudo scripts/bench.sh --realtime # on a machine busy with other work"
    echo "sudo scripts/bench.sh --realtime --only launchdetach,detach,refreshkeyed   # a few figures, printed"
    echo '```'
  } >"$OUT"
  echo "bench: wrote $OUT"
  exit 0
fi

# ---- Inside the namespaces --------------------------------------------------

ROUNDS=$OVB_BENCH_ROUNDS
ONLY=$OVB_BENCH_ONLY
REALTIME=$OVB_BENCH_REALTIME
R=$WORK/results
S=$WORK/sandbox
# setup refuses a program path under /tmp (the refresh service cannot see
# it there): both kits run from copies on a root-only tmpfs over /mnt.
KIT=/mnt/orvanthe-browser
KEYED=/mnt/orvanthe-browser-keyed
SERVER=$WORK/kit/ovb_test_server
KITDIR=/var/lib/orvanthe-browser
SCRATCH_DIRS=(/etc/opt /etc/chromium /etc/brave /usr/share/applications /etc/systemd/system /etc/cron.daily "$KITDIR")
BROWSER=/opt/google/chrome/google-chrome # Google Chrome's path; the stand-in
NOBODY=(setpriv --reuid=65534 --regid=65534 --clear-groups) # an ordinary user

# shellcheck source=scripts/lib/sandbox.sh
. "$SRC/scripts/lib/sandbox.sh"
trap sandbox_stop EXIT

mkdir -p "$S" || die "mkdir $S"
mount -t tmpfs -o mode=0755 ovb-bench "$S" || die "tmpfs on $S"
mount -t tmpfs -o mode=0755 ovb-bench-kit /mnt || die "tmpfs on /mnt"
install -m 0755 "$WORK/kit/orvanthe-browser" "$KIT" && install -m 0755 "$WORK/kit/orvanthe-browser-keyed" "$KEYED" \
  || die "copying the kits to /mnt"
sandbox_system
sandbox_dirs "$S" "${SCRATCH_DIRS[@]}" "$(dirname "$BROWSER")"
sandbox_hosts "$S" "$HOSTS"
install -m 0755 /bin/true "$BROWSER" || die "browser stand-in"

mkdir -p "$S/bin"
for tool in systemctl update-desktop-database notify-send; do
  printf '#!/bin/sh\nexit 0\n' >"$S/bin/$tool" && chmod 0755 "$S/bin/$tool"
done
export PATH="$S/bin:$PATH"
unset HTTPS_PROXY https_proxy HTTP_PROXY http_proxy ALL_PROXY all_proxy NO_PROXY no_proxy

# What the servers publish: the configuration of the code, and the update
# manifest signed with the key of the keyed build.
mkdir -p "$S/www/mail/ovb/config" "$S/www/download"
cp "$SRC/$EXAMPLE" "$S/www/mail/ovb/config/$CODE.json"
version=$("$KIT" version | cut -d' ' -f2)
printf '{"version": "%s", "installer": "OrvantheBrowser-Setup-%s.exe", "sha256": "%s", "authenticode": true}\n' \
  "$version" "$version" "$(printf 'a%.0s' $(seq 64))" >"$S/www/download/manifest.json"
"$SRC/scripts/sign-manifest.sh" "$S/www/download/manifest.json" "$WORK/keys/manifest-signing-key.pem" \
  || die "signing the manifest"

sandbox_server "$SERVER" "$S"

URL="https://mail.orvanthe.example/mail/ovb/config/$CODE.json"
curl -sf "$URL" >/dev/null || die "curl cannot fetch $URL in the sandbox"
"$KIT" setup "$CODE" --browser chrome >"$S/setup.out" 2>&1 || die "setup failed: $(cat "$S/setup.out")"
"$KIT" refresh >/dev/null 2>&1 || die "refresh failed"
"$KEYED" refresh >"$S/keyed.out" 2>&1 || die "refresh with the update check failed"
grep -q "update check: .* is up to date" "$S/keyed.out" || die "the update check did not verify the manifest: $(cat "$S/keyed.out")"
"${NOBODY[@]}" "$KIT" status >/dev/null 2>&1 || die "status as an ordinary user failed"
"${NOBODY[@]}" "$KIT" status --json >/dev/null 2>&1 || die "status --json as an ordinary user failed"
"${NOBODY[@]}" "$KIT" verify >"$S/verify.out" 2>&1 || die "verify as an ordinary user failed: $(cat "$S/verify.out")"
"${NOBODY[@]}" "$KIT" launch work >/dev/null 2>&1 || die "launch work failed"
webmail=$(sed -n 's/.*"webmail": *"\([^"]*\)".*/\1/p' "$SRC/$EXAMPLE")

# ---- Times ----------------------------------------------------------------

mkdir -p "$S/t" && chmod 1777 "$S/t"
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "?"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# pair KEY RUNS USER KIT_COMMAND BOUND_COMMAND: ROUNDS rounds of hyperfine,
# the kit and the bound timed back to back, alternating which goes first.
# Writes KEY.kit and KEY.bound (ms, medians of the rounds' medians) and
# KEY.ratio (the median of the rounds' ratios).
pair() {
  local key=$1 runs=$2 user=$3 kit=$4 bound=$5 i csv as=()
  case ",${ONLY:-$key}," in *",$key,"*) ;; *) return 0 ;; esac
  [ -n "$REALTIME" ] && as=(chrt -f 10)
  [ "$user" = nobody ] && as+=("${NOBODY[@]}")
  : >"$S/$key.rounds"
  for i in $(seq "$ROUNDS"); do
    csv="$S/t/$key.$i.csv"
    if [ $((i % 2)) = 1 ]; then set -- -n kit "$kit" -n bound "$bound"; else set -- -n bound "$bound" -n kit "$kit"; fi
    "${as[@]}" hyperfine -N --style none -w 3 -r "$runs" --export-csv "$csv" "$@" >/dev/null 2>"$S/$key.err" \
      || die "hyperfine $key: $(cat "$S/$key.err")"
    awk -F, '$1 == "kit" { k = $4 } $1 == "bound" { b = $4 } END { print k * 1000, b * 1000, k / b, (k - b) * 1000 }' \
      "$csv" >>"$S/$key.rounds"
  done
  awk '{ print $4 }' "$S/$key.rounds" | median | xargs printf '%.2f\n' >"$R/$key.added"
  awk '{ print $1 }' "$S/$key.rounds" | median | xargs printf '%.2f\n' >"$R/$key.kit"
  awk '{ print $2 }' "$S/$key.rounds" | median | xargs printf '%.2f\n' >"$R/$key.bound"
  awk '{ print $3 }' "$S/$key.rounds" | median | xargs printf '%.2f\n' >"$R/$key.ratio"
  echo "bench: $key: kit $(cat "$R/$key.kit") ms, bound $(cat "$R/$key.bound") ms, ratio $(cat "$R/$key.ratio")"
}

pair launch 30 nobody "$KIT launch work" "$BROWSER --profile-directory=Default $webmail"
pair launchsetsid 30 nobody "$KIT launch work" "setsid -f $BROWSER --profile-directory=Default $webmail"
pair launchdetach 30 nobody "$KIT launch work" "$WORK/kit/detach $BROWSER --profile-directory=Default $webmail"
pair detach 30 nobody "$WORK/kit/detach $BROWSER --profile-directory=Default $webmail" "$BROWSER --profile-directory=Default $webmail"
pair checkcode 30 root "$KIT check-code ABCD-EFGH-JKLM" /bin/true
pair version 30 root "$KIT version" /bin/true
pair status 30 nobody "$KIT status" /bin/true
pair statusjson 30 nobody "$KIT status --json" /bin/true
pair verify 30 nobody "$KIT verify" /bin/true
pair verifystatus 30 nobody "$KIT verify" "$KIT status"
pair verifystatusroot 30 root "$KIT verify" "$KIT status"
pair verifynagios 30 nobody "$KIT verify --nagios" "$KIT verify"
pair statusprometheus 30 nobody "$KIT status --prometheus" "$KIT verify"
pair apply 20 nobody "$KIT apply --what-if --config $SRC/$EXAMPLE" /bin/true
pair refresh 10 root "$KIT refresh" "curl -s $URL"
pair refreshkeyed 10 root "$KEYED refresh" "curl -s $URL"
[ -z "$ONLY" ] || exit 0

# ---- Peak memory ------------------------------------------------------------

# gnutime FORMAT KEY USER COMMAND...: the median of five runs of one GNU time
# figure (FORMAT, such as %M) of the command.
gnutime() {
  local format=$1 key=$2 user=$3 as=() i
  shift 3
  [ "$user" = nobody ] && as=("${NOBODY[@]}")
  for i in 1 2 3 4 5; do
    /usr/bin/time -f "$format" -o "$S/t/$key.$i" "${as[@]}" "$@" >/dev/null 2>&1
    cat "$S/t/$key.$i"
  done | median
}

# rss KEY USER COMMAND...: the median of five maximum resident set sizes, MiB.
rss() {
  local key=$1
  shift
  gnutime %M "rss.$key" "$@" | awk '{ printf "%.1f\n", $1 / 1024 }' >"$R/rss.$key"
}
# setpriv's own peak is measured as well when it runs the command; only the
# larger of the two counts, and setpriv's is far below the kit's.
rss curl root curl -s "$URL"
rss refresh root "$KIT" refresh
rss refreshkeyed root "$KEYED" refresh
rss setup root "$KIT" setup "$CODE" --browser chrome
rss status nobody "$KIT" status
rss statusjson nobody "$KIT" status --json
rss verify nobody "$KIT" verify
rss checkcode root "$KIT" check-code ABCD-EFGH-JKLM
rss launch nobody "$KIT" launch work
rss version root "$KIT" version

# Page faults (GNU time, minor faults of the process and the children it
# waited for), as root so that no setpriv start is counted with them.
faults() {
  local key=$1
  shift
  gnutime %R "faults.$key" root "$@" >"$R/faults.$key"
}
faults direct "$BROWSER" --profile-directory=Default "$webmail"
faults launch "$KIT" launch work
for k in refresh refreshkeyed setup; do
  awk -v a="$(cat "$R/rss.$k")" -v b="$(cat "$R/rss.curl")" 'BEGIN { printf "%.2f\n", a / b }' >"$R/rss.$k.ratio"
done
echo "bench: peak memory (MiB): curl $(cat "$R/rss.curl"), refresh $(cat "$R/rss.refresh"), keyed $(cat "$R/rss.refreshkeyed"), setup $(cat "$R/rss.setup"), status $(cat "$R/rss.status"), check-code $(cat "$R/rss.checkcode"), launch $(cat "$R/rss.launch")"

# ---- Writes of a refresh with nothing to change -------------------------------

# writes KEY PROGRAM: one refresh to settle, then a traced one.
writes() {
  "$2" refresh >/dev/null 2>&1
  strace -f -qq -e trace=open,openat,openat2,creat,rename,renameat,renameat2,unlink,unlinkat,rmdir,truncate \
    -o "$S/$1.strace" "$2" refresh >/dev/null 2>&1
  grep -E 'O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|creat\(|rename|unlink|rmdir|truncate\(' "$S/$1.strace" \
    | grep -v 'ENOENT' | sed -E 's/^[0-9]+ +//; s/, 0[0-7]+\)/)/; s/ = [0-9]+$//' >"$S/$1.writes"
  # Files: the distinct paths written, renamed or removed; calls: how often.
  sed -E 's/^[^"]*"([^"]*)".*/\1/' "$S/$1.writes" | sort -u | wc -l | tr -d ' ' >"$R/writes.$1"
  wc -l <"$S/$1.writes" | tr -d ' ' >"$R/writes.$1.calls"
  sort "$S/$1.writes" | uniq -c | sed -E "s/^ *([0-9]+) /\1 x  /; s/^/$1: /" >"$R/writes.$1.list"
  echo "bench: writes of a second refresh ($1): $(cat "$R/writes.$1") file(s), $(cat "$R/writes.$1.calls") call(s)"
}
writes refresh "$KIT"
writes refreshkeyed "$KEYED"

# ---- Instructions -------------------------------------------------------------

# ir KEY FUNCTION: instructions executed inside FUNCTION while apply runs.
ir() {
  valgrind --tool=callgrind --callgrind-out-file="$S/callgrind.$1" --toggle-collect="$2" \
    "$KIT" apply --what-if --config "$SRC/$EXAMPLE" >/dev/null 2>"$S/callgrind.$1.err" \
    || die "callgrind $1: $(tail -5 "$S/callgrind.$1.err")"
  sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' "$S/callgrind.$1.err" \
    >"$R/ir.$1"
  echo "bench: instructions in $2: $(cat "$R/ir.$1")"
}
ir parse 'config::Parse(*'
ir document 'policy::Document*config::Config*'
exit 0
