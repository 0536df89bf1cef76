// What-if in one place. A command that changes the machine makes one
// Changes object and does every change to files and to the daily timer
// through it: with what-if off it makes the change and logs it, with what-if
// on it changes nothing and prints the line that announces the change
// instead. No other code looks at the what-if switch for a file or a timer,
// and the padded action words of the what-if lines live only here.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "kit/env.h"
#include "logx/logger.h"

namespace kit {

/// Whether setFile compares the new content with the file's.
enum class Compare {
  /// Unchanged content is reported as such (OK) and not written.
  Content,
  /// Unchanged content is not written, but a plain what-if says SET
  /// without looking: setup's report names its kit files so, whether or
  /// not they would change. A what-if that compares everything (--diff,
  /// --detailed-exitcode) reads it OK when it would not change.
  WhenWriting,
  /// Always written, and SET in a plain what-if: the setup code. A what-if
  /// that compares everything reads it OK when it would not change.
  Never,
};

/// How setFile reports one file.
struct FileReport {
  std::string comment{};                ///< after the path on the SET line; empty: none
  std::string unchanged = "unchanged";  ///< after the path on the OK line
  bool showContent = false;             ///< the new content follows the SET line, indented
  std::string wrote{};                  ///< the INFO line after a write; empty: none
  /// The ERROR line of a failed write, followed by ": " and the error;
  /// empty: the caller words the failure.
  std::string cannotWrite{};
  /// No what-if line and not counted: a record that the command keeps for
  /// itself (refresh's state and configuration) and does not report.
  bool quiet = false;
};

/// One file as it should be.
struct FileChange {
  std::string path{};  ///< system path
  std::string content{};
  unsigned mode = 0644;
  /// Whether the mode is part of what the file should be: a file with the
  /// content and another mode is written again (the cron script, which
  /// run-parts skips when it is not executable).
  bool keepMode = false;
  /// The system directory that holds the temporary file of the write; empty:
  /// the file's own directory.
  std::string tempDir{};
  Compare compare = Compare::Content;
  FileReport report{};
  /// Receives the directories made for the file (system paths, outermost
  /// first) before the file is written, so that a directory made for a
  /// write that then fails is still known.
  std::function<void(const std::vector<std::string>&)> dirsMade{};
};

/// What setFile did.
enum class FileOutcome {
  Unchanged,   ///< the file already held the content; nothing written
  Written,     ///< the file was written
  WouldWrite,  ///< what-if: the file would be written
};

/// Whether the file holds the content afterwards: what the writers record.
inline bool inPlace(FileOutcome o) { return o != FileOutcome::WouldWrite; }

/// One file to remove.
struct FileRemoval {
  std::string path{};     ///< system path
  std::string area{};     ///< starts the log lines: "policies", "launchers", "timer"
  std::string reason{};   ///< shown after the path in the lines; empty: none
  std::string tempDir{};  ///< where the writes of the file put their temporary files
  /// Looked up following a link at its end, so that a link leading nowhere
  /// counts as absent and stays: how the policy files are looked for.
  bool throughLink = false;
};

/// What removeFile did.
enum class RemoveOutcome {
  Absent,       ///< nothing there; nothing said
  Removed,      ///< removed
  WouldRemove,  ///< what-if: it would be removed
};

/// Why a file could not be read.
enum class Unread {
  Absent,    ///< nothing is there (or a link that leads nowhere)
  RootOnly,  ///< it is there, and the caller, not root, may not read it
  Failed,    ///< it is there and could not be read for another reason
};
/// Why the file at the full path (already under Root) could not be read;
/// asked after a read failed.
Unread whyUnread(const Env& env, const std::string& fullPath);

/// What-if: a file that is there but could not be read, so its line cannot
/// say whether it would change.
struct Uncompared {
  std::string path;  ///< system path
  Unread why = Unread::Failed;
};

/// The changes of one command run.
class Changes {
 public:
  /// The logger is the command's own; with what-if its file is not written.
  /// With diff (what-if only), a file whose document the report shows and
  /// that would be replaced is followed by a unified diff from its present
  /// content instead of the whole new content. With diff or detailed
  /// (--detailed-exitcode) the what-if compares everything: a file that
  /// already holds its content is reported OK whichever way it is compared,
  /// and a timer already enabled reads OK, so that a run whose every line
  /// reads OK is one that would change nothing.
  Changes(const Env& env, bool whatIf, logx::Logger& log, bool diff = false, bool detailed = false);
  /// The same with a logger of its own, the command's: with what-if it
  /// writes no file, only standard output. A command makes its Changes
  /// first and logs through log(), so that what-if is decided here alone.
  Changes(const Env& env, bool whatIf, bool diff = false, bool detailed = false);
  Changes(const Changes&) = delete;
  Changes& operator=(const Changes&) = delete;

  const Env& env() const { return env_; }
  logx::Logger& log() { return log_; }
  /// For the commands' own bookkeeping (what the state records, whether a
  /// summary follows); file and timer operations decide through Changes.
  bool whatIf() const { return whatIf_; }
  /// Whether what the run records is saved: not in what-if, where the
  /// state is only compared with the one on disk.
  bool saves() const { return !whatIf_; }
  /// Whether this what-if compares everything (see the constructor).
  bool comparesAll() const { return compareAll_; }
  /// From now on (until turned off), each write logged with its report's
  /// `wrote` line says what was wrong with the file before: "(it was
  /// missing)", "(it differed from what the kit wrote)", "(its mode was
  /// 0644, not 0755)"; an enabled timer says why it was enabled. For the
  /// files the daily refresh puts back.
  void sayWhyWritten(bool on) { sayWhy_ = on; }
  bool saysWhyWritten() const { return sayWhy_; }

