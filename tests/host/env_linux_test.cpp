// The Linux runner, systemctl, notifications and hooks, against real child
// processes and fake programs placed first on PATH.
#include "base/fs.h"
#include "host/env_linux.h"
#include "kit/env.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kit::Duration;

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

/// Writes a shell script and makes it executable.
void writeScript(const fs::path& p, const std::string& body) {
  writeFile(p, "#!/bin/sh\n" + body);
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec);
}

/// Waits (generously) until the file exists with content ending in a line feed.
std::string waitForLine(const fs::path& p) {
  for (int i = 0; i < 1000; ++i) {
    std::string s = readAll(p);
    if (!s.empty() && s.back() == '\n') return s;
    std::this_thread::sleep_for(10ms);
  }
  return "";
}

/// True when the test process has no child left, running or zombie.
bool noChildren() {
  int status = 0;
  return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

/// A scratch directory, removed at the end of the test.
class Scratch {
 public:
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "ovb-env-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }
  fs::path operator/(const std::string& name) const { return dir_ / name; }

 private:
  fs::path dir_;
};

/// Sets PATH for the length of a test and puts the old value back.
class PathGuard {
 public:
  explicit PathGuard(const std::string& value) {
    const char* old = std::getenv("PATH");
    had_ = old != nullptr;
    if (old) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~PathGuard() {
    if (had_) {
      ::setenv("PATH", old_.c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

/// The fake programs are shell scripts that need the usual tools behind them.
std::string withSystemPath(const fs::path& first) { return first.string() + ":/usr/bin:/bin"; }

TEST(RunnerRun, ExitStatusAndSignal) {
  struct Case {
    std::string name, program;
    std::vector<std::string> args;
    int want;
  } cases[] = {
      {"status 3", "sh", {"-c", "exit 3"}, 3},
      {"status 0", "true", {}, 0},
      {"status 255", "sh", {"-c", "exit 255"}, 255},
      {"absolute path", "/bin/sh", {"-c", "exit 7"}, 7},
      {"ended by a signal", "sh", {"-c", "kill -TERM $$"}, -1},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto got = host::Runner().Run(tc.program, tc.args, Duration(0));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, tc.want);
  }
  EXPECT_TRUE(noChildren());
}

TEST(RunnerRun, ProgramThatCannotStartIsAnError) {
  Scratch s;
  writeFile(s / "not-executable", "#!/bin/sh\nexit 0\n");
  struct Case {
    std::string name, program, want;
  } cases[] = {
      {"not on PATH", "ovb-no-such-program",
       "exec: \"ovb-no-such-program\": executable file not found in $PATH"},
      {"missing path", (s / "missing").string(),
       "fork/exec " + (s / "missing").string() + ": No such file or directory"},
      {"directory", s.dir().string(), "fork/exec " + s.dir().string() + ": Permission denied"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto got = host::Runner().Run(tc.program, {}, Duration(0));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, tc.want);
  }
  if (::geteuid() != 0) {
    auto got = host::Runner().Run((s / "not-executable").string(), {}, Duration(0));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message,
              "fork/exec " + (s / "not-executable").string() + ": Permission denied");
  }
  EXPECT_TRUE(noChildren());
}

TEST(RunnerRun, KillsAtTheLimit) {
  auto start = std::chrono::steady_clock::now();
  auto got = host::Runner().Run("sleep", {"60"}, Duration(200));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_TRUE(noChildren());
}

TEST(RunnerRun, WaitsForAProgramWithinItsLimit) {
  struct Case {
    std::string name;
    Duration limit;
  } cases[] = {{"no limit", Duration(0)}, {"negative", Duration(-5)}, {"ample limit", Duration(60000)}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto got = host::Runner().Run("sh", {"-c", "sleep 0.3; exit 5"}, tc.limit);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, 5);
  }
}

TEST(RunnerRun, LooksNamesUpInPathAndPassesArguments) {
  Scratch s;
  fs::create_directory(s / "bin");
  fs::create_directory(s / "empty");
  writeScript(s / "bin" / "ovb-fake", "printf '%s|' \"$0\" \"$@\" > \"$OUT\"\n");
  ::setenv("OUT", (s / "args").c_str(), 1);
  PathGuard path(withSystemPath(s / "empty") + ":" + (s / "bin").string());
  auto got = host::Runner().Run("ovb-fake", {"one two", "", "-x"}, Duration(0));
  ::unsetenv("OUT");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, 0);
  EXPECT_EQ(readAll(s / "args"), (s / "bin" / "ovb-fake").string() + "|one two||-x|");
}

TEST(LookPath, OnlyAbsoluteEntriesAndExecutableFiles) {
  Scratch s;
  fs::create_directories(s / "bin" / "ovb-dir");
  writeScript(s / "bin" / "ovb-tool", "exit 0\n");
  writeScript(s / "ovb-here", "exit 0\n");
  writeFile(s / "bin" / "ovb-plain", "not a program\n");
  fs::path old = fs::current_path();
  fs::current_path(s.dir());
  {
    PathGuard path(":.:bin:" + (s / "bin").string());
    EXPECT_EQ(host::lookPath("ovb-tool"), (s / "bin" / "ovb-tool").string());
    EXPECT_EQ(host::lookPath("ovb-here"), "");  // only reachable through "" and "."
    EXPECT_EQ(host::lookPath("ovb-dir"), "");
    if (::geteuid() != 0) {
      EXPECT_EQ(host::lookPath("ovb-plain"), "");
    }
    EXPECT_EQ(host::lookPath(""), "");
    EXPECT_EQ(host::lookPath("./ovb-here"), "./ovb-here");
  }
  fs::current_path(old);
}

/// A shell fragment that records, without opening anything itself, whether
/// the shell's standard streams are the null device and which descriptors it
/// holds: "null null null|0 1 2 3", where 3 is the directory the shell reads
/// to expand the pattern; any descriptor passed on by the runner adds to the
/// list. The shell opens descriptors for redirections and command
/// substitutions, so everything is looked at before any of them.
const std::string kInspectStreams =
    "fds=''; for f in /proc/$$/fd/*; do fds=\"$fds ${f##*/}\"; done; "
    "streams=''; for i in 0 1 2; do "
    "if [ /proc/$$/fd/$i -ef /dev/null ]; then streams=\"$streams null\"; "
    "else streams=\"$streams other\"; fi; done; "
    "info=\"${streams# }|${fds# }\"; ";

TEST(RunnerRun, ChildGetsNullStreamsAndNoOtherDescriptors) {
  Scratch s;
  // Descriptors the kit might hold open without close-on-exec.
  int leaky = ::open("/dev/null", O_RDONLY);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  auto got = host::Runner().Run(
      "sh", {"-c", kInspectStreams + "echo \"$info\" > \"$1\"", "sh", (s / "fds").string()},
      Duration(0));
  ::close(leaky);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, 0);
  EXPECT_EQ(readAll(s / "fds"), "null null null|0 1 2 3\n");
}

TEST(RunnerStart, RunsDetachedInItsOwnSessionWithoutZombie) {
  Scratch s;
  // The program records its streams, pid and session, then waits for the
  // test's go-ahead: had Start waited for it, the go-ahead would never come.
  std::string script =
      kInspectStreams +
      "read -r stat < /proc/$$/stat; "
      "echo \"$info\" > \"$1/info.tmp\"; "
      "echo \"$$ ${stat##*) }\" >> \"$1/info.tmp\"; "
      "mv \"$1/info.tmp\" \"$1/info\"; "
      "i=0; while [ ! -e \"$1/go\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; "
      "if [ -e \"$1/go\" ]; then echo released > \"$1/done\"; else echo timeout > \"$1/done\"; fi";
  auto started = host::Runner().Start("sh", {"-c", script, "sh", s.dir().string()});
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_TRUE(noChildren());

  std::string info = waitForLine(s / "info");
  ASSERT_FALSE(info.empty());
  EXPECT_FALSE(fs::exists(s / "done"));
  writeFile(s / "go", "");
  EXPECT_EQ(waitForLine(s / "done"), "released\n");

  std::istringstream in(info);
  std::string streams;
  std::getline(in, streams);
  EXPECT_EQ(streams, "null null null|0 1 2 3");
  long pid = 0, ppid = 0, pgrp = 0, session = 0;
  std::string state;
  in >> pid >> state >> ppid >> pgrp >> session;
  EXPECT_EQ(session, pid) << info;  // the leader of a new session
  EXPECT_EQ(pgrp, pid) << info;
  EXPECT_NE(session, static_cast<long>(::getsid(0)));
}

TEST(RunnerStart, ProgramThatCannotStartIsAnError) {
  Scratch s;
  struct Case {
    std::string name, program, want;
  } cases[] = {
      {"not on PATH", "ovb-no-such-program",
       "exec: \"ovb-no-such-program\": executable file not found in $PATH"},
      {"missing path", (s / "missing").string(),
       "fork/exec " + (s / "missing").string() + ": No such file or directory"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto got = host::Runner().Start(tc.program, {"x"});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, tc.want);
  }
  EXPECT_TRUE(noChildren());
}

// The program starts with no signal blocked whatever the kit blocks, and the
// kit's own mask is as it was once Start returns.
TEST(RunnerStart, SignalMaskOfTheKitStaysWithTheKit) {
  Scratch s;
  sigset_t usr2, before, after;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr2, &before), 0);
  // The shell reads its own mask with builtins only: while it waits for a
  // child (a sed, say) dash blocks every signal itself.
  const std::string script =
      "while read -r k v; do [ \"$k\" = SigBlk: ] && m=$v; done < /proc/$$/status; "
      "echo \"$m\" > \"$1/mask.tmp\"; mv \"$1/mask.tmp\" \"$1/mask\"";
  auto started = host::Runner().Start("sh", {"-c", script, "sh", s.dir().string()});
  ::pthread_sigmask(SIG_SETMASK, &before, &after);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(::sigismember(&after, SIGUSR2), 1);
  EXPECT_EQ(::sigismember(&after, SIGUSR1), 0);
  EXPECT_EQ(waitForLine(s / "mask"), "0000000000000000\n");
  EXPECT_TRUE(noChildren());
}

