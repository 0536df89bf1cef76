/*
 * Keeps the two menu entries matching the shortcut name, executable and browser, and removes them
 * again. Writing records each path in the State, and removal starts from those records. With
 * whatIf set, both only print what would happen and leave the launcher files alone.
 */
#include "linuxkit/launchers.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "linuxkit/files.h"

namespace linuxkit {
namespace {

// The suffix only feeds the what-if line: "Acme" shows as "Acme Work". DesktopEntry gets the mode
// instead, so a new suffix here leaves the written file as it was.
struct Launcher {
  std::string_view mode;
  std::string_view path;
  std::string_view suffix;  ///< appended to the launcher name in the menu
};

// The two launchers, work first.
constexpr Launcher kLaunchers[] = {
    {"work", kWorkLauncher, " Work"},
    {"private", kPrivateLauncher, " Private+"},
};

void desktopChanged(const Env& env) {
  if (env.Sys) env.Sys->DesktopDatabaseChanged(env.p(kApplicationsDir));
}

}  // namespace

base::Status writeLaunchers(const Env& env, State& s, const std::string& exe, bool whatIf, logx::Logger& log,
                            const Browser& b) {
  bool wrote = false;
  for (const Launcher& l : kLaunchers) {
    const std::string path(l.path);
    const std::string text = DesktopEntry(l.mode, s.ShortcutName, exe, env.Version, b);
    // A missing or unreadable file counts as different and is written anew.
    if (auto old = readFile(env.p(path)); old && *old == text) {
      if (whatIf) env.Stdout(fmt::format("OK      {}   # unchanged\n", path));
      s.addLauncher(path);
      continue;
    }
    if (whatIf) {
      env.Stdout(fmt::format("SET     {}   # launcher {}\n", path, base::Quote(s.ShortcutName + std::string(l.suffix))));
      continue;
    }
    if (auto made = env.ensureDir(kApplicationsDir); !made) return base::Fail(made.error());
    if (auto r = writeFileAtomic(env.p(path), text, 0644); !r) return r;
    s.addLauncher(path);
    log.Infof("launchers: wrote {}", path);
    wrote = true;
  }
  if (wrote) desktopChanged(env);
  return base::Ok();
}

base::Status removeLaunchers(const Env& env, State& s, bool whatIf, logx::Logger& log) {
  // Recorded paths come first, then the built-in ones, so a launcher missing from the state is
  // still found.
  std::vector<std::string> candidates = s.Launchers;
  for (const Launcher& l : kLaunchers) addUnique(candidates, std::string(l.path));
  base::Status first = base::Ok();
  bool removed = false;
  for (const std::string& path : candidates) {
    const std::string under = env.p(path);
    if (!whatIf) removeTemporary(under);
    struct stat st {};
    // lstat looks at a link itself, so a dangling one is still removed.
    if (::lstat(under.c_str(), &st) != 0) continue;
    if (whatIf) {
      env.Stdout(fmt::format("REMOVE  {}\n", path));
      continue;
    }
    if (std::remove(under.c_str()) != 0) {
      const base::Error err{SysError("remove", under, errno)};
      log.Errorf("launchers: cannot remove {}: {}", path, err.message);
      // Later candidates are still tried; only the first error is returned, and s.Launchers then
      // stays whole for another run.
      if (first) first = base::Fail(err);
      continue;
    }
    log.Infof("launchers: removed {}", path);
    removed = true;
  }
  if (removed) desktopChanged(env);
  if (whatIf) return base::Ok();
  if (!first) return first;
  s.Launchers.clear();
  return base::Ok();
}

}  // namespace linuxkit
