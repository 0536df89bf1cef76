// The Linux program runner: fork (or, for a detached start, clone sharing
// the kit's memory) and exec with the standard streams on the null device,
// no other descriptor of the kit passed on, exec failures reported back
// through a close-on-exec pipe.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "base/text.h"
#include "host/env_linux.h"
#include "kit/env.h"

extern char** environ;

namespace host {
namespace {

/// A descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::string errnoText(int err) { return std::strerror(err); }

/// Moves a new descriptor above the standard streams, so that placing the
/// child's streams can never overwrite it. Keeps close-on-exec.
base::Result<Fd> aboveStreams(int fd, const char* what) {
  if (fd < 0) return base::Fail(std::string(what) + ": " + errnoText(errno));
  if (fd > 2) return Fd(fd);
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int err = errno;
  ::close(fd);
  if (moved < 0) return base::Fail(std::string(what) + ": " + errnoText(err));
  return Fd(moved);
}

base::Result<Fd> openNull() {
  return aboveStreams(::open("/dev/null", O_RDWR | O_CLOEXEC), "open /dev/null");
}

struct Pipe {
  Fd read, write;
};

base::Result<Pipe> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::Fail("pipe: " + errnoText(errno));
  Fd r(fds[0]), w(fds[1]);
  auto rr = aboveStreams(r.release(), "pipe");
  auto ww = aboveStreams(w.release(), "pipe");
  if (!rr) return base::Fail(rr.error());
  if (!ww) return base::Fail(ww.error());
  return Pipe{std::move(*rr), std::move(*ww)};
}

/// Everything the child needs, prepared before the fork: after it, the child
/// calls only async-signal-safe functions.
struct ChildSetup {
  std::string path;
  std::vector<std::string> argvText;
  std::vector<char*> argv;
  int in = -1;   ///< becomes descriptor 0
  int out = -1;  ///< becomes descriptors 1 and 2
  bool newSession = false;
  int maxFd = 1024;  ///< fallback bound when close_range is missing

  ChildSetup(std::string p, const std::string& name, const std::vector<std::string>& args)
      : path(std::move(p)) {
    argvText.reserve(args.size() + 1);
    argvText.push_back(name);
    argvText.insert(argvText.end(), args.begin(), args.end());
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
      maxFd = static_cast<int>(std::min<rlim_t>(rl.rlim_cur, 65536));
  }
};

/// What a child writes into the error pipe when it fails before the exec.
struct ChildFailure {
  int err = 0;
};

/// Passes a failure of the child's preparation back to the parent.
void reportFailure(int errFd, int err) {
  ChildFailure f{err};
  while (::write(errFd, &f, sizeof f) < 0 && errno == EINTR) {
  }
}

// The code of a child may run on a stack of the kit's making (a detached
// start), which AddressSanitizer does not know: it is left uninstrumented.
#define OVB_CHILD_CODE __attribute__((no_sanitize("address")))

/// Ends a child whose preparation failed, the failure going into errFd.
[[noreturn]] OVB_CHILD_CODE void failChild(int errFd, int err) {
  reportFailure(errFd, err);
  ::_exit(127);
}

/// The child's side: places the streams, lets no other descriptor through
/// the exec, and execs. Never returns; a failure goes into errFd.
[[noreturn]] OVB_CHILD_CODE void execChild(const ChildSetup& s, int errFd) {
  if (::dup2(s.in, 0) < 0 || ::dup2(s.out, 1) < 0 || ::dup2(s.out, 2) < 0) failChild(errFd, errno);
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < s.maxFd; ++fd)
      if (fd != errFd) ::close(fd);
  }
  // No handler of the kit may run here (a detached start shares the kit's
  // memory): handled signals go back to their default before any is let in.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction sa {};
    if (::sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN) {
      sa = {};
      sa.sa_handler = SIG_DFL;
      ::sigaction(sig, &sa, nullptr);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (s.newSession && ::setsid() < 0) failChild(errFd, errno);
  ::execve(s.path.c_str(), s.argv.data(), environ);
  failChild(errFd, errno);
}

/// Reads the error pipe of a child until every copy of its write end is
/// closed: nothing read means the exec succeeded.
int readChildFailure(int fd) {
  ChildFailure f;
  std::size_t got = 0;
  while (got < sizeof f) {
    ssize_t n = ::read(fd, reinterpret_cast<char*>(&f) + got, sizeof f - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got == sizeof f ? f.err : 0;
}

base::Result<int> waitBlocking(pid_t pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) return status;
    if (errno != EINTR) return base::Fail("wait: " + errnoText(errno));
  }
}

/// Waits for the child; at the limit it is killed and then reaped. Sleeps in
/// poll on a process descriptor, or in short steps where the kernel has none.
base::Result<int> waitWithLimit(pid_t pid, kit::Duration limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  auto remainingMs = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max<long long>(0, left.count());
  };
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return base::Fail("wait: " + errnoText(errno));
    long long left = remainingMs();
    if (left == 0) break;
    if (pidfd.get() >= 0) {
      pollfd p{pidfd.get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 10)));
    }
  }
  ::kill(pid, SIGKILL);
  return waitBlocking(pid);
}

/// The path that exec receives: a name without a slash is looked up in PATH.
base::Result<std::string> resolve(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::string found = lookPath(name);
  if (found.empty())
    return base::Fail("exec: " + base::Quote(name) + ": executable file not found in $PATH");
  return found;
}

std::string execError(const std::string& path, int err) {
  return "fork/exec " + path + ": " + errnoText(err);
}

