#include "kit/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <utility>

#include <fmt/format.h>

#include "base/fs.h"

namespace kit {
namespace {

// How often a vanished kit directory is made again before the lock counts as
// failed: each time means another uninstall removed it in between.
constexpr int kRecreateTries = 5;

// The holder's record in the lock file, "4321 refresh\n", as the phrase
// "refresh, process 4321"; empty when the file holds anything else (or
// nothing yet).
std::string readHolder(int fd) {
  char buf[64];
  const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  if (n <= 0) return "";
  const std::string_view text(buf, static_cast<std::size_t>(n));
  const std::size_t space = text.find(' ');
  if (space == 0 || space == std::string_view::npos || space > 10 || !text.ends_with('\n')) return "";
  const std::string_view pid = text.substr(0, space);
  const std::string_view word = text.substr(space + 1, text.size() - space - 2);
  if (word.empty() || word.size() > 20) return "";
  for (char c : pid)
    if (!std::isdigit(static_cast<unsigned char>(c))) return "";
  for (char c : word)
    if (!(c >= 'a' && c <= 'z') && c != '-') return "";
  return fmt::format("{}, process {}", word, pid);
}

// Records the holder for the commands that will wait; a failure (a full
// disk) only costs them the name.
void writeHolder(int fd, std::string_view command) {
  const std::string record = fmt::format("{} {}\n", ::getpid(), command);
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, record.data(), record.size(), 0);
}

}  // namespace

KitLock::KitLock(KitLock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

KitLock& KitLock::operator=(KitLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

KitLock::~KitLock() { release(); }

void KitLock::removeFile() {
  if (fd_ < 0 || path_.empty()) return;
  // While the lock is held nobody else replaces the file; the check keeps a
  // file system without locks from losing another command's file.
  if (base::fs::sameFile(fd_, path_)) ::unlink(path_.c_str());
  path_.clear();
}

void KitLock::release() {
  if (fd_ < 0) return;
  removeFile();
  ::close(fd_);
  fd_ = -1;
}

std::expected<KitLock, LockError> lockKit(const Env& env, const LockRequest& request) {
  const std::string path = env.path(kLockFile);
  Duration waited{0};
  bool announced = false;
  int recreated = 0;
  while (true) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT) {
      // The kit directory went while this command waited: an uninstall ended.
      if (!request.recreateDir) return std::unexpected(LockError{LockError::Kind::Gone, "", ""});
      if (++recreated > kRecreateTries)
        return std::unexpected(LockError{LockError::Kind::Failed, "", base::fs::SysError("open", path, ENOENT)});
      if (auto r = env.ensureStateDir(); !r)
        return std::unexpected(LockError{LockError::Kind::Failed, "", r.error().message});
      continue;
    }
    if (fd < 0) return std::unexpected(LockError{LockError::Kind::Failed, "", base::fs::SysError("open", path, errno)});
    const base::fs::Lookup held = base::fs::fstat(fd);
    if (!held || held->kind != base::fs::EntryKind::File) {
      ::close(fd);
      return std::unexpected(LockError{LockError::Kind::Failed, "", fmt::format("{} is not a regular file", path)});
    }
    // Only root can create files in the kit directory; the mode is set all
    // the same, for a file that some earlier hand left open to others.
    if (held->mode != 0600) (void)::fchmod(fd, 0600);

    bool locked = false;
    while (true) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        locked = true;
        break;
      }
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) break;  // no locks on this file system
      const std::string holder = readHolder(fd);
      if (!announced) {
        announced = true;
        if (request.onWait) request.onWait(holder);
      }
      if (waited >= request.limit) {
        ::close(fd);
        return std::unexpected(LockError{LockError::Kind::TimedOut, holder, ""});
      }
      env.Sleep(kLockPoll);
      waited += kLockPoll;
    }
    if (!locked || base::fs::sameFile(fd, path)) {
      writeHolder(fd, request.command);
      return KitLock(fd, path);
    }
    // The holder removed the file as it ended; the lock on it guards nothing.
    ::close(fd);
  }
}

std::string holderPhrase(const std::string& holder) { return holder.empty() ? "" : " (" + holder + ")"; }

std::string waitPhrase(Duration d) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(d);
  if (minutes.count() > 0 && minutes == d)
    return fmt::format("{} minute{}", minutes.count(), minutes.count() == 1 ? "" : "s");
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d);
  return fmt::format("{} second{}", seconds.count(), seconds.count() == 1 ? "" : "s");
}

std::expected<KitLock, LockError> lockTyped(const Env& env, std::string_view command, bool recreateDir,
                                            Duration limit) {
  LockRequest request{command, limit, recreateDir, [&](const std::string& holder) {
                        env.Stderr(fmt::format(
                            "Another {} command{} is running; waiting up to {} for it to finish.\n", kProgram,
                            holderPhrase(holder), waitPhrase(limit)));
                      }};
  auto lock = lockKit(env, request);
  if (!lock && lock.error().kind == LockError::Kind::TimedOut) {
    env.Stderr(fmt::format(
        "Another {} command{} is still running after {}; {} stopped without changing anything. Try again when "
        "it has finished.\n",
        kProgram, holderPhrase(lock.error().holder), waitPhrase(limit), command));
  }
  return lock;
}

}  // namespace kit
