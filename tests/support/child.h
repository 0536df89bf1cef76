// Test support: the test program runs again as a child process for the
// scenarios that need a process of their own (killed in the middle, run
// side by side, or inside a private mount namespace). The child runs one
// DISABLED_ test of this program, which is never run otherwise.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

/// A child run of this test program.
class Child {
 public:
  struct Options {
    std::string test;                          ///< full name of the DISABLED_ test to run
    std::map<std::string, std::string> vars;   ///< extra environment variables
    std::string output;                        ///< file that takes standard output and error
    bool mountNamespace = false;               ///< run inside `unshare --mount` with private mounts
  };
  explicit Child(Options options);
  ~Child();  ///< kills and reaps a child still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  /// Waits until the child says it is about to start its work (see
  /// ChildReady); false when it ended first.
  bool WaitReady();
  /// Sends SIGKILL.
  void Kill();
  /// Waits for the end: the exit status, or 128 + signal number.
  int Wait();
  /// Waits for the end at most `limit`; a child still running then is
  /// killed, which gives 128 + SIGKILL. For runs that must end by
  /// themselves, so that a run that hangs fails the test instead of hanging
  /// it.
  int WaitAtMost(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int readyFd_ = -1;
  int status_ = -1;
};

/// Whether `unshare --mount` works here (as root, or with --map-root-user
/// otherwise); when it does not, the reason.
bool MountNamespacesWork(std::string* why);

/// In the child: tells the parent that the work starts now.
void ChildReady();

/// In the child: a variable the parent set ("" when absent).
std::string ChildVar(const std::string& name);

/// Ends the child at once with the code, without the test program's own
/// end (output flushed first).
[[noreturn]] void ChildExit(int code);

}  // namespace testsupport
