/*
 * Runs a single test of the current test binary in a process of its own, so that a parent test can
 * wait for it, kill it and read its exit status. The constructor starts the binary again with a
 * filter, if asked inside a private mount namespace. The child reports through a pipe whose
 * descriptor number it finds in the environment. Once the process is reaped, status_ holds its
 * result and guards against further signals or waits.
 */
#include "support/child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace testsupport {
namespace {

constexpr int kReadyFd = 3;  // the pipe's write end, in the child
constexpr const char* kReadyVar = "OVB_CHILD_READY_FD";

std::string selfPath() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) throw std::runtime_error("cannot read /proc/self/exe");
  // readlink does not terminate the buffer, so the length must come from n.
  return std::string(buf, static_cast<std::size_t>(n));
}

// Runs a command line to its end with output discarded; its exit status.
int quietly(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  // -1 covers a failed fork or wait and death by a signal; 127 means the program could not be
  // started.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> unsharePrefix() {
  std::vector<std::string> p = {"unshare", "--mount", "--propagation", "private"};
  // Without root, a mount namespace needs a user namespace in which the caller is mapped to root.
  if (::geteuid() != 0) p.push_back("--map-root-user");
  return p;
}

}  // namespace

Child::Child(Options o) {
  std::vector<std::string> argv;
  if (o.mountNamespace) argv = unsharePrefix();
  // Must follow the prefix, as unshare runs whatever comes after its own options.
  argv.push_back(selfPath());
  // Lets o.test name a DISABLED_ test, which an ordinary run leaves out.
  argv.push_back("--gtest_also_run_disabled_tests");
  argv.push_back("--gtest_filter=" + o.test);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const int out = ::open(o.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) throw std::runtime_error("cannot create " + o.output);
  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls.
  std::vector<char*> args;
  // These pointers refer into argv, which must not change from here on.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
  for (const auto& [k, v] : o.vars) envStrings.push_back(k + "=" + v);
  envStrings.push_back(std::string(kReadyVar) + "=" + std::to_string(kReadyFd));
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::dup2(fds[1], kReadyFd);  // dup2 clears close-on-exec
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  ::close(out);
  ::close(null);
  // The parent's write end is closed by now; were it open, WaitReady would never see the end of
  // the pipe when a child dies early.
  readyFd_ = fds[0];
}

Child::~Child() {
  // A negative status_ means not yet reaped. Killing first keeps Wait from blocking on a child
  // that is still running.
  if (pid_ > 0 && status_ < 0) {
    Kill();
    Wait();
  }
  if (readyFd_ >= 0) ::close(readyFd_);
}

bool Child::WaitReady() {
  char c;
  ssize_t n;
  do n = ::read(readyFd_, &c, 1);
  while (n < 0 && errno == EINTR);
  // A read of 0 bytes means the write end closed without ChildReady being called.
  return n == 1;
}

void Child::Kill() {
  // After reaping, the system may give the process number to another process, so no signal may be
  // sent.
  if (pid_ > 0 && status_ < 0) ::kill(pid_, SIGKILL);
}

int Child::Wait() {
  if (status_ >= 0) return status_;
  int st = 0;
  while (::waitpid(pid_, &st, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // Death by a signal is reported as in a shell: SIGKILL, signal 9, gives 137.
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return status_;
}

int Child::WaitAtMost(std::chrono::milliseconds limit) {
  if (status_ >= 0) return status_;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int st = 0;
    const pid_t got = ::waitpid(pid_, &st, WNOHANG);
    if (got == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (got < 0 && errno != EINTR) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Past the limit the child is killed, so a hang usually shows as 137.
  Kill();
  return Wait();
}

bool MountNamespacesWork(std::string* why) {
  auto argv = unsharePrefix();
  // Tries a real mount, since creating the namespace alone does not prove that mounting is
  // allowed. The mounts vanish with the namespace.
  argv.insert(argv.end(), {"sh", "-c", "mount -t tmpfs -o size=64k tmpfs /mnt 2>/dev/null || "
                                       "mount -t tmpfs -o size=64k tmpfs /tmp"});
  const int rc = quietly(argv);
  if (rc == 0) return true;
  if (why) {
    *why = rc == 127 || rc < 0 ? "the unshare program is missing or cannot start"
                                : "unshare --mount cannot make a private mount namespace with a tmpfs here (exit " +
                                      std::to_string(rc) + ")";
  }
  return false;
}

void ChildReady() {
  const char* fd = std::getenv(kReadyVar);
  // Without the variable the test was not started by Child, and there is nobody to tell.
  if (!fd) return;
  (void)!::write(std::atoi(fd), "R", 1);
}

std::string ChildVar(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

void ChildExit(int code) {
  // _exit skips the flushing of stdio buffers, so output still held there would be lost.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

}  // namespace testsupport
