#include "policy/firefox.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/jsontext.h"
#include "policy/chromium.h"
#include "policy/firefox_guard.h"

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

constexpr Addon kUBlockOrigin{kContentBlockerAddon, "ublock-origin"};
constexpr Addon kBitwarden{kPasswordManagerAddon, "bitwarden-password-manager"};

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

json::json_pointer pointerTo(const std::vector<std::string>& path) {
  json::json_pointer at;
  for (const std::string& part : path) at /= part;
  return at;
}

// Removes from `policies` the members of the keyed policy at `path` that
// stay the client's alone (`ours`: the kit's policies), naming each in
// `left` as "<path>/<member>".
void dropGuarded(json& policies, const std::vector<std::string>& path, const json& ours,
                 std::vector<std::string>& left) {
  const json::json_pointer at = pointerTo(path);
  if (!policies.contains(at) || !policies.at(at).is_object()) return;
  json& members = policies.at(at);
  const std::string prefix = joined(path);
  bool dropped = false;
  for (auto it = members.begin(); it != members.end();) {
    if (guardedMember(prefix, it.key(), ours)) {
      left.push_back(prefix + "/" + it.key());
      it = members.erase(it);
      dropped = true;
    } else {
      ++it;
    }
  }
  // A policy that held nothing else is not carried as an empty shell.
  json shell = json::object();
  for (auto part = path.rbegin(); part + 1 != path.rend(); ++part) shell = base::ObjectWith(*part, std::move(shell));
  if (dropped && policies.at(path.front()) == shell) policies.erase(path.front());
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
  CarriedPolicies out{ours, {}, {}};
  if (!other.is_object()) return out;
  const auto found = other.find("policies");
  if (found == other.end() || !found->is_object()) return out;
  // What of theirs may come over at all: nothing that governs the
  // client's protections.
  json theirs = json::object();
  for (const auto& [name, value] : found->items()) {
    if (guardedPolicy(name, value, ours)) {
      out.leftOut.push_back(name);
    } else {
      theirs[name] = value;
    }
  }
  for (const std::vector<std::string>& path : keyedPolicies()) dropGuarded(theirs, path, ours, out.leftOut);

  for (const auto& [name, value] : theirs.items()) {
    if (!out.policies.contains(name)) {
      out.policies[name] = value;
      out.carried.push_back(name);
    }
  }
  for (const std::vector<std::string>& path : keyedPolicies()) {
    const json::json_pointer at = pointerTo(path);
    if (!theirs.contains(at) || !out.policies.contains(at)) continue;
    const json& from = theirs.at(at);
    json& to = out.policies.at(at);
    // A policy carried whole above is theirs already.
    if (!from.is_object() || !to.is_object() || from == to) continue;
    addMissing(to, from, joined(path), out.carried);
  }
  std::sort(out.carried.begin(), out.carried.end());
  std::sort(out.leftOut.begin(), out.leftOut.end());
  return out;
}

}  // namespace policy
