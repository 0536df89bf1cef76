// The detection of the supported browsers and the launcher browser.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/env.h"
#include "policy/browsers.h"

namespace kit {
struct State;
}

namespace reach {

/// The first of the browser's programs that exists.
std::optional<std::string> findExe(const kit::Env& env, const policy::Browser& b);

/// The installed browsers, in the order of AllBrowsers.
std::vector<policy::Browser> installedBrowsers(const kit::Env& env);

/// The browser the launchers open and its program: the one the state names
/// while it is installed, else the first installed in the order of
/// AllBrowsers (Firefox only where none of the Chromium family is).
struct LauncherBrowser {
  policy::Browser browser;
  std::string exe;
};
std::optional<LauncherBrowser> launcherBrowser(const kit::Env& env, const kit::State& s);

/// Notes about sandboxed (snap, Flatpak) installations present under Root.
std::vector<std::string> sandboxNotes(const kit::Env& env);

}  // namespace reach
