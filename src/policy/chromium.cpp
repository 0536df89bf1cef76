#include "policy/chromium.h"

#include <string>
#include <utility>

#include "allow/allow.h"
#include "base/jsontext.h"

namespace policy {

using nlohmann::json;

nlohmann::json bookmarks(const config::Config& c) {
  json list = json::array();
  list.push_back({{"toplevel_name", c.ClientName}});
  list.push_back({{"name", "Webmail"}, {"url", c.Webmail}});
  list.push_back({{"name", "Client portal"}, {"url", c.Portal}});
  if (!c.Vault.empty()) list.push_back({{"name", "Password vault"}, {"url", c.Vault}});
  return list;
}

nlohmann::json Policies(const config::Config& c, const Browser& b) {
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
    json environment = {{"base", c.Vault}};
    json extension = {{"environment", std::move(environment)}};
    json extensions = json::object();
    extensions[allow::Bitwarden().ID(b.Store)] = std::move(extension);
    p["3rdparty"] = {{"extensions", std::move(extensions)}};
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
  if (b.Key == "chrome" && !c.ChromeEnrollmentToken.empty())
    p["CloudManagementEnrollmentToken"] = c.ChromeEnrollmentToken;
  return p;
}

std::string Document(const config::Config& c, const Browser& b) { return Document(Policies(c, b)); }

std::string Document(const json& policies) { return base::IndentedJSON(policies); }

}  // namespace policy
