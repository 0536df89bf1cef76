// The kit lock: setup, apply, refresh and uninstall each hold it from before
// they load the kit state until they end, so that no two of them load,
// change and save the kit's files at once. Without it an uninstall could
// finish while a slow refresh waited for the server, and the refresh would
// then write back what the uninstall had removed; or a setup would save the
// state it loaded before a refresh saved its own, taking back what the
// refresh recorded (the highest update manifest among it). What-if runs,
// status and launch change nothing and take no lock.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "kit/env.h"

namespace kit {

/// The lock file, in the kit directory; mode 0600, owned by root. It exists
/// while a command holds the lock (a killed command may leave it behind,
/// which does no harm: the lock itself goes with the process).
inline constexpr std::string_view kLockFile = "lock";

/// How often a waiting command tries the lock again.
inline constexpr Duration kLockPoll{250};

/// How long a command typed by hand waits for the lock. A holder may
/// legitimately run for the 12 minutes of the network deadline of setup and
/// refresh plus its file work; the service unit stops a daily run after 15
/// minutes. So 15 minutes outlasts every holder that is still doing its job.
inline constexpr Duration kTypedLockWait = std::chrono::minutes(15);

/// How long the daily refresh waits for the lock before it gives up until
/// the next day: with its own 12-minute network deadline it stays inside
/// the 15 minutes that the service unit allows a run.
inline constexpr Duration kDailyLockWait = std::chrono::minutes(2);

/// A held kit lock. When the object goes it removes the lock file and
/// releases the lock; a command that waits on the removed file notices that
/// the path no longer names it and tries the file that is there now.
class KitLock {
 public:
  KitLock() = default;  ///< holds nothing
  KitLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  KitLock(KitLock&& other) noexcept;
  KitLock& operator=(KitLock&& other) noexcept;
  ~KitLock();
  KitLock(const KitLock&) = delete;
  KitLock& operator=(const KitLock&) = delete;

  bool held() const { return fd_ >= 0; }
  /// Removes the lock file at once and goes on holding the lock until the
  /// object goes: uninstall's step before it removes the kit directory.
  void removeFile();

 private:
  void release();
  int fd_ = -1;
  std::string path_;
};

/// How a command asks for the lock.
struct LockRequest {
  std::string_view command;  ///< the command word, recorded for the waiters to show
  Duration limit{};          ///< how long to wait for a holder
  /// When the kit directory is removed while waiting (an uninstall ended),
  /// make it again and take the lock there; otherwise give up with Gone.
  bool recreateDir = false;
  /// Called once, when the lock is first found taken, with the holder
  /// ("refresh, process 4321"; empty when unknown).
  std::function<void(const std::string& holder)> onWait;
};

/// Why the lock was not taken.
struct LockError {
  enum class Kind {
    TimedOut,  ///< another command held it for the whole wait
    Gone,      ///< the kit directory was removed while waiting
    Failed,    ///< the lock file could not be opened
  };
  Kind kind = Kind::Failed;
  std::string holder;   ///< TimedOut: the holder, as for onWait
  std::string message;  ///< Failed: what went wrong
};

/// Takes the kit lock: opens (or creates) the lock file in the kit
/// directory, which must exist, and tries an exclusive lock on it every
/// kLockPoll (sleeping through Env::Sleep) until it has it or `limit` has
/// been slept. A file system without locks gives the lock file without the
/// exclusion, as the kit worked before it had a lock.
[[nodiscard]] std::expected<KitLock, LockError> lockKit(const Env& env, const LockRequest& request);

/// Takes the lock for a command typed by hand (setup, apply, uninstall, and
/// refresh at a terminal): waits `limit` (kTypedLockWait unless the command
/// was told otherwise: repair's --lock-wait), says on Stderr in one line
/// what it waits for, and on a wait that runs out prints why the command
/// stops. The other failures are left to the command.
[[nodiscard]] std::expected<KitLock, LockError> lockTyped(const Env& env, std::string_view command,
                                                          bool recreateDir, Duration limit = kTypedLockWait);

/// "refresh, process 4321" as a phrase: " (refresh, process 4321)", or
/// nothing when the holder is unknown.
std::string holderPhrase(const std::string& holder);

/// "15 minutes", "1 minute", "30 seconds".
std::string waitPhrase(Duration d);

}  // namespace kit