TEST(Systemctl, ErrorTexts) {
  Scratch s;
  const std::string noProgram =
      "exec: \"systemctl\": executable file not found in $PATH";
  struct Case {
    std::string name;
    std::string body;  // empty: no systemctl on PATH
    std::string want;  // empty: success
  } cases[] = {
      {"message on stderr", "echo 'Failed to enable unit: Unit file orvanthe-browser.timer does not exist.' >&2; exit 1",
       "systemctl enable --now orvanthe-browser.timer: Failed to enable unit: Unit file "
       "orvanthe-browser.timer does not exist."},
      {"both streams, trimmed", "printf '\\n  out\\n'; echo ' err ' >&2; exit 4",
       "systemctl enable --now orvanthe-browser.timer: out\n err"},
      {"nothing printed", "exit 1", "systemctl enable --now orvanthe-browser.timer: exit status 1"},
      {"only blanks printed", "printf ' \\n\\t\\n'; exit 2",
       "systemctl enable --now orvanthe-browser.timer: exit status 2"},
      {"killed", "kill -KILL $$", "systemctl enable --now orvanthe-browser.timer: signal: killed"},
      {"success with output", "echo Created symlink; exit 0", ""},
      {"no systemctl", "", "systemctl enable --now orvanthe-browser.timer: " + noProgram},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    fs::remove(s / "systemctl");
    if (!tc.body.empty()) writeScript(s / "systemctl", tc.body + "\n");
    PathGuard path(tc.body.empty() ? s.dir().string() : withSystemPath(s.dir()));
    auto got = host::LinuxSystem().EnableTimer("orvanthe-browser.timer");
    if (tc.want.empty()) {
      EXPECT_TRUE(got) << got.error().message;
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, tc.want);
    }
  }
}

