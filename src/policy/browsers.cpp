/*
 * Holds the fixed table of supported browsers and answers lookups on it. The Chromium-family rows
 * and the Firefox row are function-local statics, built on first use and then handed out by
 * reference. AllBrowsers joins copies of both into a third table, which ByKey and Keys walk. A
 * pointer from ByKey therefore leads into that joined table, not to the row that Browsers or
 * Firefox returns, so compare rows by Key and not by address.
 */
#include "policy/browsers.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace policy {

// The store decides, not the key: a row with another Key but this Store would also get Firefox's
// file name.
bool Browser::IsFirefox() const { return Store == allow::kFirefoxStore; }

std::string Browser::PolicyFileName() const {
  return std::string(IsFirefox() ? kFirefoxPolicyFileName : kPolicyFileName);
}

// PolicyDir carries no trailing slash, so chrome gives
// "/etc/opt/chrome/policies/managed/orvanthe-browser.json".
std::string Browser::PolicyPath() const { return PolicyDir + "/" + PolicyFileName(); }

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

// Debian's firefox-esr and Mozilla's or a distribution's firefox, from a
// package or an unpacked archive. The Ubuntu snap (/snap/bin/firefox) and
// the Flatpak are builds that verify knows; the launchers start the
// programs listed here.
const Browser& Firefox() {
  static const Browser firefox{"firefox",
                               "Firefox",
                               "/etc/firefox/policies",
                               {"/usr/bin/firefox", "/usr/bin/firefox-esr", "/usr/lib/firefox/firefox",
                                "/usr/lib/firefox-esr/firefox-esr", "/usr/lib64/firefox/firefox", "/opt/firefox/firefox"},
                               std::string(allow::kFirefoxStore)};
  return firefox;
}

const std::vector<Browser>& AllBrowsers() {
  // The lambda runs once, on the first call; appending Firefox last gives it the lowest rank
  // wherever the order decides.
  static const std::vector<Browser> all = [] {
    std::vector<Browser> out = Browsers();
    out.push_back(Firefox());
    return out;
  }();
  return all;
}

const Browser* ByKey(std::string_view key) {
  // Folding applies to the argument alone, so keys in the table must stay lower case: " Edge "
  // finds "edge", while a row keyed "Edge" could not be found.
  const std::string k = base::ToLowerASCII(base::TrimSpace(key));
  for (const Browser& b : AllBrowsers()) {
    if (b.Key == k) return &b;
  }
  return nullptr;
}

std::vector<std::string> Keys() {
  std::vector<std::string> keys;
  for (const Browser& b : AllBrowsers()) keys.push_back(b.Key);
  return keys;
}

}  // namespace policy
