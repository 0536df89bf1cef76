// The "Work" and "Private+" launchers in the applications menu.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "linuxkit/browsers.h"
#include "linuxkit/env.h"
#include "linuxkit/changes.h"
#include "linuxkit/state.h"

namespace linuxkit {

inline constexpr std::string_view kApplicationsDir = "/usr/share/applications";
inline constexpr std::string_view kWorkLauncher = "/usr/share/applications/orvanthe-browser-work.desktop";
inline constexpr std::string_view kPrivateLauncher =
    "/usr/share/applications/orvanthe-browser-private.desktop";

/// Writes the two launchers where they differ, for the launcher name of the
/// state, the kit's own program path and the browser; records them in the
/// state and tells the desktop when one was written. The first failure
/// stops it and is returned.
[[nodiscard]] base::Status writeLaunchers(Changes& ch, State& s, const std::string& exe, const Browser& b);
/// Removes the launchers recorded and the two standard ones; forgets them in
/// the state when all went. Gives the first failure.
[[nodiscard]] base::Status removeLaunchers(Changes& ch, State& s);

}  // namespace linuxkit
