#include "policy/browsers.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace policy {

std::string Browser::PolicyPath() const { return PolicyDir + "/" + std::string(kPolicyFileName); }

const std::vector<Browser>& Browsers() {
  static const std::vector<Browser> table = {
      {"chrome",
       "Google Chrome",
       "/etc/opt/chrome/policies/managed",
       {"/usr/bin/google-chrome", "/usr/bin/google-chrome-stable", "/opt/google/chrome/google-chrome"},
       "chrome"},
      {"chromium",
       "Chromium",
       "/etc/chromium/policies/managed",
       {"/usr/bin/chromium", "/usr/bin/chromium-browser", "/usr/lib/chromium/chromium",
        "/usr/lib/chromium-browser/chromium-browser"},
       "chrome"},
      {"edge",
       "Microsoft Edge",
       "/etc/opt/edge/policies/managed",
       {"/usr/bin/microsoft-edge", "/usr/bin/microsoft-edge-stable", "/opt/microsoft/msedge/msedge"},
       "edge"},
      {"brave",
       "Brave",
       "/etc/brave/policies/managed",
       {"/usr/bin/brave-browser", "/usr/bin/brave-browser-stable", "/opt/brave.com/brave/brave-browser",
        "/usr/bin/brave"},
       "chrome"},
  };
  return table;
}

std::optional<Browser> ByKey(std::string_view key) {
  const std::string k = base::ToLowerASCII(base::TrimSpace(key));
  for (const Browser& b : Browsers()) {
    if (b.Key == k) return b;
  }
  return std::nullopt;
}

std::vector<std::string> Keys() {
  std::vector<std::string> keys;
  for (const Browser& b : Browsers()) keys.push_back(b.Key);
  return keys;
}

}  // namespace policy
