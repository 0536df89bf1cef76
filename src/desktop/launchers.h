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

/// Writes the two launchers where they differ, in the directory that
/// launcherDir gives, for the launcher name of the state, the kit's own
/// program path and the browser; records them in the state and tells the
/// desktop when one was written. The first failure stops it and is returned.
[[nodiscard]] base::Status writeLaunchers(kit::Changes& ch, kit::State& s, const std::string& exe, const policy::Browser& b);
/// Removes the launchers recorded and those at every place the kit writes
/// them; forgets them in the state when all went. Gives the first failure.
[[nodiscard]] base::Status removeLaunchers(kit::Changes& ch, kit::State& s);

}  // namespace desktop
