// The setup code kept out of other users' sight on this machine: the line
// read from standard input (a pipe, a terminal without echo), and the real
// program's process list entry while setup waits for the server.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/env_linux.h"
#include "support/raw_server.h"
#include "support/testenv.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Everything that is left to read in a descriptor whose writer is closed.
std::string drain(int fd) {
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

TEST(ReadSecret, OneLineFromAPipe) {
  const std::string limit(host::kSecretLimit, 'a');
  struct Case {
    std::string name;
    std::string input;
    std::string want;   ///< the line given
    std::string error;  ///< or this error
    std::string rest;   ///< what stays in the pipe
  } cases[] = {
      {"a line and more", "k7pq-m2xr-9tzd\nsecond line\n", "k7pq-m2xr-9tzd", "", "second line\n"},
      {"no line feed at the end", "K7PQ M2XR 9TZD", "K7PQ M2XR 9TZD", "", ""},
      {"a carriage return stays", "K7PQM2XR9TZD\r\n", "K7PQM2XR9TZD\r", "", ""},
      {"an empty line", "\nK7PQM2XR9TZD\n", "", "", "K7PQM2XR9TZD\n"},
      {"nothing at all", "", "", "", ""},
      {"exactly the limit", limit + "\n", limit, "", ""},
      {"one byte over the limit", limit + "b\n", "", "the line is longer than 256 bytes", "\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    int in[2], err[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(err), 0);
    ASSERT_EQ(::write(in[1], tc.input.data(), tc.input.size()), static_cast<ssize_t>(tc.input.size()));
    ::close(in[1]);
    auto got = host::readSecret(in[0], err[1], "Setup code: ");
    ::close(err[1]);
    if (tc.error.empty()) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, tc.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, tc.error);
    }
    EXPECT_EQ(drain(in[0]), tc.rest);
    EXPECT_EQ(drain(err[0]), "");  // no prompt where nobody types
    ::close(in[0]);
    ::close(err[0]);
  }
}

TEST(ReadSecret, AnUnreadableDescriptorIsAnError) {
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  auto got = host::readSecret(err[1], err[1], "Setup code: ");  // the writing end cannot be read
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "Bad file descriptor");
  ::close(err[0]);
  ::close(err[1]);
}

// A pseudo-terminal stands in for the administrator's terminal: the prompt
// appears, the typed code is not echoed, and the terminal is as before.
TEST(ReadSecret, OnATerminalPromptsAndDoesNotEcho) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminals here";
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  ASSERT_NE(before.c_lflag & ECHO, 0u) << "a fresh terminal echoes";
  int err[2];
  ASSERT_EQ(::pipe(err), 0);

  base::Result<std::string> got = base::Fail("not read");
  std::thread reader([&] { got = host::readSecret(slave, err[1], "Setup code: "); });
  // The prompt comes once echo is off; only then is the code typed.
  std::string prompt(12, '\0');
  ASSERT_EQ(::read(err[0], prompt.data(), prompt.size()), 12);
  EXPECT_EQ(prompt, "Setup code: ");
  const std::string typed = "k7pq-m2xr-9tzd\n";
  ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  reader.join();
  ::close(err[1]);

  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "k7pq-m2xr-9tzd");
  EXPECT_EQ(drain(err[0]), "\n");  // the line feed that the terminal did not show
  pollfd echoed{master, POLLIN, 0};
  EXPECT_EQ(::poll(&echoed, 1, 100), 0) << "the terminal echoed the code";
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  ::close(err[0]);
  ::close(slave);
  ::close(master);
}

// Ctrl-C at the prompt: the process ends by the signal as it would have,
// and the terminal echoes again.
TEST(ReadSecret, AnInterruptPutsTheTerminalBack) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminals here";
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  int err[2];
  ASSERT_EQ(::pipe(err), 0);

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    (void)host::readSecret(slave, err[1], "Setup code: ");
    ::_exit(0);  // only when the signal did not end the read
  }
  ::close(err[1]);
  std::string prompt(12, '\0');
  ASSERT_EQ(::read(err[0], prompt.data(), prompt.size()), 12);  // echo is off now
  ::kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  ::close(err[0]);
  ::close(slave);
  ::close(master);
}

