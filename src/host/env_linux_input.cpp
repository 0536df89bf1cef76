// What keeps the setup code out of other users' sight on this machine: its
// argument overwritten in the process's own memory, and a line read from
// standard input with the terminal's echo off.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "host/env_linux.h"

namespace host {
namespace {

// The signals that end a process from its terminal or from the system.
// While echo is off each is caught, so that the terminal is put back before
// the signal is raised again and ends the process as it would have.
constexpr std::array kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile std::sig_atomic_t caughtSignal = 0;

void onEndingSignal(int sig) { caughtSignal = sig; }

void writeText(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A terminal with echo switched off for as long as the object is active.
// While it is, the ending signals are blocked but while waitReadable
// waits, so that one can only arrive where the wait sees it.
class QuietTerminal {
 public:
  explicit QuietTerminal(int fd) : fd_(fd) {
    if (::tcgetattr(fd, &saved_) != 0) return;  // not a terminal
    caughtSignal = 0;
    sigset_t ending;
    sigemptyset(&ending);
    for (int sig : kEndingSignals) sigaddset(&ending, sig);
    ::sigprocmask(SIG_BLOCK, &ending, &mask_);
    struct sigaction catcher {};
    catcher.sa_handler = onEndingSignal;
    sigemptyset(&catcher.sa_mask);
    catcher.sa_flags = 0;
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) ::sigaction(kEndingSignals[i], &catcher, &before_[i]);
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
    active_ = true;
  }
  ~QuietTerminal() { restore(); }
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;

  bool active() const { return active_; }

  // Waits until the terminal has input, with the ending signals let through
  // for the wait alone. False when one of them arrived.
  bool waitReadable() {
    pollfd p{fd_, POLLIN, 0};
    while (caughtSignal == 0) {
      if (::ppoll(&p, 1, nullptr, &mask_) > 0) return true;
      if (errno != EINTR) return true;  // the read that follows reports it
    }
    return false;
  }

  // Puts the terminal and the signal handlers back; a signal caught
  // meanwhile is raised again now.
  void restore() {
    if (!active_) return;
    active_ = false;
    ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) ::sigaction(kEndingSignals[i], &before_[i], nullptr);
    ::sigprocmask(SIG_SETMASK, &mask_, nullptr);
    if (caughtSignal != 0) ::raise(caughtSignal);
  }

 private:
  int fd_;
  bool active_ = false;
  termios saved_{};
  sigset_t mask_{};  ///< the signal mask from before
  std::array<struct sigaction, kEndingSignals.size()> before_{};
};

}  // namespace

void hideArgument(int argc, char** argv, std::size_t index) {
  if (argc < 0 || index >= static_cast<std::size_t>(argc) || argv[index] == nullptr) return;
  std::memset(argv[index], 'x', std::strlen(argv[index]));
}

base::Result<std::string> readSecret(int in, int err, std::string_view prompt) {
  QuietTerminal terminal(in);
  // Only now that echo is off: nothing typed after the prompt shows.
  if (terminal.active()) writeText(err, prompt);
  std::string line;
  std::optional<base::Error> failure;
  while (true) {
    if (terminal.active() && !terminal.waitReadable()) break;
    char c = 0;
    const ssize_t n = ::read(in, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = base::Error{std::strerror(errno)};
      break;
    }
    if (n == 0 || c == '\n') break;
    if (line.size() == kSecretLimit) {
      failure = base::Error{fmt::format("the line is longer than {} bytes", kSecretLimit)};
      break;
    }
    line += c;
  }
  if (terminal.active()) {
    writeText(err, "\n");  // the line feed typed was not echoed
    terminal.restore();
  }
  if (failure) return base::Fail(*failure);
  return line;
}

}  // namespace host
