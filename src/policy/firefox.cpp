#include "policy/firefox.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/jsontext.h"
#include "policy/chromium.h"

namespace policy {

using nlohmann::json;

namespace {

// An add-on the kit force-installs into Firefox: its id and its short name
// on Mozilla's add-on site, from which the latest release is installed. The
// content blocker is the full uBlock Origin, as its Lite build is not on
// Mozilla's site.
struct Addon {
  std::string_view id;
  std::string_view shortName;
};

constexpr Addon kUBlockOrigin{"uBlock0@raymondhill.net", "ublock-origin"};
constexpr Addon kBitwarden{"{446900e4-71c2-419f-a6a7-df9c091e268b}", "bitwarden-password-manager"};

json forceInstalled(const Addon& a) {
  json o = base::ObjectWith("installation_mode", "force_installed");
  o["install_url"] = "https://addons.mozilla.org/firefox/downloads/latest/" + std::string(a.shortName) + "/latest.xpi";
  return o;
}

// Firefox has no policy for its malicious-site protection: these
// preferences turn it on and lock it.
constexpr std::string_view kSafeBrowsingPrefs[] = {
    "browser.safebrowsing.malware.enabled",
    "browser.safebrowsing.phishing.enabled",
    "browser.safebrowsing.downloads.enabled",
};

// The policies whose members each stand for one add-on or preference, so
// that another document's members can go beside ours; the path leads to
// the object that holds them.
const std::vector<std::vector<std::string>>& keyedPolicies() {
  static const std::vector<std::vector<std::string>> paths = {
      {"3rdparty", "Extensions"},
      {"ExtensionSettings"},
      {"Preferences"},
  };
  return paths;
}

std::string joined(const std::vector<std::string>& path) {
  std::string out;
  for (const std::string& part : path) out += (out.empty() ? "" : "/") + part;
  return out;
}

// Adds to `to` the members of `from` that `to` lacks, naming each in
// `carried` as "<prefix>/<member>".
void addMissing(json& to, const json& from, const std::string& prefix, std::vector<std::string>& carried) {
  for (const auto& [key, value] : from.items()) {
    if (to.contains(key)) continue;
    to[key] = value;
    carried.push_back(prefix + "/" + key);
  }
}

}  // namespace

nlohmann::json FirefoxPolicies(const config::Config& c) {
  const bool vault = !c.Vault.empty();
  json p = json::object();

  json addons = json::object();
  addons[std::string(kUBlockOrigin.id)] = forceInstalled(kUBlockOrigin);
  if (vault) addons[std::string(kBitwarden.id)] = forceInstalled(kBitwarden);
  p["ExtensionSettings"] = std::move(addons);

  if (vault) {
    // The vault address reaches the password manager through the managed
    // storage Firefox keeps for each add-on.
    json extensions = json::object();
    extensions[std::string(kBitwarden.id)] = base::ObjectWith("environment", base::ObjectWith("base", c.Vault));
    p["3rdparty"] = base::ObjectWith("Extensions", std::move(extensions));
    p["PasswordManagerEnabled"] = false;
  }
  p["HttpsOnlyMode"] = "force_enabled";
  if (!c.DoH.empty()) {
    // No fallback to the system's resolver: the "secure" mode of the
    // Chromium documents.
    json doh = base::ObjectWith("Enabled", true);
    doh["ProviderURL"] = c.DoH;
    doh["Locked"] = true;
    doh["Fallback"] = false;
    p["DNSOverHTTPS"] = std::move(doh);
  }
  p["ManagedBookmarks"] = bookmarks(c);

  json prefs = json::object();
  for (std::string_view name : kSafeBrowsingPrefs) {
    json locked = base::ObjectWith("Value", true);
    locked["Status"] = "locked";
    prefs[std::string(name)] = std::move(locked);
  }
  p["Preferences"] = std::move(prefs);
  return p;
}

std::string FirefoxDocumentWith(nlohmann::json& policies) {
  json doc = json::object();
  json& lent = doc["policies"];
  lent = std::move(policies);
  std::string text = base::IndentedJSON(doc);
  policies = std::move(lent);
  return text;
}

std::string FirefoxDocumentWith(nlohmann::json&& policies) { return FirefoxDocumentWith(policies); }

std::string FirefoxDocument(const config::Config& c) { return FirefoxDocumentWith(FirefoxPolicies(c)); }

CarriedPolicies carryOver(const nlohmann::json& ours, const nlohmann::json& other) {
  CarriedPolicies out{ours, {}};
  if (!other.is_object()) return out;
  const auto theirs = other.find("policies");
  if (theirs == other.end() || !theirs->is_object()) return out;

  for (const auto& [name, value] : theirs->items()) {
    if (!out.policies.contains(name)) {
      out.policies[name] = value;
      out.carried.push_back(name);
    }
  }
  for (const std::vector<std::string>& path : keyedPolicies()) {
    json::json_pointer at;
    for (const std::string& part : path) at /= part;
    if (!theirs->contains(at) || !out.policies.contains(at)) continue;
    const json& from = theirs->at(at);
    json& to = out.policies.at(at);
    // A policy carried whole above is theirs already.
    if (!from.is_object() || !to.is_object() || from == to) continue;
    addMissing(to, from, joined(path), out.carried);
  }
  std::sort(out.carried.begin(), out.carried.end());
  return out;
}

}  // namespace policy
