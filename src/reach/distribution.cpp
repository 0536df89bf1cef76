#include "reach/distribution.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/fs.h"

namespace reach {

namespace {

// More links than this on one path: a loop, or someone's games.
constexpr int kMaxLinks = 40;

// The elements of a slash-separated path, in order, before those already
// pending.
void pushFront(std::deque<std::string>& pending, std::string_view path) {
  std::deque<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) parts.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  pending.insert(pending.begin(), parts.begin(), parts.end());
}

std::string joinedPath(const std::string& dir, std::string_view name) {
  return base::fs::CleanPath(dir + "/" + std::string(name));
}

// Why an entry that is no link may not be trusted; empty words when it
// may. The file at the end must be readable by everyone, each directory
// below / open to everyone.
Distrust untrusted(const std::string& path, const base::fs::EntryInfo& st, bool last) {
  if (st.uid != 0) return {fmt::format("{} is owned by user {}, not root", path, st.uid), true};
  if ((st.mode & 022) != 0)
    return {fmt::format("{} is writable by group or others (mode {:04o})", path, st.mode), true};
  if (last && (st.mode & 04) == 0)
    return {fmt::format("{} is not readable by everyone (mode {:04o})", path, st.mode)};
  if (!last && st.kind != base::fs::EntryKind::Directory) return {fmt::format("{} is not a directory", path)};
  if (!last && path != "/" && (st.mode & 01) == 0)
    return {fmt::format("{} is not open to everyone (mode {:04o})", path, st.mode)};
  return {};
}

std::unexpected<Distrust> refused(std::string words) { return std::unexpected(Distrust{std::move(words)}); }

std::expected<std::string, std::string> linkText(const std::string& at, const std::string& shown) {
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
  if (n < 0 || static_cast<std::size_t>(n) >= target.size())
    return std::unexpected(base::fs::SysError("readlink", shown, n < 0 ? errno : ENAMETOOLONG));
  target.resize(static_cast<std::size_t>(n));
  return target;
}

}  // namespace

std::expected<std::string, Distrust> trustedFile(const kit::Env& env, const std::string& path) {
  std::deque<std::string> pending;
  pushFront(pending, path);
  std::string at = "/";
  const base::fs::Lookup top = base::fs::lstat(env.underRoot(at));
  if (!top) return refused(base::fs::SysError("stat", at, top.error()));
  if (Distrust why = untrusted(at, *top, false); !why.words.empty()) return std::unexpected(why);
  int links = 0;
  while (!pending.empty()) {
    const std::string next = joinedPath(at, pending.front());
    pending.pop_front();
    const base::fs::Lookup found = base::fs::lstat(env.underRoot(next));
    if (!found) {
      if (found.error() == ENOENT || found.error() == ENOTDIR) return refused(fmt::format("{} does not exist", next));
      return refused(base::fs::SysError("stat", next, found.error()));
    }
    if (found->kind == base::fs::EntryKind::Link) {
      // A link at the end is the reader's to refuse.
      if (pending.empty()) return next;
      if (++links > kMaxLinks) return refused(fmt::format("{} leads through too many links", path));
      const auto target = linkText(env.underRoot(next), next);
      if (!target) return refused(target.error());
      // The link lies in a directory only root may change: its text is
      // root's word.
      pushFront(pending, *target);
      if (target->starts_with('/')) at = "/";
      continue;
    }
    if (Distrust why = untrusted(next, *found, pending.empty()); !why.words.empty()) return std::unexpected(why);
    at = next;
  }
  return at;
}

}  // namespace reach
