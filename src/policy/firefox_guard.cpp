/*
 * Decides which parts of another Firefox document stay out of the kit's, and reports which
 * settings of a document undo the client's protections. The first half, guardedPolicy and
 * guardedMember, works from names and asks the kit's own policies which protections are on. The
 * second half, firefoxWeakenings, works from values and asks the configuration instead, collecting
 * findings from three helpers into one list that it sorts at the end. Both read foreign JSON
 * through member, which yields null for a wrong shape, so a malformed document is passed over
 * rather than raising an error.
 */
#include "policy/firefox_guard.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "policy/firefox.h"

namespace policy {

using nlohmann::json;

namespace {

// What of the protections the kit's document turns on: HTTPS-only mode,
// the malicious-site protection and the content blocker always, DNS over
// HTTPS with the client's address, the password manager with a vault.
enum class Protection { Always, DNS, Passwords };

// Goes by the presence of the key, not its value: FirefoxPolicies writes DNSOverHTTPS only with a
// DNS address and PasswordManagerEnabled only with a vault. If it ever wrote either key
// unconditionally, the matching guards would apply to all configurations.
bool turnedOn(Protection p, const json& ours) {
  switch (p) {
    case Protection::DNS: return ours.contains("DNSOverHTTPS");
    case Protection::Passwords: return ours.contains("PasswordManagerEnabled");
    case Protection::Always: break;
  }
  return true;
}

struct Guard {
  std::string_view name;  // a policy's name, or the start of preferences' names
  Protection protection;
};

// The policies that govern the protections themselves. A proxy sees and
// routes all traffic and resolves names past DNS over HTTPS: it is never
// carried.
constexpr Guard kGuardedPolicies[] = {
    {"HttpsOnlyMode", Protection::Always},
    {"Proxy", Protection::Always},
    {"DNSOverHTTPS", Protection::DNS},
    {"PasswordManagerEnabled", Protection::Passwords},
    {"OfferToSaveLogins", Protection::Passwords},
    {"OfferToSaveLoginsDefault", Protection::Passwords},
};

// The preferences behind them, by the start of their names.
constexpr Guard kGuardedPrefixes[] = {
    {"dom.security.https_only_mode", Protection::Always},
    {"browser.safebrowsing.", Protection::Always},
    {"network.proxy.", Protection::Always},
    {"network.trr.", Protection::DNS},
    {"doh-rollout.", Protection::DNS},
    {"signon.", Protection::Passwords},
};

// Both ids count even without a vault, so a foreign entry for the password manager is left out in
// that case too.
bool isKitAddon(std::string_view id) { return id == kContentBlockerAddon || id == kPasswordManagerAddon; }

// Whether the list (a JSON array of ids) names one of the kit's add-ons.
bool namesKitAddon(const json& list) {
  if (!list.is_array()) return false;
  // The type test must come first, because get_ref throws on an element that is not a string.
  return std::any_of(list.begin(), list.end(),
                     [](const json& id) { return id.is_string() && isKitAddon(id.get_ref<const std::string&>()); });
}

// Null stands both for a missing key and for a value that is no object. The pointer leads into
// `object` and holds only while that lives unchanged.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A preference's value: {"Value": v, ...}, or v itself as older documents
// give it.
const json& prefValue(const json& pref) {
  // An object without "Value" comes back whole. It then equals no boolean or number, so {"Status":
  // "locked"} for dom.security.https_only_mode counts as not true.
  const json* v = member(pref, "Value");
  return v ? *v : pref;
}

// What a preference the document sets does to the protections; empty when
// it keeps them.
std::string prefWeakening(std::string_view name, const json& v, const config::Config& c) {
  // The comparisons are by JSON type and value. Here anything except true is reported, the number
  // 1 included, while the safe-browsing test below reports nothing but an explicit false.
  if (name == "dom.security.https_only_mode" && v != true) return "leaves HTTPS-only mode off";
  if (name.starts_with("browser.safebrowsing.") && name.ends_with(".enabled") && v == false)
    return "turns the malicious-site protection off";
  if (name == "network.proxy.type" && (v == 1 || v == 2 || v == 4)) return "sends all traffic through a proxy";
  // With a DNS address configured, 3 is the one mode accepted: a value of 2 is reported, as is the
  // string "3".
  if (!c.DoH.empty() && name == "network.trr.mode" && v != 3) return "turns strict DNS over HTTPS off";
  if (!c.DoH.empty() && (name == "network.trr.uri" || name == "network.trr.custom_uri") && v != c.DoH)
    return "sends DNS queries to another server";
  if (!c.Vault.empty() && name == "signon.rememberSignons" && v == true)
    return "turns Firefox's own password manager on beside the vault";
  return "";
}

void prefWeakenings(const json& prefs, const config::Config& c, std::vector<Weakening>& out) {
  if (!prefs.is_object()) return;
  for (const auto& [name, pref] : prefs.items()) {
    std::string words = prefWeakening(name, prefValue(pref), c);
    if (!words.empty()) out.push_back({"Preferences/" + name, std::move(words)});
  }
}

// The installation mode Firefox takes for an add-on: its own entry's, else
// that of the entry "*".
const json* installationMode(const json& settings, std::string_view id) {
  // The add-on's own entry replaces "*" as a whole. If it has no installation_mode, the result is
  // null even when "*" says "blocked".
  const json* entry = member(settings, id);
  if (!entry) entry = member(settings, "*");
  return entry ? member(*entry, "installation_mode") : nullptr;
}

void addonWeakenings(const json& policies, const config::Config& c, std::vector<Weakening>& out) {
  std::vector<std::string_view> ids{kContentBlockerAddon};
  // Without a vault the kit does not install the password manager, so blocking or removing it is
  // no finding.
  if (!c.Vault.empty()) ids.push_back(kPasswordManagerAddon);
  const json* settings = member(policies, "ExtensionSettings");
  const json* extensions = member(policies, "Extensions");
  const json* uninstall = extensions ? member(*extensions, "Uninstall") : nullptr;
  for (std::string_view id : ids) {
    const std::string what = id == kContentBlockerAddon ? "the content blocker" : "the password manager";
    const json* mode = settings ? installationMode(*settings, id) : nullptr;
    if (mode && *mode == "blocked") {
      out.push_back({"ExtensionSettings/" + std::string(member(*settings, id) ? id : "*"), "blocks " + what});
    }
    if (uninstall && uninstall->is_array() &&
        std::any_of(uninstall->begin(), uninstall->end(), [&](const json& u) { return u == id; })) {
      out.push_back({"Extensions", "removes " + what});
    }
  }
}

bool proxySet(const json& proxy) {
  // Mode settles it alone when present: {"Mode": "none", "HTTPProxy": "h:1"} counts as no proxy,
  // and "system" counts as one. Without Mode, the mere presence of an address key is enough.
  if (const json* mode = member(proxy, "Mode")) return *mode != "none";
  for (std::string_view key : {"HTTPProxy", "SSLProxy", "SOCKSProxy", "AutoConfigURL"})
    if (member(proxy, key)) return true;
  return false;
}

void policyWeakenings(const json& policies, const config::Config& c, std::vector<Weakening>& out) {
  // A missing policy is no finding; a present one passes with either of these two values, so
  // "allowed" is reported.
  if (const json* https = member(policies, "HttpsOnlyMode"); https && *https != "force_enabled" && *https != "enabled")
    out.push_back({"HttpsOnlyMode", "leaves HTTPS-only mode off"});
  // The three tests are independent, so one policy can yield up to three findings of the same
  // name. Members that are absent yield none.
  if (const json* doh = member(policies, "DNSOverHTTPS"); doh && !c.DoH.empty()) {
    const json* enabled = member(*doh, "Enabled");
    const json* url = member(*doh, "ProviderURL");
    const json* fallback = member(*doh, "Fallback");
    if (enabled && *enabled == false) out.push_back({"DNSOverHTTPS", "turns DNS over HTTPS off"});
    if (url && *url != c.DoH) out.push_back({"DNSOverHTTPS", "sends DNS queries to another server"});
    if (fallback && *fallback == true)
      out.push_back({"DNSOverHTTPS", "lets Firefox fall back to the system's resolver"});
  }
  if (const json* proxy = member(policies, "Proxy"); proxy && proxySet(*proxy))
    out.push_back({"Proxy", "sends all traffic through a proxy"});
  if (!c.Vault.empty()) {
    for (std::string_view name : {"PasswordManagerEnabled", "OfferToSaveLogins"}) {
      if (const json* on = member(policies, name); on && *on == true)
        out.push_back({std::string(name), "turns Firefox's own password manager on beside the vault"});
    }
  }
}

}  // namespace

// A name in the table settles the answer at once: without DNSOverHTTPS in `ours`, the other
// document's DNSOverHTTPS may be carried. The value matters only for Extensions, which is left out
// whole if its Uninstall names a kit add-on.
bool guardedPolicy(std::string_view name, const json& value, const json& ours) {
  for (const Guard& g : kGuardedPolicies) {
    if (g.name == name) return turnedOn(g.protection, ours);
  }
  const json* uninstall = name == "Extensions" ? member(value, "Uninstall") : nullptr;
  return uninstall && namesKitAddon(*uninstall);
}

bool guardedMember(std::string_view path, std::string_view name, const json& ours) {
  if (path == "Preferences") {
    // Matches by the start of the name, so "network.trr.uri" falls under "network.trr." as long as
    // `ours` sets DNSOverHTTPS.
    return std::any_of(std::begin(kGuardedPrefixes), std::end(kGuardedPrefixes), [&](const Guard& g) {
      return name.starts_with(g.name) && turnedOn(g.protection, ours);
    });
  }
  return (path == "ExtensionSettings" || path == "3rdparty/Extensions") && isKitAddon(name);
}

std::vector<Weakening> firefoxWeakenings(const json& policies, const config::Config& c) {
  std::vector<Weakening> out;
  if (!policies.is_object()) return out;
  policyWeakenings(policies, c, out);
  addonWeakenings(policies, c, out);
  if (const json* prefs = member(policies, "Preferences")) prefWeakenings(*prefs, c, out);
  // The sort must be stable: findings that share a name keep the order in which they were added,
  // which keeps the output the same from run to run.
  std::stable_sort(out.begin(), out.end(), [](const Weakening& a, const Weakening& b) { return a.name < b.name; });
  return out;
}

}  // namespace policy
