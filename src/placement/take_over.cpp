#include "placement/take_over.h"

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "kit/changes.h"
#include "kit/env.h"
#include "kit/state.h"
#include "kit/taken_over.h"
#include "reach/reach.h"

namespace placement {
using kit::Changes;
using kit::FileChange;
using kit::keptCopyOf;
using kit::State;

namespace {

// The largest such file the kit reads, keeps or puts back.
std::size_t sizeLimit(const std::string& path) {
  return path == reach::kChromeEnrollmentFile ? reach::kMaxEnrollmentFileSize : reach::kMaxPolicyFileSize;
}

// The folder of the kept originals, root's alone: made with mode 0700, or
// put to it.
void prepareKeptDir(const kit::Env& env) {
  const std::string dir = env.underRoot(kit::takenOverDir());
  ::mkdir(dir.c_str(), 0700);
  if (const base::fs::Lookup e = base::fs::lstat(dir); e && e->kind == base::fs::EntryKind::Directory)
    ::chmod(dir.c_str(), 0700);
}

// The kept copy as a write: mode 0600, in its folder of mode 0700.
FileChange keptCopyChange(const std::string& path, const std::string& bytes) {
  const std::string kept = keptCopyOf(path);
  return FileChange{
      .path = kept,
      .content = bytes,
      .mode = 0600,
      .report = {.comment = fmt::format("the original of {} (root only), put back by uninstall", path),
                 .unchanged = fmt::format("the original of {}, already kept", path),
                 .wrote = fmt::format("policies: took over {}: the original is kept in {}", path, kept),
                 .cannotWrite = fmt::format("policies: cannot keep {} in {}, so it is left as it is", path, kept)},
  };
}

}  // namespace

bool keepOriginal(Changes& ch, State& s, const std::string& path) {
  const kit::Env& env = ch.env();
  const auto original = base::fs::readUntrusted(env.underRoot(path), sizeLimit(path));
  if (!original) {
    ch.log().Warnf("policies: {} {}, so the kit does not take it over and leaves it as it is", path,
                   original.error().words());
    return false;
  }
  const std::string kept = keptCopyOf(path);
  const auto earlier = base::fs::readUntrusted(env.underRoot(kept), sizeLimit(path));
  if (earlier ? *earlier != *original : earlier.error().why != base::fs::Skip::Missing) {
    ch.log().Warnf("policies: the kit already keeps an earlier original of {} in {}, which it does not write over, "
                   "so it leaves {} as it is; move that copy away to take this file over",
                   path, kept, path);
    return false;
  }
  const base::fs::Lookup found = base::fs::lstat(env.underRoot(path));
  if (!ch.whatIf()) prepareKeptDir(env);
  if (!ch.setFile(keptCopyChange(path, *original))) return false;
  s.TakenOver[path] = {kept, found ? (found->mode & 0777) : 0644};
  return true;
}

namespace {

// What became of one original at uninstall.
enum class Back {
  Done,    ///< put back (or, in what-if, would be), its copy deleted
  Failed,  ///< the write failed, which the line said and Changes keeps
  NoCopy,  ///< the kept copy cannot be read: the kit's file goes as usual
};

// Puts the original of one path back and deletes its copy.
Back putBack(Changes& ch, State& s, const std::string& path, const kit::TakenOverFile& taken) {
  const std::string kept = keptCopyOf(path);
  const auto original = base::fs::readUntrusted(ch.env().underRoot(kept), sizeLimit(path));
  if (!original) {
    ch.log().Warnf("policies: the original of {} that the kit took over cannot be put back: {} {}", path, kept,
                   original.error().words());
    return Back::NoCopy;
  }
  const FileChange back{
      .path = path,
      .content = *original,
      .mode = taken.mode & 0777,
      .report = {.comment = fmt::format("the original that another tool wrote, kept in {}", kept),
                 .wrote = fmt::format("policies: put back {} as another tool wrote it (kept in {})", path, kept),
                 .cannotWrite = fmt::format("policies: cannot put back {} (kept in {})", path, kept)},
  };
  if (!ch.setFile(back)) return Back::Failed;
  ch.deleteKitFile(kept, "policies");
  if (ch.saves()) {
    s.TakenOver.erase(path);
    s.forgetShared(path);
  }
  return Back::Done;
}

}  // namespace

std::vector<std::string> putBackOriginals(Changes& ch, State& s,
                                          const std::function<bool(const std::string&)>& theKits) {
  std::vector<std::string> dealt;
  const std::map<std::string, kit::TakenOverFile> taken = s.TakenOver;
  for (const auto& [path, file] : taken) {
    if (base::fs::lexists(ch.env().underRoot(path)) && theKits(path)) {
      if (putBack(ch, s, path, file) != Back::NoCopy) dealt.push_back(path);
      continue;
    }
    ch.log().Warnf("policies: {} no longer holds what the kit wrote there, so it stays as it is; the original "
                   "that the kit took over stays kept in {}",
                   path, keptCopyOf(path));
    dealt.push_back(path);
    // Whatever is at the path now, the state no longer claims it.
    if (ch.saves()) s.forgetShared(path);
  }
  return dealt;
}

}  // namespace placement
