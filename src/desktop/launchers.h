// The "Work" and "Private+" launchers in the applications menu.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "desktop/launcher_dir.h"
#include "kit/changes.h"
#include "kit/state.h"
#include "policy/browsers.h"

namespace desktop {

/// The launchers of an ordinary machine (launcher_dir.h says where they go).
inline constexpr std::string_view kWorkLauncher = "/usr/share/applications/orvanthe-browser-work.desktop";
inline constexpr std::string_view kPrivateLauncher =
    "/usr/share/applications/orvanthe-browser-private.desktop";

/// What the launchers carry: the client's name in the menu, the program
/// they run, the kit version they name and the browser they open.
struct LauncherText {
  std::string name;
  std::string exe;
  std::string version;
  policy::Browser browser;
};

/// The name the launchers carry as the state records it: LauncherName, or
/// in a record of an earlier release the client's ShortcutName.
std::string recordedLauncherName(const kit::State& s);

/// Writes the two launchers where they differ, in the directory that
/// launcherDir gives; records them in the state
/// and tells the desktop when one was written. The first failure stops it
/// and is returned.
[[nodiscard]] base::Status writeLaunchers(kit::Changes& ch, kit::State& s, const LauncherText& l);
/// Removes the launchers recorded and those at every place the kit writes
/// them; forgets them in
/// the state when all went. Gives the first failure.
[[nodiscard]] base::Status removeLaunchers(kit::Changes& ch, kit::State& s);

}  // namespace desktop