/// Forks and execs the child; returns its pid once the exec has succeeded.
base::Result<pid_t> spawn(const ChildSetup& s) {
  auto errPipe = makePipe();
  if (!errPipe) return base::Fail(errPipe.error());
  pid_t pid = ::fork();
  if (pid < 0) return base::Fail(execError(s.path, errno));
  if (pid == 0) execChild(s, errPipe->write.get());
  errPipe->write.reset();
  if (int err = readChildFailure(errPipe->read.get())) {
    (void)waitBlocking(pid);
    return base::Fail(execError(s.path, err));
  }
  return pid;
}

/// A detached start: an intermediate process starts the program and ends at
/// once, so that the program passes to init (or a subreaper) and never
/// becomes the kit's child. Both processes share the kit's memory
/// (CLONE_VM) and the kit sleeps until each has exec'd or ended
/// (CLONE_VFORK), the way posix_spawn starts a program: nothing of the kit
/// is copied, which makes most of the cost of a fork on a virtual machine.
/// They use only system calls until the exec, on stacks of their own.
struct Detached {
  static constexpr std::size_t kStack = 64 * 1024;
  const ChildSetup* setup = nullptr;
  int errFd = -1;
  std::unique_ptr<char[]> midStack{new char[kStack]};
  std::unique_ptr<char[]> programStack{new char[kStack]};
};

OVB_CHILD_CODE int detachedProgram(void* arg) {
  const auto* d = static_cast<const Detached*>(arg);
  execChild(*d->setup, d->errFd);
}

OVB_CHILD_CODE int detachedIntermediate(void* arg) {
  auto* d = static_cast<Detached*>(arg);
  if (::clone(detachedProgram, d->programStack.get() + Detached::kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, d) < 0)
    reportFailure(d->errFd, errno);
  ::_exit(0);
}

/// Reads the descriptor to its end into `out`; with a limit above zero,
/// only until then. False when the limit came first.
bool readUntilEnd(int fd, kit::Duration limit, std::string& out) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  char buf[4096];
  for (;;) {
    if (limit.count() > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
      if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    }
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

/// The end of a program in the words of its exit status.
Collected describe(int status) {
  Collected c;
  if (WIFEXITED(status)) {
    c.code = WEXITSTATUS(status);
    c.end = "exit status " + std::to_string(c.code);
  } else if (WIFSIGNALED(status)) {
    const char* name = ::strsignal(WTERMSIG(status));
    c.end = "signal: " + base::ToLowerASCII(name ? name : "unknown");
    if (WCOREDUMP(status)) c.end += " (core dumped)";
  } else {
    c.end = "wait status " + std::to_string(status);
  }
  return c;
}

}  // namespace

bool exists(const std::string& path) {
  const base::fs::Lookup e = base::fs::stat(path);
  return e && e->kind != base::fs::EntryKind::Directory;
}

std::string lookPath(const std::string& name) {
  auto executable = [](const std::string& path) {
    return exists(path) && ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
  };
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return executable(name) ? name : "";
  const char* env = std::getenv("PATH");
  std::string_view rest = env ? env : "";
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      if (executable(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return "";
}

base::Result<int> Runner::Run(const std::string& name, const std::vector<std::string>& args,
                              kit::Duration limit) {
  auto path = resolve(name);
  if (!path) return base::Fail(path.error());
  auto null = openNull();
  if (!null) return base::Fail(null.error());
  ChildSetup setup(*path, name, args);
  setup.in = setup.out = null->get();
  auto pid = spawn(setup);
  if (!pid) return base::Fail(pid.error());
  null->reset();
  auto status = limit.count() > 0 ? waitWithLimit(*pid, limit) : waitBlocking(*pid);
  if (!status) return base::Fail(status.error());
  return describe(*status).code;
}

base::Result<Collected> runCollected(const std::string& name, const std::vector<std::string>& args,
                                     kit::Duration limit) {
  auto path = resolve(name);
  if (!path) return base::Fail(path.error());
  auto null = openNull();
  if (!null) return base::Fail(null.error());
  auto outPipe = makePipe();
  if (!outPipe) return base::Fail(outPipe.error());
  ChildSetup setup(*path, name, args);
  setup.in = null->get();
  setup.out = outPipe->write.get();
  auto pid = spawn(setup);
  if (!pid) return base::Fail(pid.error());
  null->reset();
  outPipe->write.reset();
  std::string output;
  if (!readUntilEnd(outPipe->read.get(), limit, output)) ::kill(*pid, SIGKILL);
  auto status = waitBlocking(*pid);
  if (!status) return base::Fail(status.error());
  Collected c = describe(*status);
  c.output = std::move(output);
  return c;
}

base::Status Runner::Start(const std::string& name, const std::vector<std::string>& args) {
  auto path = resolve(name);
  if (!path) return base::Fail(path.error());
  auto null = openNull();
  if (!null) return base::Fail(null.error());
  auto errPipe = makePipe();
  if (!errPipe) return base::Fail(errPipe.error());
  ChildSetup setup(*path, name, args);
  setup.in = setup.out = null->get();
  setup.newSession = true;
  // The intermediate is reaped here; no signal handler may run in the shared
  // memory before the exec, so all signals wait until the program's own
  // mask (empty) is set.
  Detached d;
  d.setup = &setup;
  d.errFd = errPipe->write.get();
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t mid =
      ::clone(detachedIntermediate, d.midStack.get() + Detached::kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &d);
  const int cloneErr = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (mid < 0) return base::Fail(execError(*path, cloneErr));
  errPipe->write.reset();
  auto reaped = waitBlocking(mid);
  int err = readChildFailure(errPipe->read.get());
  if (err) return base::Fail(execError(*path, err));
  if (!reaped) return base::Fail(reaped.error());
  return base::Ok();
}

}  // namespace host