  /// Puts a file in place: written (its directory made, mode 0755, when
  /// missing) unless it already holds the content. A failure is logged as
  /// the report asks, kept, and returned.
  [[nodiscard]] base::Result<FileOutcome> setFile(const FileChange& f);

  /// Removes a file where one exists, after sweeping the temporary files of
  /// its earlier writes; logs "<area>: removed <path>[ (<reason>)]" or, on a
  /// failure, "<area>: cannot remove <path>: <error>". A failure is kept and
  /// returned.
  [[nodiscard]] base::Result<RemoveOutcome> removeFile(const FileRemoval& r);

  /// Removes a directory if it is empty; any failure passes silently.
  void removeDirIfEmpty(const std::string& dir);

  /// Deletes a file of the kit directory that may or may not be there, with
  /// the INFO line "<area>: deleted <path>" when it was; a plain what-if
  /// names it "(if present)", one that compares everything reads it OK when
  /// it is not there. Failures pass silently.
  void deleteKitFile(const std::string& path, std::string_view area);
  /// Removes the temporary files that cut-short writes of a file left;
  /// nothing in what-if.
  void sweepTemporaries(const std::string& path);
  /// The end of the kit directory: its two log files, then whatever
  /// beforeDir does (uninstall removes the lock file there), then the
  /// directory itself when it is empty; a what-if that compares everything
  /// reads it OK when the directory is not there. Failures pass silently.
  void removeKitDir(const std::function<void()>& beforeDir);

  /// Whether the machine runs systemd (Sys set and answering so); asked
  /// once per run.
  bool hasSystemd();
  /// Reloads the units and enables and starts the timer, logging `enabled`
  /// at INFO when both succeed; the first failure is kept and returned.
  /// Counted, it is one change like a file written: repair enables the
  /// timer only when it must, setup every time without counting it.
  [[nodiscard]] base::Status enableTimer(std::string_view unit, const std::string& enabled, bool counted = false);
  /// The timer is enabled and running and nothing asks for a reload: an
  /// unchanged item, which what-if names with an OK line.
  void timerInPlace(std::string_view unit);
  /// Disables and stops the timer where systemd runs. A failure is returned
  /// but not kept: the removal goes on without it.
  [[nodiscard]] base::Status disableTimer(std::string_view unit);
  /// Reloads the units after a removal where systemd runs; nothing in
  /// what-if. A failure is returned but not kept.
  [[nodiscard]] base::Status reloadUnits();

  /// A mark from which one writer takes its own first failure.
  std::size_t mark() const { return errors_.size(); }
  /// The first failure kept since the mark, or success.
  [[nodiscard]] base::Status firstErrorSince(std::size_t mark) const;
  /// The first failure of the whole run, or success.
  [[nodiscard]] base::Status firstError() const { return firstErrorSince(0); }
  /// True when the changes since the mark were made for real and none
  /// failed: the writers then forget the removed paths in the state.
  bool doneSince(std::size_t mark) const { return !whatIf_ && errors_.size() == mark; }

  /// Files written or removed (in what-if: that would be), and files that
  /// already held their content; what the summary line counts. In what-if
  /// a file counts as changed only when its bytes would differ, however its
  /// line reads; a file of the kit directory removed by name counts when
  /// it is there.
  int changed() const { return changed_; }
  int unchanged() const { return unchanged_; }
  /// What-if: the files that are there but could not be read (an ordinary
  /// user and the setup code), counted neither way. Their SET line says so.
  const std::vector<Uncompared>& uncompared() const { return uncompared_; }
  /// "N to change, M unchanged", or "nothing to change": the last line of
  /// a what-if run with diffs; ", K not compared" follows when files could
  /// not be read.
  std::string summary() const;

 private:
  enum class Action { Set, Ok, Remove, Rmdir, Enable, Disable };
  void line(Action a, std::string_view what, std::string_view comment = {});
  void reportSet(const FileChange& f, const std::optional<std::string>& old);
  FileOutcome reportWhatIf(const FileChange& f, const std::optional<std::string>& old,
                           const std::optional<base::Error>& unread, bool same, const std::string& mode);
  base::Error keep(base::Error e);

  const Env& env_;
  bool whatIf_;
  bool diff_;
  bool compareAll_;
  bool sayWhy_ = false;
  std::optional<logx::Logger> ownLog_;  ///< the command's logger, when made here
  logx::Logger& log_;
  std::optional<bool> systemd_;
  std::vector<base::Error> errors_;
  std::vector<Uncompared> uncompared_;
  int changed_ = 0;
  int unchanged_ = 0;
};

/// The text with every line put behind the indent, without the line feeds
/// at its end: how what-if reports show a document.
std::string indentLines(std::string_view text, std::string_view indent);

/// The unified diff (three lines of context) that turns `before` into
/// `after`, both headers naming the system path, so that `patch -p1` run in
/// the root directory applies it; a last line without a line feed is marked
/// as diff marks it. Empty when the texts are equal.
std::string unifiedDiff(std::string_view path, std::string_view before, std::string_view after);

}  // namespace kit
