#include "kit/changes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <istream>
#include <ostream>
#include <utility>
#include <vector>

// dtl includes <iostream> for printers the kit never calls, and <iostream>
// sets up the eight standard streams with their locale when the program
// starts: a fifth of the page faults of a launcher click, for every command.
// Marking it as read and declaring the four streams dtl names, as
// <iostream> declares them, keeps that set-up out; the kit writes through
// file descriptors and never uses those streams.
#define _GLIBCXX_IOSTREAM 1
namespace std {
extern istream cin;
extern ostream cout;
extern ostream cerr;
extern ostream clog;
}  // namespace std
#include <dtl/dtl.hpp>
#include <fmt/format.h>

#include "base/fs.h"

namespace kit {
namespace {

// The action words, each filling eight columns.
constexpr std::string_view kWords[] = {"SET     ", "OK      ", "REMOVE  ", "RMDIR   ", "ENABLE  ", "DISABLE "};

constexpr std::string_view kIndent = "        ";

// The most setFile reads of a file it may replace: far more than any file
// the kit writes.
constexpr std::size_t kMaxCompared = 4 * 1024 * 1024;

std::string parentOf(std::string_view systemPath) { return base::fs::CleanPath(std::string(systemPath) + "/.."); }

// The lines of a text, each with its line feed; a last line without one
// stays without, so that it differs from the same words ended by one.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.emplace_back(text.substr(pos, end - pos));
    pos = end;
  }
  return lines;
}

// One side of a hunk header: "start,count", the count left out when it is
// 1; an empty side names the line before it, as diff does.
std::string hunkRange(long long start, long long count) {
  if (count == 0) return fmt::format("{},0", start > 0 ? start - 1 : 0);
  if (count == 1) return fmt::format("{}", start);
  return fmt::format("{},{}", start, count);
}

}  // namespace

std::string unifiedDiff(std::string_view path, std::string_view before, std::string_view after) {
  using Lines = std::vector<std::string>;
  using LineDiff = dtl::Diff<std::string, Lines>;
  LineDiff diff(splitLines(before), splitLines(after));
  diff.compose();
  diff.composeUnifiedHunks();
  const auto hunks = diff.getUniHunks();
  if (hunks.empty()) return {};

  std::string out = fmt::format("--- {}\n+++ {}\n", path, path);
  const auto put = [&out](const auto& elems) {
    for (const auto& [text, info] : elems) {
      out += info.type == dtl::SES_ADD ? '+' : info.type == dtl::SES_DELETE ? '-' : ' ';
      out += text;
      if (!text.ends_with('\n')) out += "\n\\ No newline at end of file\n";
    }
  };
  for (const auto& h : hunks) {
    out += fmt::format("@@ -{} +{} @@\n", hunkRange(h.a, h.b), hunkRange(h.c, h.d));
    put(h.common[0]);
    put(h.change);
    put(h.common[1]);
  }
  return out;
}

std::string indentLines(std::string_view text, std::string_view indent) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t nl = text.find('\n', pos);
    out += indent;
    out += text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    out += '\n';
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

Changes::Changes(const Env& env, bool whatIf, logx::Logger& log, bool diff, bool detailed)
    : env_(env), whatIf_(whatIf), diff_(whatIf && diff), compareAll_(whatIf && (diff || detailed)), log_(log) {}

namespace {

logx::Logger commandLogger(const Env& env, bool whatIf) {
  logx::Logger log = env.logger();
  if (whatIf) log.Path.clear();
  return log;
}

}  // namespace

Changes::Changes(const Env& env, bool whatIf, bool diff, bool detailed)
    : env_(env),
      whatIf_(whatIf),
      diff_(whatIf && diff),
      compareAll_(whatIf && (diff || detailed)),
      ownLog_(commandLogger(env, whatIf)),
      log_(*ownLog_) {}

std::string Changes::summary() const {
  if (!uncompared_.empty())
    return fmt::format("{} to change, {} unchanged, {} not compared", changed_, unchanged_, uncompared_.size());
  if (changed_ == 0) return "nothing to change";
  return fmt::format("{} to change, {} unchanged", changed_, unchanged_);
}

Unread whyUnread(const Env& env, const std::string& fullPath) {
  // Readable, and yet the read failed: a directory, an I/O error.
  if (::access(fullPath.c_str(), R_OK) == 0) return Unread::Failed;
  const int err = errno;
  // Nothing there, or a link that leads nowhere: a write would put the file.
  if (err == ENOENT || err == ENOTDIR) return Unread::Absent;
  if ((err == EACCES || err == EPERM) && !(env.IsRoot && env.IsRoot())) return Unread::RootOnly;
  return Unread::Failed;
}

void Changes::line(Action a, std::string_view what, std::string_view comment) {
  std::string text = std::string(kWords[static_cast<int>(a)]) + std::string(what);
  if (!comment.empty()) text += fmt::format("   # {}", comment);
  env_.Stdout(text + "\n");
}

