#include "desktop/launchers.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "desktop/desktop_entry.h"
#include "kit/changes.h"
#include "kit/env.h"
#include "kit/state.h"
#include "policy/browsers.h"

namespace desktop {
using kit::addUnique;
using kit::Changes;
using kit::Env;
using kit::FileOutcome;
using kit::inPlace;
using kit::RemoveOutcome;
using kit::State;

namespace {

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
  if (env.Sys) env.Sys->DesktopDatabaseChanged(env.underRoot(kApplicationsDir));
}

}  // namespace

std::string recordedLauncherName(const State& s) { return s.LauncherName.empty() ? s.ShortcutName : s.LauncherName; }

base::Status writeLaunchers(Changes& ch, State& s, const LauncherText& text) {
  bool wrote = false;
  for (const Launcher& l : kLaunchers) {
    const std::string path(l.path);
    const auto done = ch.setFile({
        .path = path,
        .content = DesktopEntry(l.mode, text.name, text.exe, text.version, text.browser),
        .report = {.comment = "launcher " + base::Quote(text.name + std::string(l.suffix)),
                   .wrote = "launchers: wrote " + path},
    });
    if (!done) return base::Fail(done.error());
    if (inPlace(*done)) s.addLauncher(path);
    wrote = wrote || *done == FileOutcome::Written;
  }
  if (wrote) desktopChanged(ch.env());
  return base::Ok();
}

base::Status removeLaunchers(Changes& ch, State& s) {
  std::vector<std::string> candidates = s.Launchers;
  for (const Launcher& l : kLaunchers) addUnique(candidates, std::string(l.path));
  const std::size_t mark = ch.mark();
  bool removed = false;
  for (const std::string& path : candidates) {
    const auto done = ch.removeFile({.path = path, .area = "launchers"});
    removed = removed || (done && *done == RemoveOutcome::Removed);
  }
  if (removed) desktopChanged(ch.env());
  if (ch.doneSince(mark)) s.Launchers.clear();
  return ch.firstErrorSince(mark);
}

}  // namespace desktop