TEST(Systemctl, OperationsPassTheirArguments) {
  Scratch s;
  writeScript(s / "systemctl", "echo \"$@\" >> \"" + (s / "calls").string() + "\"\n");
  PathGuard path(withSystemPath(s.dir()));
  host::LinuxSystem sys;
  EXPECT_TRUE(sys.DaemonReload());
  EXPECT_TRUE(sys.EnableTimer("a.timer"));
  EXPECT_TRUE(sys.DisableTimer("b.timer"));
  EXPECT_EQ(readAll(s / "calls"),
            "daemon-reload\nenable --now a.timer\ndisable --now b.timer\n");
}

TEST(LinuxSystem, UnitState) {
  Scratch s;
  struct Case {
    std::string name;
    int enabledStatus, activeStatus;  // -1: no systemctl on PATH
    bool enabled, active;
  } cases[] = {
      {"enabled and active", 0, 0, true, true},
      {"enabled, inactive", 0, 3, true, false},
      {"disabled, active", 1, 0, false, true},
      {"neither", 1, 3, false, false},
      {"no systemctl", -1, -1, false, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    fs::remove(s / "systemctl");
    fs::remove(s / "calls");
    if (tc.enabledStatus >= 0)
      writeScript(s / "systemctl",
                  "echo \"$@\" >> \"" + (s / "calls").string() + "\"\n"
                  "echo noise; echo noise >&2\n"
                  "case \"$1\" in is-enabled) exit " + std::to_string(tc.enabledStatus) +
                      ";; is-active) exit " + std::to_string(tc.activeStatus) + ";; esac\nexit 9\n");
    PathGuard path(tc.enabledStatus >= 0 ? withSystemPath(s.dir()) : s.dir().string());
    auto got = host::LinuxSystem().UnitState("orvanthe-browser.timer");
    EXPECT_EQ(got.enabled, tc.enabled);
    EXPECT_EQ(got.active, tc.active);
    if (tc.enabledStatus >= 0) {
      EXPECT_EQ(readAll(s / "calls"),
                "is-enabled --quiet orvanthe-browser.timer\nis-active --quiet orvanthe-browser.timer\n");
    }
  }
}

// How systemd has loaded the units: one `systemctl show` for both, its
// answer read, and nothing when systemctl fails, is missing or hangs.
TEST(LinuxSystem, Definitions) {
  Scratch s;
  const std::string answer =
      "ExecStart={ path=/bin/true ; argv[]=/bin/true ; ignore_errors=no ; start_time=[n/a] ; stop_time=[n/a] ; "
      "pid=0 ; code=(null) ; status=0/0 }\n"
      "Id=orvanthe-browser.service\nLoadState=loaded\nDropInPaths=/etc/systemd/system/o.service.d/x.conf\n\n"
      "Id=orvanthe-browser.timer\nLoadState=masked\nUnitFileState=masked\n";
  struct Case {
    std::string name;
    std::string body;  // empty: no systemctl on PATH
    std::vector<std::string> units;
  } cases[] = {
      {"answers", "printf '" + answer + "'", {"orvanthe-browser.service loaded /bin/true", "orvanthe-browser.timer masked"}},
      {"fails", "echo 'Failed to connect to bus' >&2; exit 1", {}},
      {"hangs", "printf 'Id=orvanthe-browser.service\\nLoadState=loaded\\n'; exec sleep 60", {}},
      {"no systemctl", "", {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    fs::remove(s / "systemctl");
    fs::remove(s / "calls");
    if (!tc.body.empty()) writeScript(s / "systemctl", "echo \"$@\" >> \"" + (s / "calls").string() + "\"\n" + tc.body + "\n");
    PathGuard path(tc.body.empty() ? s.dir().string() : withSystemPath(s.dir()));
    std::vector<std::string> got;
    for (const kit::UnitDefinition& u :
         host::showUnits({"orvanthe-browser.service", "orvanthe-browser.timer"}, Duration(300))) {
      got.push_back(u.unit + " " + u.loadState + (u.execStart.empty() ? "" : " " + u.execStart.front().argv));
    }
    EXPECT_EQ(got, tc.units);
    if (!tc.body.empty()) {
      EXPECT_EQ(readAll(s / "calls"),
                "show -p Id,LoadState,UnitFileState,FragmentPath,DropInPaths,ExecStart,TimersCalendar,TimersMonotonic "
                "orvanthe-browser.service orvanthe-browser.timer\n");
    }
    EXPECT_TRUE(noChildren());
  }
}

TEST(RunCollected, KeepsWhatWasPrintedAndKillsAtTheLimit) {
  struct Case {
    std::string name;
    std::string script;
    Duration limit;
    int code;
    std::string end, output;
  } cases[] = {
      {"ends within its limit", "echo out; echo err >&2; sleep 0.2; exit 4", Duration(60000), 4, "exit status 4",
       "out\nerr\n"},
      {"no limit", "echo out; exit 0", Duration(0), 0, "exit status 0", "out\n"},
      {"killed at the limit", "echo partial; exec sleep 60", Duration(300), -1, "signal: killed", "partial\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto got = host::runCollected("sh", {"-c", tc.script}, tc.limit);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->code, tc.code);
    EXPECT_EQ(got->end, tc.end);
    EXPECT_EQ(got->output, tc.output);
    EXPECT_TRUE(noChildren());
  }
}

TEST(NotifyAndDesktopDatabase, QuietWithoutTheProgram) {
  Scratch s;
  PathGuard path(s.dir().string());
  host::notify("Orvanthe", "it failed");
  host::LinuxSystem().DesktopDatabaseChanged("/usr/share/applications");
  EXPECT_TRUE(noChildren());
}

TEST(NotifyAndDesktopDatabase, RunTheProgramWithItsArguments) {
  Scratch s;
  const std::string record = "printf '%s|' \"$@\" > \"" + s.dir().string() + "/$(basename \"$0\").args\"\nexit 1\n";
  writeScript(s / "notify-send", record);
  writeScript(s / "update-desktop-database", record);
  PathGuard path(withSystemPath(s.dir()));
  host::notify("Orvanthe Browser", "Setup failed: no network");
  host::LinuxSystem().DesktopDatabaseChanged("/scratch/usr/share/applications");
  EXPECT_EQ(readAll(s / "notify-send.args"),
            "-a|Orvanthe Browser|Orvanthe Browser|Setup failed: no network|");
  EXPECT_EQ(readAll(s / "update-desktop-database.args"), "-q|/scratch/usr/share/applications|");
}

TEST(Exists, FollowsLinksAndRefusesDirectories) {
  Scratch s;
  writeFile(s / "file", "x");
  fs::create_directory(s / "dir");
  fs::create_symlink(s / "file", s / "link-to-file");
  fs::create_symlink(s / "dir", s / "link-to-dir");
  fs::create_symlink(s / "gone", s / "dangling");
  struct Case {
    std::string name;
    bool want;
  } cases[] = {
      {"file", true},         {"link-to-file", true}, {"dir", false},
      {"link-to-dir", false}, {"dangling", false},    {"missing", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(host::exists((s / tc.name).string()), tc.want);
  }
}

TEST(LstatEntry, OwnerModeAndKindWithoutFollowingLinks) {
  Scratch s;
  writeFile(s / "file", "x");
  fs::permissions(s / "file", fs::perms(0750));
  fs::create_directory(s / "dir");
  fs::permissions(s / "dir", fs::perms(01777));
  fs::create_symlink(s / "file", s / "link");
  ::mkfifo((s / "fifo").c_str(), 0600);
  struct Case {
    std::string name;
    unsigned mode;  ///< ignored for the link
    base::fs::EntryKind kind;
  } cases[] = {
      {"file", 0750, base::fs::EntryKind::File},
      {"dir", 01777, base::fs::EntryKind::Directory},
      {"link", 0, base::fs::EntryKind::Link},
      {"fifo", 0600, base::fs::EntryKind::Other},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const auto info = host::lstatEntry((s / tc.name).string());
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->uid, ::geteuid());
    EXPECT_EQ(info->kind, tc.kind);
    if (tc.kind != base::fs::EntryKind::Link) {
      EXPECT_EQ(info->mode, tc.mode);
    }
  }
  const auto missing = host::lstatEntry((s / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "lstat " + (s / "missing").string() + ": No such file or directory");
}

}  // namespace
