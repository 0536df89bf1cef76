// What of Firefox's policies stays the client's alone: the policies and
// preferences that govern the protections the kit's Firefox document turns
// on (HTTPS-only mode, DNS over HTTPS, the malicious-site protection, the
// password manager, the kit's two add-ons), and which settings of a
// document switch them off.
//
// A distribution's policies.json is carried over into the kit's document
// (carryOver); whoever wrote it, nothing of it may reach what the kit's
// document controls for the configuration. Left out of what is carried:
//   - HttpsOnlyMode, and Proxy (a proxy sees and routes all traffic, and
//     resolves names past DNS over HTTPS);
//   - with the client's DNS-over-HTTPS address, DNSOverHTTPS; with a
//     vault, PasswordManagerEnabled, OfferToSaveLogins and
//     OfferToSaveLoginsDefault;
//   - Extensions when its Uninstall names one of the kit's add-ons;
//   - the ExtensionSettings and 3rdparty Extensions entries of the kit's
//     two add-ons (an entry "*" stays: an add-on's own entry, which the
//     kit's document has, overrides it);
//   - the Preferences dom.security.https_only_mode*, browser.safebrowsing.*
//     and network.proxy.*; with the DNS-over-HTTPS address network.trr.*
//     and doh-rollout.*; with a vault signon.*.
// Everything else (DisableTelemetry, DisableFirefoxStudies, bookmarks,
// search engines, certificates, ...) is carried as before.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"

namespace policy {

/// Whether another document's policy `name` (with its value) is left out of
/// what is carried over into the kit's document, whose policies are `ours`.
bool guardedPolicy(std::string_view name, const nlohmann::json& value, const nlohmann::json& ours);

/// Whether a member of a policy whose members each stand for one add-on or
/// preference is left out; `path` is the policy's path as carryOver names
/// it ("ExtensionSettings", "Preferences", "3rdparty/Extensions").
bool guardedMember(std::string_view path, std::string_view member, const nlohmann::json& ours);

/// One setting of a document that switches one of the client's protections
/// off.
struct Weakening {
  std::string name;   ///< the policy, or "<policy>/<member>"
  std::string words;  ///< what it does, in plain words: "turns HTTPS-only mode off"
};

/// The settings of a document's "policies" object that switch off what the
/// kit's document turns on for the configuration, whoever wrote them: HTTPS-
/// only mode left to the user or off, DNS over HTTPS off, elsewhere or with
/// a fallback, a proxy, the malicious-site protection off, Firefox's own
/// password manager on beside the vault, the kit's add-ons blocked or
/// removed. In the order of the policies' names.
std::vector<Weakening> firefoxWeakenings(const nlohmann::json& policies, const config::Config& c);

}  // namespace policy