// The real program as `setup` against a proxy that accepts and never
// answers: while it waits, its command line, which every user of the
// machine can read, holds no form of the code.
TEST(SetupCodeHiding, TheProcessListNeverShowsTheCode) {
  // setup accepts only a program that root alone can change: as root, a
  // copy in a fresh directory of /run (root's, mode 0700) is one; the build
  // directory may not be (under /root or /home, say).
  std::string program = OVB_BINARY;
  std::string runDir;
  if (::geteuid() == 0) {
    runDir = "/run/ovb-cmdline-XXXXXX";
    if (::mkdtemp(runDir.data())) {
      std::filesystem::copy_file(OVB_BINARY, runDir + "/orvanthe-browser");
      ::chmod((runDir + "/orvanthe-browser").c_str(), 0755);
      program = runDir + "/orvanthe-browser";
    } else {
      runDir.clear();
    }
  }
  struct RemoveRunDir {
    std::string dir;
    ~RemoveRunDir() {
      std::error_code ec;
      if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
  } removeRunDir{runDir};

  const std::string code = "k7pq-m2xr-9tzd";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string stdinText;  ///< piped to the program
  } cases[] = {
      {"code first", {"setup", code, "--what-if"}, ""},
      {"code after the options", {"setup", "--what-if", "--browser", "edge", code}, ""},
      {"code with blanks", {"setup", "--what-if", "K7PQ M2XR 9TZD"}, ""},
      {"code on standard input", {"setup", "--what-if", "-"}, code + "\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    testsupport::RawServer proxy(testsupport::RawServer::Mute());

    // The environment of this process, with the proxy as the only one.
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
      const std::string var = *e;
      const std::string name = var.substr(0, var.find('='));
      if (name == "HTTPS_PROXY" || name == "https_proxy" || name == "NO_PROXY" || name == "no_proxy") continue;
      envText.push_back(var);
    }
    envText.push_back("HTTPS_PROXY=" + proxy.address());
    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), tc.args.begin(), tc.args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& v : envText) envp.push_back(v.data());
    envp.push_back(nullptr);

    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    testsupport::ScratchDir scratch;
    const std::string output = scratch.path() + "/output";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ASSERT_EQ(rc, 0);
    (void)!::write(in[1], tc.stdinText.data(), tc.stdinText.size());
    ::close(in[1]);

    // Setup is waiting for the server once the proxy has its connection.
    bool ended = false;
    int status = 0;
    for (auto waited = 0ms; proxy.Connections() == 0 && waited < 60s; waited += 10ms) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::string cmdline;
    if (!ended && proxy.Connections() > 0) {
      std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
      std::stringstream ss;
      ss << f.rdbuf();
      cmdline = ss.str();
    }
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    if (ended && testsupport::ReadFile(output).starts_with("refusing to set up:"))
      GTEST_SKIP() << "setup does not accept the program from here (run as root): " << testsupport::ReadFile(output);
    ASSERT_FALSE(ended) << "setup ended before it reached the network: " << testsupport::ReadFile(output);
    ASSERT_GT(proxy.Connections(), 0u) << "setup never reached the network";

    // The code's argument is overwritten in place; the others stay readable.
    std::string want;
    for (const std::string& a : argvText) {
      want += testsupport::CodeForms(a).empty() ? a : std::string(a.size(), 'x');
      want += '\0';
    }
    EXPECT_EQ(cmdline, want);
    testsupport::ExpectNoCode(testsupport::CodeForms(code), cmdline, "/proc/<pid>/cmdline");
    testsupport::ExpectNoCode(testsupport::CodeForms(code), testsupport::ReadFile(output), "the output");
  }
}

}  // namespace
