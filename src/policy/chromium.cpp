/*
 * Builds the policy object of one Chromium-family browser and turns it into the text of its file.
 * Policies starts from an empty object and adds keys according to the browser's store and key and
 * to which configuration values are non-empty; a feature without its value is left out rather than
 * written empty. The bookmark list is a function of its own because the Firefox document uses it
 * too.
 */
#include "policy/chromium.h"

#include <string>
#include <string_view>
#include <utility>

#include "allow/allow.h"
#include "base/jsontext.h"

namespace policy {

using nlohmann::json;

namespace {

using base::ObjectWith;

json bookmark(std::string_view name, const std::string& url) {
  json b = ObjectWith("name", name);
  b["url"] = url;
  return b;
}

}  // namespace

nlohmann::json bookmarks(const config::Config& c) {
  json list = json::array();
  list.push_back(ObjectWith("toplevel_name", c.ClientName));
  list.push_back(bookmark("Webmail", c.Webmail));
  list.push_back(bookmark("Client portal", c.Portal));
  if (!c.Vault.empty()) list.push_back(bookmark("Password vault", c.Vault));
  return list;
}

nlohmann::json Policies(const config::Config& c, const Browser& b) {
  // Tested by store, so chrome, chromium and brave, which share the "chrome" store, take the same
  // branch below.
  const bool edge = b.Store == "edge";
  const bool vault = !c.Vault.empty();
  json p = json::object();

  json forcelist = json::array();
  if (vault) forcelist.push_back(allow::ForcelistEntry(allow::Bitwarden(), b.Store));
  forcelist.push_back(allow::ForcelistEntry(allow::UBlockOriginLite(), b.Store));
  p["ExtensionInstallForcelist"] = std::move(forcelist);

  if (vault) {
    // The vault address reaches the password manager through the managed
    // storage the browser keeps for each extension.
    json extensions = json::object();
    // The id must be the one for this browser's store, since managed storage is kept per extension
    // id. The result nests as 3rdparty, extensions, id, environment, base.
    extensions[allow::Bitwarden().ID(b.Store)] = ObjectWith("environment", ObjectWith("base", c.Vault));
    p["3rdparty"] = ObjectWith("extensions", std::move(extensions));
  }
  if (!c.DoH.empty()) {
    p["DnsOverHttpsMode"] = "secure";
    p["DnsOverHttpsTemplates"] = c.DoH;
  }
  p["HttpsOnlyMode"] = "force_enabled";
  if (edge) {
    p["SmartScreenEnabled"] = true;
    p["SmartScreenPuaEnabled"] = true;
    p["PreventSmartScreenPromptOverride"] = true;
    p["PreventSmartScreenPromptOverrideForFiles"] = true;
  } else {
    p["SafeBrowsingProtectionLevel"] = 2;
  }
  if (vault) p["PasswordManagerEnabled"] = false;
  p[edge ? "ManagedFavorites" : "ManagedBookmarks"] = bookmarks(c);
  // Tested by key here, because the store "chrome" would also match chromium and brave.
  if (b.Key == "chrome" && !c.ChromeEnrollmentToken.empty())
    p["CloudManagementEnrollmentToken"] = c.ChromeEnrollmentToken;
  return p;
}

std::string Document(const config::Config& c, const Browser& b) { return Document(Policies(c, b)); }

std::string Document(const json& policies) { return base::IndentedJSON(policies); }

}  // namespace policy