// A document follows its SET line whole, or, with diffs, as the diff from
// the file it replaces; a new file is shown whole either way.
void Changes::reportSet(const FileChange& f, const std::optional<std::string>& old) {
  line(Action::Set, f.path, f.report.comment);
  if (!f.report.showContent) return;
  env_.Stdout(diff_ && old ? unifiedDiff(f.path, *old, f.content) : indentLines(f.content, kIndent));
}

base::Error Changes::keep(base::Error e) {
  errors_.push_back(e);
  return e;
}

namespace {

// What stands where setFile puts a file.
struct Found {
  std::optional<std::string> text;  ///< a regular file, read
  std::optional<unsigned> mode;     ///< its permission bits, when it was read
  /// There, but not readable (or not a file a write could replace): what-if
  /// cannot tell whether it would change.
  std::optional<base::Error> unread;
  /// Why nothing was read, in the words that follow the file's name; empty
  /// when it was read or nothing is there.
  std::string skipped;
};

// What-if reads even a file that is always written: it counts as a change
// only when its bytes would differ. What stands there is read only when it
// is a regular file of a sensible size, never through a link: whatever else
// it is (a named pipe that would block, a link to a file only root may
// read, a sparse giant) differs from the content and is replaced.
Found lookAt(const std::string& full, bool read) {
  Found found;
  if (!read) return found;
  auto text = base::fs::readUntrusted(full, kMaxCompared);
  if (!text) {
    const base::fs::Skip why = text.error().why;
    if (why == base::fs::Skip::Unreadable || why == base::fs::Skip::Directory)
      found.unread = base::Error{text.error().words()};
    if (why != base::fs::Skip::Missing) found.skipped = text.error().words();
    return found;
  }
  found.text = std::move(*text);
  struct stat st {};
  if (::lstat(full.c_str(), &st) == 0) found.mode = static_cast<unsigned>(st.st_mode) & 07777U;
  return found;
}

// The mode of a file that holds the content but should have another, in
// words: "mode 0644, the kit's 0755". Empty when the mode is right or does
// not matter.
std::string wrongMode(const FileChange& f, const Found& found) {
  if (!f.keepMode || !found.mode || *found.mode == f.mode) return {};
  return fmt::format("mode {:04o}, the kit's {:04o}", *found.mode, f.mode);
}

// What was wrong with a file that was written again, in words.
std::string whyWritten(const FileChange& f, const Found& found) {
  if (found.text && *found.text == f.content && found.mode)
    return fmt::format("its mode was {:04o}, not {:04o}", *found.mode, f.mode);
  if (found.text) return "it differed from what the kit wrote";
  if (!found.skipped.empty()) return "what was there " + found.skipped;
  return "it was missing";
}

}  // namespace

base::Result<FileOutcome> Changes::setFile(const FileChange& f) {
  const std::string full = env_.underRoot(f.path);
  const Found found = lookAt(full, f.compare != Compare::Never || whatIf_);
  const std::string mode = wrongMode(f, found);
  const bool same = found.text && *found.text == f.content && mode.empty();
  if (whatIf_ && f.report.quiet) return same ? FileOutcome::Unchanged : FileOutcome::WouldWrite;
  if (whatIf_) return reportWhatIf(f, found.text, found.unread, same, mode);
  if (same) {
    if (!f.report.quiet) ++unchanged_;
    return FileOutcome::Unchanged;
  }
  base::Status written = base::Ok();
  if (auto made = env_.ensureDir(parentOf(f.path)); !made) {
    written = base::Fail(made.error());
  } else {
    if (f.dirsMade) f.dirsMade(*made);
    written = base::fs::writeFileAtomic(full, f.content, f.mode, f.tempDir.empty() ? "" : env_.underRoot(f.tempDir));
  }
  if (!written) {
    if (!f.report.cannotWrite.empty()) log_.Errorf("{}: {}", f.report.cannotWrite, written.error().message);
    return base::Fail(keep(written.error()));
  }
  if (!f.report.wrote.empty()) {
    if (sayWhy_) {
      log_.Infof("{} ({})", f.report.wrote, whyWritten(f, found));
    } else {
      log_.Infof("{}", f.report.wrote);
    }
  }
  if (!f.report.quiet) ++changed_;
  return FileOutcome::Written;
}

// The what-if line of one file: OK, SET, or SET with why it was not
// compared; `mode` is what is wrong with its mode (wrongMode).
FileOutcome Changes::reportWhatIf(const FileChange& f, const std::optional<std::string>& old,
                                  const std::optional<base::Error>& unread, bool same, const std::string& mode) {
  const std::string full = env_.underRoot(f.path);
  if (unread) {
    // A file that is there but cannot be read: whether it would change is
    // not known, and the line says why.
    if (const Unread why = whyUnread(env_, full); why != Unread::Absent) {
      uncompared_.push_back({f.path, why});
      FileChange shown = f;
      const std::string reason =
          "not compared: " + (why == Unread::RootOnly ? std::string("readable by root only") : unread->message);
      shown.report.comment = f.report.comment.empty() ? reason : f.report.comment + "; " + reason;
      reportSet(shown, std::nullopt);
      return FileOutcome::WouldWrite;
    }
  }
  ++(same ? unchanged_ : changed_);
  if (same && (f.compare == Compare::Content || compareAll_)) {
    line(Action::Ok, f.path, f.report.unchanged);
    return FileOutcome::Unchanged;
  }
  if (mode.empty()) {
    reportSet(f, old);
  } else {
    FileChange shown = f;
    shown.report.comment = f.report.comment.empty() ? mode : f.report.comment + "; " + mode;
    reportSet(shown, old);
  }
  return FileOutcome::WouldWrite;
}

