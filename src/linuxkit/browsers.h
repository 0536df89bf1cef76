// The four supported browsers, their detection and the launcher browser.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "allow/allow.h"
#include "linuxkit/env.h"

namespace linuxkit {

struct State;

inline constexpr std::string_view kPolicyFileName = "orvanthe-browser.json";

struct Browser {
  std::string Key;
  std::string Title;
  std::string PolicyDir;
  std::vector<std::string> Exes;
  allow::Browser Store;

  /// PolicyDir + "/orvanthe-browser.json".
  std::string PolicyPath() const;
};

/// The browser table in its fixed order: chrome, chromium, edge, brave.
const std::vector<Browser>& Browsers();

/// Looks a browser up by key, forgiving surrounding white space and case.
std::optional<Browser> ByKey(std::string_view key);

/// "chrome", "chromium", "edge", "brave".
std::vector<std::string> Keys();

/// The first of the browser's programs that exists.
std::optional<std::string> findExe(const Env& env, const Browser& b);

/// The installed browsers, in table order.
std::vector<Browser> installedBrowsers(const Env& env);

/// The browser the launchers open and its program.
struct LauncherBrowser {
  Browser browser;
  std::string exe;
};
std::optional<LauncherBrowser> launcherBrowser(const Env& env, const State& s);

/// Notes about sandboxed (snap, Flatpak) installations present under Root.
std::vector<std::string> sandboxNotes(const Env& env);

}  // namespace linuxkit
