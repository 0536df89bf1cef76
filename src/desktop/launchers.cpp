#include "desktop/launchers.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "desktop/desktop_entry.h"
#include "desktop/launcher_dir.h"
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

void desktopChanged(const Env& env, std::string_view dir) {
  if (env.Sys) env.Sys->DesktopDatabaseChanged(env.underRoot(dir));
}

// The applications directory that a removed file leaves changed: a
// launcher's own, or for a recorded file of another name the directory of
// the state's launchers.
std::string changedDir(const std::string& removed, const std::string& launchersDir) {
  const std::vector<std::string> places = launcherPlaces();
  if (std::find(places.begin(), places.end(), removed) == places.end()) return launchersDir;
  return removed.substr(0, removed.rfind('/'));
}

}  // namespace

std::string recordedLauncherName(const State& s) { return s.LauncherName.empty() ? s.ShortcutName : s.LauncherName; }

base::Status writeLaunchers(Changes& ch, State& s, const LauncherText& text) {
  const std::string dir = launcherDir(ch.env(), s);
  bool wrote = false;
  for (const LauncherKind& l : kLauncherKinds) {
    const std::string path = launcherPath(dir, l);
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
  if (wrote) desktopChanged(ch.env(), dir);
  return base::Ok();
}

base::Status removeLaunchers(Changes& ch, State& s) {
  const std::string dir = launcherDir(ch.env(), s);
  std::vector<std::string> candidates = s.Launchers;
  for (const std::string& place : launcherPlaces()) addUnique(candidates, place);
  const std::size_t mark = ch.mark();
  std::vector<std::string> changed;
  for (const std::string& path : candidates) {
    const auto done = ch.removeFile({.path = path, .area = "launchers"});
    if (done && *done == RemoveOutcome::Removed) addUnique(changed, changedDir(path, dir));
  }
  for (const std::string& d : changed) desktopChanged(ch.env(), d);
  if (ch.doneSince(mark)) s.Launchers.clear();
  return ch.firstErrorSince(mark);
}

}  // namespace desktop
