// The record built for this machine, and the process entry run as the real
// program with its streams captured.
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "base/fs.h"
#include "fetch/fetch.h"
#include "host/env_linux.h"
#include "kit/env.h"
#include "selfupdate/selfupdate.h"
#include "support/variables.h"

// Tests the environment record in this process, then the built program as a child. The record's
// answers are compared with independent sources such as /proc, the effective user id and the build
// settings, and several tests swap the variable look-up or a standard descriptor to see the record
// follow. Redirect captures what this process writes, while runProgram sends a child's streams to
// files in a Scratch directory and reads them after the child has ended. The child gets this
// process's environment through environ, which a program has to declare itself.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

/// A scratch directory, removed at the end of the test.
class Scratch {
 public:
  Scratch() {
    // mkdtemp writes the chosen name over the X's, so it needs a string that can be changed.
    std::string tmpl = (fs::temp_directory_path() / "ovb-entry-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path operator/(const std::string& name) const { return dir_ / name; }

 private:
  fs::path dir_;
};

/// Points descriptor fd at a file for the length of a test.
class Redirect {
 public:
  // The duplicate is taken before the body replaces fd; it is the only way back to the original
  // stream.
  Redirect(int fd, const fs::path& file) : fd_(fd), saved_(::dup(fd)) {
    int f = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(f, fd);
    ::close(f);
  }
  // Puts the original stream back on fd, which also closes the last descriptor this class held on
  // the file.
  ~Redirect() {
    ::dup2(saved_, fd_);
    ::close(saved_);
  }

 private:
  int fd_, saved_;
};

TEST(NewLinuxEnv, FillsEveryField) {
  kit::Env env = host::newLinuxEnv(host::processEnv);
  EXPECT_EQ(env.Version, build::kVersion);
  EXPECT_EQ(env.Arch, build::kArch);
  auto keys = selfupdate::ParsePublicKeys(build::kUpdateKeys);
  // Built-in keys that do not parse must give an empty list in the record, not a failure.
  EXPECT_EQ(env.PubKeys, keys ? *keys : std::vector<selfupdate::PublicKey>{});
  EXPECT_NE(env.HTTP, nullptr);
  auto urls = kit::DefaultURLs();
  EXPECT_EQ(env.URLs.ConfigPrefix, urls.ConfigPrefix);
  EXPECT_EQ(env.URLs.ManifestURL, urls.ManifestURL);
  EXPECT_EQ(env.URLs.ManifestSigURL, urls.ManifestSigURL);
  EXPECT_EQ(env.Root, "/");
  // The cast gives null for any other type behind the interface, so this checks which
  // implementation was chosen, not just that there is one.
  EXPECT_NE(dynamic_cast<host::Runner*>(env.Proc.get()), nullptr);
  EXPECT_NE(dynamic_cast<host::LinuxSystem*>(env.Sys.get()), nullptr);
  // Stops the test if one of these is unset, since the checks below call several of them.
  ASSERT_TRUE(env.Now && env.TempDir && env.Exists && env.ExePath && env.Lstat && env.IsRoot && env.Sleep &&
              env.Notify && env.Stdout && env.Stderr && env.ReadSecret && env.Interactive);

  auto now = std::chrono::system_clock::now();
  // The two clocks are read at different moments, hence a tolerance instead of equality.
  EXPECT_LT(std::chrono::abs(env.Now() - now), 60s);
  EXPECT_EQ(env.IsRoot(), ::geteuid() == 0);
  auto exe = env.ExePath();
  ASSERT_TRUE(exe) << exe.error().message;
  // /proc/self/exe is a link to the running program; canonical resolves it to the path expected
  // here.
  EXPECT_EQ(*exe, fs::canonical("/proc/self/exe").string());
  EXPECT_TRUE(env.Exists(*exe));
  const auto info = env.Lstat(*exe);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->kind, base::fs::EntryKind::File);
  // The root directory is there on any system, yet the answer must be no: a directory does not
  // count.
  EXPECT_FALSE(env.Exists("/"));
}

TEST(NewLinuxEnv, TempDirFollowsTMPDIR) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> vars;
    std::string want;
  } cases[] = {
      {"set", {{"TMPDIR", "/var/tmp/ovb"}}, "/var/tmp/ovb"},
      {"empty", {{"TMPDIR", ""}}, "/tmp"},
      {"unset", {}, "/tmp"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // An empty TMPDIR must act like an unset one; taken literally it would give an empty path.
    kit::Env env = host::newLinuxEnv(testsupport::Variables(tc.vars));
    EXPECT_EQ(env.TempDir(), tc.want);
  }
}

// The HTTP client reads its proxy variables through the same look-up.
TEST(NewLinuxEnv, ClientProxyFromTheLookUp) {
  kit::Env env = host::newLinuxEnv(testsupport::Variables({{"HTTPS_PROXY", "http://proxy.test:3128"}}));
  ASSERT_NE(env.HTTP, nullptr);
  // No request is made: the look-up stored in the client's options is put straight to the
  // selection function.
  EXPECT_EQ(fetch::proxyForHTTPS("example.com", "443", env.HTTP->options().getenv), "http://proxy.test:3128");
}

