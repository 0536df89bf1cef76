// The policy document Firefox reads: one policies.json holding
// {"policies": {...}}, built from the same configuration as the Chromium
// family's documents.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"

namespace policy {

/// The ids of the add-ons the kit force-installs into Firefox: the content
/// blocker, and with a vault the password manager.
inline constexpr std::string_view kContentBlockerAddon = "uBlock0@raymondhill.net";
inline constexpr std::string_view kPasswordManagerAddon = "{446900e4-71c2-419f-a6a7-df9c091e268b}";

/// Firefox's policies for the configuration, keyed by policy name (sorted
/// by bytes): the content blocker and, with a vault, the password manager
/// pointed at it; HTTPS-only; DNS over the client's address; the client's
/// bookmarks; the malicious-site protection locked on.
nlohmann::json FirefoxPolicies(const config::Config& c);

/// The text of policies.json for the configuration: {"policies": ...},
/// written like the other documents (keys sorted at every level, two-space
/// layout, <, > and & unescaped, one final line feed).
std::string FirefoxDocument(const config::Config& c);

/// The same text for policies already put together (FirefoxPolicies, or the
/// policies of carryOver). They are moved into the document while it is
/// laid out and given back unchanged, so that no copy of them is made.
std::string FirefoxDocumentWith(nlohmann::json& policies);
std::string FirefoxDocumentWith(nlohmann::json&& policies);

/// Our policies with another document's added, and what came from it.
struct CarriedPolicies {
  nlohmann::json policies;
  /// What the other document gave, in byte order: a policy's name, or
  /// "<policy>/<entry>" for an entry of ExtensionSettings or Preferences
  /// and "3rdparty/Extensions/<id>" for an extension's managed storage.
  std::vector<std::string> carried;
  /// What the other document sets that stays the client's alone and so was
  /// left out (see firefox_guard.h), named the same way, in byte order.
  std::vector<std::string> leftOut;
};

/// Carries the policies of another Firefox document over into ours (a
/// policies.json already parsed, such as the distribution's beside the
/// program, which Firefox no longer reads once ours exists): every policy it
/// sets that ours does not, and, inside the policies whose members stand for
/// one add-on or preference each (ExtensionSettings, Preferences and
/// 3rdparty's Extensions), every member ours does not set. Where both set
/// one, ours wins. Nothing that governs the client's protections comes over
/// (guardedPolicy, guardedMember), whether ours sets it or not: that is
/// named in leftOut. A document without a "policies" object carries nothing.
CarriedPolicies carryOver(const nlohmann::json& ours, const nlohmann::json& other);

}  // namespace policy
