// The kit state record, state.json: everything the kit wrote, so that
// uninstall and a switched-off client remove exactly that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "lifecycle/lifecycle.h"
#include "kit/env.h"
#include "kit/hints.h"

namespace kit {

/// The message of a state file that cannot be used.
inline constexpr std::string_view kDamagedState =
    "the saved kit state is damaged; run: sudo orvanthe-browser repair to rebuild it from the kit's files";
static_assert(kDamagedState.find(kRepairHint) != std::string_view::npos, "the repair hint, word for word");

struct State {
  std::int64_t V = 1;
  std::string Version;
  std::string Browser;  ///< key of the launcher browser; empty: not set up
  std::string ClientName;
  std::string ShortcutName;
  std::vector<std::string> PolicyFiles;
  std::vector<std::string> CreatedDirs;
  std::vector<std::string> Launchers;
  std::vector<std::string> Units;
  std::string Cron;
  lifecycle::State Lifecycle;
  std::string HighestManifest;
  /// The program that the launchers and the daily refresh run, as setup or
  /// repair last wrote them; empty in a record of an earlier release.
  std::string Program;
  /// The name the launchers carry as last written: refresh follows a new
  /// client name in ShortcutName, the launchers keep theirs until setup or
  /// repair writes them again. Empty in a record of an earlier release.
  std::string LauncherName;
  /// What the kit last wrote to each file whose name it shares with other
  /// tools (Firefox's policies.json, Chrome's enrolment file): the SHA-256
  /// of the bytes, by system path. Such a file that still holds those bytes
  /// is the kit's; one that holds others was written by someone else since.
  /// Empty in a record of an earlier release.
  std::map<std::string, std::string> SharedFiles;

  bool operator==(const State&) const = default;

  void addPolicyFile(const std::string& path);
  void addLauncher(const std::string& path);
  void addUnit(const std::string& path);
  void addCreatedDirs(const std::vector<std::string>& dirs);
  /// The created directories, longest path first (stable), so that a chain
  /// empties from the inside out.
  std::vector<std::string> createdDirsDeepestFirst() const;
  /// Remembers that the kit wrote (or found in place) these bytes in the
  /// shared file at the path; forgets the path when the digest cannot be
  /// made.
  void rememberShared(const std::string& path, std::string_view bytes);
  /// Forgets the path in PolicyFiles and SharedFiles: the kit's file there
  /// is gone, or the file there is no longer the kit's.
  void forgetShared(const std::string& path);
  /// Whether the bytes are what the kit last wrote to the shared file at
  /// the path.
  bool holdsLastWrite(const std::string& path, std::string_view bytes) const;
  /// Raises HighestManifest to v when v is a newer release version.
  void rememberManifest(const std::string& v);
};

/// The file contents for the record (members in field order, null for empty
/// lists, one final line feed).
std::string encode(State s);

/// Appends the text unless the list already holds it.
void addUnique(std::vector<std::string>& list, const std::string& s);

/// Reads state.json: a missing file is a fresh record; an unusable one gives
/// the damaged-state error (or the read error) with a fresh record.
struct LoadedState {
  State state;
  std::optional<base::Error> error;
  /// A file that is there but cannot be used as a record, which repair
  /// rebuilds: why, in words that follow its name ("is damaged", "is a
  /// named pipe (FIFO), not a regular file"). Empty otherwise.
  std::string damage{};
};

/// The largest state.json read: a record names a few dozen paths.
inline constexpr std::size_t kMaxStateFile = 1024 * 1024;
LoadedState loadState(const Env& env);

/// Writes state.json when its bytes change.
[[nodiscard]] base::Status saveState(const Env& env, const State& s);

}  // namespace kit