TEST(ProcessEnv, ReadsTheProcessEnvironment) {
  EXPECT_EQ(host::processEnv("OVB_SURELY_NOT_SET_ANYWHERE"), std::nullopt);
  const char* path = std::getenv("PATH");
  // A null from getenv must become nullopt, since a string cannot be built from a null pointer.
  EXPECT_EQ(host::processEnv("PATH"), path ? std::optional<std::string>(path) : std::nullopt);
}

// A person at a terminal, or the daily run: the systemd unit gives the
// refresh /dev/null as standard input, cron a pipe.
TEST(NewLinuxEnv, InteractiveExactlyWithATerminalOnStandardInput) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0) << std::strerror(errno);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const int null = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(null, 0);
  struct Case {
    std::string name;
    int fd;
    bool want;
  } cases[] = {{"a terminal", slave, true}, {"/dev/null", null, false}, {"a pipe", pipeFds[0], false}};
  // Built once, before descriptor 0 is changed, so the three answers can differ only if
  // Interactive looks at the descriptor on each call.
  kit::Env env = host::newLinuxEnv(host::processEnv);
  const int saved = ::dup(0);
  ASSERT_GE(saved, 0);
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ASSERT_EQ(::dup2(tc.fd, 0), 0);
    const bool got = env.Interactive();
    // Standard input is put back before the result is checked, so a wrong answer does not leave
    // the test process on the case's descriptor.
    ASSERT_EQ(::dup2(saved, 0), 0);
    EXPECT_EQ(got, tc.want);
  }
  for (int fd : {saved, master, slave, pipeFds[0], pipeFds[1], null}) ::close(fd);
}

// The host name that the JSON reports carry is the kernel's for this
// machine, as /proc tells it too.
TEST(NewLinuxEnv, HostNameIsTheKernels) {
  std::ifstream proc("/proc/sys/kernel/hostname");
  std::string want;
  // getline drops the line feed that ends the kernel's file, so the name compares exactly.
  if (!std::getline(proc, want)) GTEST_SKIP() << "no /proc/sys/kernel/hostname here";
  kit::Env env = host::newLinuxEnv(host::processEnv);
  ASSERT_TRUE(env.HostName);
  EXPECT_EQ(env.HostName(), want);
}

TEST(NewLinuxEnv, WritersGoToTheProcessStreams) {
  Scratch s;
  kit::Env env = host::newLinuxEnv(host::processEnv);
  {
    // Both redirections end with this block, before the checks, so that failure messages reach the
    // real streams. Nothing here flushes, so the writers must have passed their text on by then.
    Redirect out(1, s / "out");
    Redirect err(2, s / "err");
    env.Stdout("to standard output\n");
    // A long text in a single call, so a write that stopped part of the way would show in the
    // comparison.
    env.Stderr(std::string(100000, 'e'));
  }
  EXPECT_EQ(readAll(s / "out"), "to standard output\n");
  EXPECT_EQ(readAll(s / "err"), std::string(100000, 'e'));
}

/// Runs the real program with the arguments; gives its exit code and streams.
struct ProgramRun {
  bool started = false;
  // Stays -1 if the program did not start or was ended by a signal, which matches no expected exit
  // code.
  int code = -1;
  std::string out, err;
};

ProgramRun runProgram(const std::vector<std::string>& args) {
  Scratch s;
  std::vector<std::string> argvText{OVB_BINARY};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into argvText, so they are taken only once it is complete; adding to it
  // later could move the strings.
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Files instead of pipes let the child write any amount while this process simply waits for it.
  // The call copies the path, so the temporary string may go.
  posix_spawn_file_actions_addopen(&actions, 1, (s / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (s / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  ProgramRun r;
  int rc = posix_spawn(&pid, OVB_BINARY, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself; without a child there is nothing to wait for.
  if (rc != 0) return r;
  r.started = true;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
  // Read after waitpid, when the child's output is complete, and before the Scratch directory goes
  // at the end of the function.
  r.out = readAll(s / "out");
  r.err = readAll(s / "err");
  return r;
}

TEST(ProcessEntry, ExitCodesAndStreams) {
  const std::string usageHead = "orvanthe-browser - Orvanthe Browser helper for Linux\n";
  const std::string versionLine =
      std::string("orvanthe-browser ") + build::kVersion + " (linux/" + build::kArch + ")\n";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int code;
    std::string out;      // exact
    std::string errHead;  // standard error starts with this
  } cases[] = {
      {"no arguments", {}, 2, "", usageHead},
      {"version", {"version"}, 0, versionLine, ""},
      {"unknown word", {"frobnicate"}, 2, "", "unknown command \"frobnicate\"\n" + usageHead},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ProgramRun r = runProgram(tc.args);
    ASSERT_TRUE(r.started) << "cannot run " << OVB_BINARY;
    EXPECT_EQ(r.code, tc.code);
    EXPECT_EQ(r.out, tc.out);
    // substr shortens the text to the expected length and accepts a shorter one, so only the start
    // counts and the rest of the usage text can change freely.
    EXPECT_EQ(r.err.substr(0, tc.errHead.size()), tc.errHead);
    // An empty beginning matches any text, so the version case needs its own check that standard
    // error stayed empty.
    if (tc.errHead.empty()) {
      EXPECT_EQ(r.err, "");
    }
  }
}

}  // namespace
