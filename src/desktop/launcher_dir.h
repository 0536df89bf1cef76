// Where the launchers go. An ordinary machine takes them in the system's
// applications directory. On an atomic desktop (Fedora Silverblue and
// Kinoite, openSUSE Aeon) /usr is read-only, so they go to the one under
// /usr/local/share, which the desktops read as well: XDG_DATA_DIRS defaults
// to /usr/local/share:/usr/share. Once written, the launchers stay where
// the state records them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kit/env.h"
#include "kit/state.h"

namespace desktop {

/// The applications directory of an ordinary machine.
inline constexpr std::string_view kApplicationsDir = "/usr/share/applications";
/// The applications directory of a machine whose /usr is read-only.
inline constexpr std::string_view kLocalApplicationsDir = "/usr/local/share/applications";
/// The file that an ostree-booted system has: its /usr is read-only.
inline constexpr std::string_view kOstreeMarker = "/run/ostree-booted";

/// One of the two launchers.
struct LauncherKind {
  std::string_view mode;    ///< "work" or "private", as `launch` takes it
  std::string_view file;    ///< the file name in the applications directory
  std::string_view suffix;  ///< appended to the launcher name in the menu
};

/// The two launchers, work first.
inline constexpr LauncherKind kLauncherKinds[] = {
    {"work", "orvanthe-browser-work.desktop", " Work"},
    {"private", "orvanthe-browser-private.desktop", " Private+"},
};

/// The launcher's path in the applications directory.
std::string launcherPath(std::string_view dir, const LauncherKind& kind);

/// Whether the kit cannot write below /usr: the system is booted from
/// ostree, or the file system that holds /usr/share/applications (or, where
/// that is not there, its nearest directory above) is mounted read-only, so
/// that a writable file system mounted on the applications directory of a
/// read-only /usr still takes the launchers. Both are looked up under Root.
bool usrReadOnly(const kit::Env& env);

/// The applications directory of the launchers: the one that the state
/// records them in; for a state that records none, the one this machine
/// takes (kLocalApplicationsDir where /usr is read-only).
std::string launcherDir(const kit::Env& env, const kit::State& s);

/// Every path at which the kit writes a launcher, the ordinary ones first.
std::vector<std::string> launcherPlaces();

}  // namespace desktop
