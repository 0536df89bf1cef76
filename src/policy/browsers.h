// The table of the four supported Chromium-family browsers: where each reads
// its managed policies, its programs and its extension store.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "allow/allow.h"

namespace policy {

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

}  // namespace policy