base::Result<RemoveOutcome> Changes::removeFile(const FileRemoval& r) {
  const std::string full = env_.underRoot(r.path);
  if (!whatIf_) base::fs::removeTemporary(full, r.tempDir.empty() ? "" : env_.underRoot(r.tempDir));
  if (!(r.throughLink ? base::fs::exists(full) : base::fs::lexists(full))) return RemoveOutcome::Absent;
  if (whatIf_) {
    line(Action::Remove, r.path, r.reason);
    ++changed_;
    return RemoveOutcome::WouldRemove;
  }
  if (std::remove(full.c_str()) != 0) {
    const base::Error err{base::fs::SysError("remove", full, errno)};
    log_.Errorf("{}: cannot remove {}: {}", r.area, r.path, err.message);
    return base::Fail(keep(err));
  }
  if (r.reason.empty()) {
    log_.Infof("{}: removed {}", r.area, r.path);
  } else {
    log_.Infof("{}: removed {} ({})", r.area, r.path, r.reason);
  }
  ++changed_;
  return RemoveOutcome::Removed;
}

void Changes::removeDirIfEmpty(const std::string& dir) {
  if (whatIf_) {
    line(Action::Rmdir, dir, "only if empty");
    return;
  }
  // Only an empty directory goes; anything else stays without a word.
  ::rmdir(env_.underRoot(dir).c_str());
}

void Changes::deleteKitFile(const std::string& path, std::string_view area) {
  if (whatIf_) {
    const bool present = base::fs::lexists(env_.underRoot(path));
    if (compareAll_ && !present) {
      line(Action::Ok, path, "not present");
    } else {
      line(Action::Remove, compareAll_ ? path : path + " (if present)");
    }
    if (present) ++changed_;
    return;
  }
  if (::unlink(env_.underRoot(path).c_str()) == 0) log_.Infof("{}: deleted {}", area, path);
}

void Changes::sweepTemporaries(const std::string& path) {
  if (!whatIf_) base::fs::removeTemporary(env_.underRoot(path));
}

void Changes::removeKitDir(const std::function<void()>& beforeDir) {
  const std::string log = fmt::format("{}/{}", kStateDir, kLogFile);
  if (whatIf_) {
    const bool present = base::fs::exists(env_.stateDir());
    if (compareAll_ && !present) {
      line(Action::Ok, kStateDir, "not present");
    } else {
      line(Action::Remove, fmt::format("{} and {}", log, kStateDir));
    }
    if (present) ++changed_;
    return;
  }
  ::unlink(env_.underRoot(log).c_str());
  ::unlink(env_.underRoot(log + ".1").c_str());
  if (beforeDir) beforeDir();
  ::rmdir(env_.stateDir().c_str());
}

bool Changes::hasSystemd() {
  if (!systemd_) systemd_ = env_.Sys && env_.Sys->HasSystemd();
  return *systemd_;
}

base::Status Changes::enableTimer(std::string_view unit, const std::string& enabled, bool counted) {
  if (whatIf_) {
    line(Action::Enable, unit, "systemctl daemon-reload; systemctl enable --now");
    if (counted) ++changed_;
    return base::Ok();
  }
  if (auto r = env_.Sys->DaemonReload(); !r) return base::Fail(keep(r.error()));
  if (auto r = env_.Sys->EnableTimer(std::string(unit)); !r) return base::Fail(keep(r.error()));
  log_.Infof("{}", enabled);
  if (counted) ++changed_;
  return base::Ok();
}

void Changes::timerInPlace(std::string_view unit) {
  if (whatIf_) line(Action::Ok, unit, "enabled and active");
  ++unchanged_;
}

base::Status Changes::disableTimer(std::string_view unit) {
  if (whatIf_) {
    line(Action::Disable, unit, "systemctl disable --now");
    return base::Ok();
  }
  if (!hasSystemd()) return base::Ok();
  return env_.Sys->DisableTimer(std::string(unit));
}

base::Status Changes::reloadUnits() {
  if (whatIf_ || !hasSystemd()) return base::Ok();
  return env_.Sys->DaemonReload();
}

base::Status Changes::firstErrorSince(std::size_t mark) const {
  if (mark < errors_.size()) return base::Fail(errors_[mark]);
  return base::Ok();
}

}  // namespace kit
