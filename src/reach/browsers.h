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

// The environment record and the state record are the kit's; the browser
// table is the policy folder's.
using kit::Env;
using kit::State;
using policy::AllBrowsers;
using policy::Browser;
using policy::Browsers;
using policy::Firefox;
using policy::ByKey;
using policy::Keys;
using policy::kPolicyFileName;

/// The first of the browser's programs that exists.
std::optional<std::string> findExe(const Env& env, const Browser& b);

/// The installed browsers, in the order of AllBrowsers.
std::vector<Browser> installedBrowsers(const Env& env);

/// The browser the launchers open and its program: the one the state names
/// while it is installed, else the first installed in the order of
/// AllBrowsers (Firefox only where none of the Chromium family is).
struct LauncherBrowser {
  Browser browser;
  std::string exe;
};
std::optional<LauncherBrowser> launcherBrowser(const Env& env, const State& s);

/// Notes about sandboxed (snap, Flatpak) installations present under Root.
std::vector<std::string> sandboxNotes(const Env& env);

}  // namespace reach
