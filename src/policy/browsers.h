// The supported browsers: the table of the four Chromium-family browsers
// (where each reads its managed policies, its programs and its extension
// store) and Firefox, which reads one policy file of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "allow/allow.h"

namespace policy {

inline constexpr std::string_view kPolicyFileName = "orvanthe-browser.json";
/// The one policy file Firefox reads from its policy directory.
inline constexpr std::string_view kFirefoxPolicyFileName = "policies.json";

struct Browser {
  std::string Key;
  std::string Title;
  std::string PolicyDir;
  std::vector<std::string> Exes;
  allow::Browser Store;

  /// Firefox: its own document in one file, add-ons from Mozilla's site.
  bool IsFirefox() const;
  /// The kit's file in PolicyDir: "orvanthe-browser.json", for Firefox
  /// "policies.json".
  std::string PolicyFileName() const;
  /// PolicyDir + "/" + PolicyFileName().
  std::string PolicyPath() const;
};

/// The browser table of the Chromium family in its fixed order: chrome,
/// chromium, edge, brave.
const std::vector<Browser>& Browsers();

/// Firefox: key "firefox", policy file /etc/firefox/policies/policies.json.
const Browser& Firefox();

/// Every supported browser: the Chromium family's table, then Firefox. The
/// order in which the launcher browser is picked when the one chosen is not
/// installed, so that Firefox opens only where none of the four is there.
const std::vector<Browser>& AllBrowsers();

/// Looks a browser (Firefox included) up by key, forgiving surrounding white
/// space and case: its row of the table, or null.
const Browser* ByKey(std::string_view key);

/// "chrome", "chromium", "edge", "brave", "firefox".
std::vector<std::string> Keys();

}  // namespace policy
