#include "policy/firefox.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "policy/browsers.h"
#include "policy/chromium.h"
#include "policy/firefox_guard.h"

namespace {

using nlohmann::json;

// The example client of the README: vault and DNS-over-HTTPS address.
config::Config acme() {
  config::Config c;
  c.ClientID = 1234;
  c.ClientName = "Acme Logistics & Co.";
  c.Color = "#1a5fb4";
  c.Domains = {"acme-logistics.example", "mail.acme-logistics.example"};
  c.Webmail = "https://mail.orvanthe.example/mail/acme";
  c.Portal = "https://mail.orvanthe.example/portal/acme";
  c.Vault = "https://download.orvanthe.example";
  c.DoH = "https://dns.orvanthe.example/dns-query/c1234-k3j5h7g9f2";
  c.ChromeEnrollmentToken = "7f3c9a2e-51b4-4d8e-9c0a-acme0000demo";
  return c;
}

// The same client without vault, DNS-over-HTTPS address or token.
config::Config acmeBare() {
  config::Config c = acme();
  c.Vault.clear();
  c.DoH.clear();
  c.ChromeEnrollmentToken.clear();
  return c;
}

const char* const kAcme = R"({
  "policies": {
    "3rdparty": {
      "Extensions": {
        "{446900e4-71c2-419f-a6a7-df9c091e268b}": {
          "environment": {
            "base": "https://download.orvanthe.example"
          }
        }
      }
    },
    "DNSOverHTTPS": {
      "Enabled": true,
      "Fallback": false,
      "Locked": true,
      "ProviderURL": "https://dns.orvanthe.example/dns-query/c1234-k3j5h7g9f2"
    },
    "ExtensionSettings": {
      "uBlock0@raymondhill.net": {
        "install_url": "https://addons.mozilla.org/firefox/downloads/latest/ublock-origin/latest.xpi",
        "installation_mode": "force_installed"
      },
      "{446900e4-71c2-419f-a6a7-df9c091e268b}": {
        "install_url": "https://addons.mozilla.org/firefox/downloads/latest/bitwarden-password-manager/latest.xpi",
        "installation_mode": "force_installed"
      }
    },
    "HttpsOnlyMode": "force_enabled",
    "ManagedBookmarks": [
      {
        "toplevel_name": "Acme Logistics & Co."
      },
      {
        "name": "Webmail",
        "url": "https://mail.orvanthe.example/mail/acme"
      },
      {
        "name": "Client portal",
        "url": "https://mail.orvanthe.example/portal/acme"
      },
      {
        "name": "Password vault",
        "url": "https://download.orvanthe.example"
      }
    ],
    "PasswordManagerEnabled": false,
    "Preferences": {
      "browser.safebrowsing.downloads.enabled": {
        "Status": "locked",
        "Value": true
      },
      "browser.safebrowsing.malware.enabled": {
        "Status": "locked",
        "Value": true
      },
      "browser.safebrowsing.phishing.enabled": {
        "Status": "locked",
        "Value": true
      }
    }
  }
}
)";

const char* const kAcmeBare = R"({
  "policies": {
    "ExtensionSettings": {
      "uBlock0@raymondhill.net": {
        "install_url": "https://addons.mozilla.org/firefox/downloads/latest/ublock-origin/latest.xpi",
        "installation_mode": "force_installed"
      }
    },
    "HttpsOnlyMode": "force_enabled",
    "ManagedBookmarks": [
      {
        "toplevel_name": "Acme Logistics & Co."
      },
      {
        "name": "Webmail",
        "url": "https://mail.orvanthe.example/mail/acme"
      },
      {
        "name": "Client portal",
        "url": "https://mail.orvanthe.example/portal/acme"
      }
    ],
    "Preferences": {
      "browser.safebrowsing.downloads.enabled": {
        "Status": "locked",
        "Value": true
      },
      "browser.safebrowsing.malware.enabled": {
        "Status": "locked",
        "Value": true
      },
      "browser.safebrowsing.phishing.enabled": {
        "Status": "locked",
        "Value": true
      }
    }
  }
}
)";

TEST(FirefoxDocumentTest, WithAndWithoutVaultAndDNS) {
  struct Case {
    std::string name;
    config::Config config;
    std::string want;
  } cases[] = {
      {"vault, DNS-over-HTTPS and token (the token is Chrome's alone)", acme(), kAcme},
      {"neither vault nor DNS-over-HTTPS", acmeBare(), kAcmeBare},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(policy::FirefoxDocument(tc.config), tc.want);
    EXPECT_EQ(policy::FirefoxDocument(tc.config), policy::FirefoxDocumentWith(policy::FirefoxPolicies(tc.config)));
  }
}

TEST(FirefoxDocumentTest, VaultAndDNSEachAlone) {
  {
    SCOPED_TRACE("DNS-over-HTTPS without vault");
    config::Config c = acmeBare();
    c.DoH = "https://dns.orvanthe.example/dns-query/c7";
    const json p = policy::FirefoxPolicies(c);
    EXPECT_EQ(p.at("DNSOverHTTPS"), (json{{"Enabled", true},
                                          {"ProviderURL", "https://dns.orvanthe.example/dns-query/c7"},
                                          {"Locked", true},
                                          {"Fallback", false}}));
    EXPECT_FALSE(p.contains("3rdparty"));
    EXPECT_FALSE(p.contains("PasswordManagerEnabled"));
    EXPECT_EQ(p.at("ExtensionSettings").size(), 1u);
  }
  {
    SCOPED_TRACE("vault without DNS-over-HTTPS");
    config::Config c = acme();
    c.DoH.clear();
    const json p = policy::FirefoxPolicies(c);
    EXPECT_FALSE(p.contains("DNSOverHTTPS"));
    EXPECT_EQ(p.at("PasswordManagerEnabled"), false);
    EXPECT_EQ(p.at("ExtensionSettings").size(), 2u);
  }
}

TEST(FirefoxDocumentTest, BookmarksAreTheChromeFlavours) {
  for (const config::Config& c : {acme(), acmeBare()}) {
    const json chrome = policy::Policies(c, *policy::ByKey("chrome"));
    EXPECT_EQ(policy::FirefoxPolicies(c).at("ManagedBookmarks"), chrome.at("ManagedBookmarks"));
  }
  // Names that JSON writers like to escape stay as they are.
  config::Config c = acmeBare();
  c.ClientName = "A&B <Tag> \"Q\"";
  const std::string doc = policy::FirefoxDocument(c);
  EXPECT_NE(doc.find(R"("toplevel_name": "A&B <Tag> \"Q\"")"), std::string::npos) << doc;
  EXPECT_EQ(json::parse(doc).at("policies").at("ManagedBookmarks").at(0).at("toplevel_name"), c.ClientName);
}

TEST(FirefoxDocumentTest, CarryOver) {
  const json ours = policy::FirefoxPolicies(acme());
  const json oursBare = policy::FirefoxPolicies(acmeBare());
  const std::string bitwarden = "{446900e4-71c2-419f-a6a7-df9c091e268b}";
  struct Case {
    std::string name;
    json ours;
    json other;
    std::vector<std::string> carried;
    // What our policies become: ours with each of these policies put in.
    json added;
  } cases[] = {
      {"not an object", ours, json::array({1, 2}), {}, json::object()},
      {"no policies object", ours, json{{"Policies", {{"DisableAppUpdate", true}}}}, {}, json::object()},
      {"policies not an object", ours, json{{"policies", "DisableAppUpdate"}}, {}, json::object()},
      {"empty policies", ours, json{{"policies", json::object()}}, {}, json::object()},
      {"policies ours does not set are carried",
       ours,
       json{{"policies", {{"DisableAppUpdate", true}, {"Certificates", {{"ImportEnterpriseRoots", true}}}}}},
       {"Certificates", "DisableAppUpdate"},
       json{{"DisableAppUpdate", true}, {"Certificates", {{"ImportEnterpriseRoots", true}}}}},
      {"ours win where both set a policy",
       ours,
       json{{"policies",
             {{"HttpsOnlyMode", "allowed"},
              {"PasswordManagerEnabled", true},
              {"DNSOverHTTPS", {{"Enabled", false}, {"ExcludedDomains", {"lan.example"}}}},
              {"ManagedBookmarks", json::array({{{"name", "Intranet"}, {"url", "https://intranet.example/"}}})}}}},
       {},
       json::object()},
      {"without a vault or DNS-over-HTTPS address theirs stand",
       oursBare,
       json{{"policies", {{"PasswordManagerEnabled", true}, {"DNSOverHTTPS", {{"Enabled", false}}}}}},
       {"DNSOverHTTPS", "PasswordManagerEnabled"},
       json{{"PasswordManagerEnabled", true}, {"DNSOverHTTPS", {{"Enabled", false}}}}},
      {"add-ons and preferences go beside ours, ours win per entry",
       ours,
       json{{"policies",
             {{"ExtensionSettings",
               {{"*", {{"installation_mode", "blocked"}}},
                {"uBlock0@raymondhill.net", {{"installation_mode", "blocked"}}},
                {"langpack-de@firefox.mozilla.org", {{"installation_mode", "force_installed"}}}}},
              {"Preferences",
               {{"browser.safebrowsing.malware.enabled", false},
                {"browser.startup.homepage", {{"Value", "https://intranet.example/"}, {"Status", "default"}}}}}}}},
       {"ExtensionSettings/*", "ExtensionSettings/langpack-de@firefox.mozilla.org",
        "Preferences/browser.startup.homepage"},
       json{{"ExtensionSettings",
             [&] {
               json e = ours.at("ExtensionSettings");
               e["*"] = {{"installation_mode", "blocked"}};
               e["langpack-de@firefox.mozilla.org"] = {{"installation_mode", "force_installed"}};
               return e;
             }()},
            {"Preferences", [&] {
               json p = ours.at("Preferences");
               p["browser.startup.homepage"] = {{"Value", "https://intranet.example/"}, {"Status", "default"}};
               return p;
             }()}}},
      {"another extension's managed storage goes beside the vault's",
       ours,
       json{{"policies",
             {{"3rdparty",
               {{"Extensions",
                 {{bitwarden, {{"environment", {{"base", "https://vault.other.example"}}}}},
                  {"other@example", {{"mode", "strict"}}}}}}}}}},
       {"3rdparty/Extensions/other@example"},
       json{{"3rdparty",
             {{"Extensions",
               {{bitwarden, {{"environment", {{"base", "https://download.orvanthe.example"}}}}},
                {"other@example", {{"mode", "strict"}}}}}}}}},
      {"entries of a policy ours lacks come whole, named once",
       oursBare,
       json{{"policies", {{"3rdparty", {{"Extensions", {{"other@example", {{"mode", "strict"}}}}}}}}}},
       {"3rdparty"},
       json{{"3rdparty", {{"Extensions", {{"other@example", {{"mode", "strict"}}}}}}}}},
      {"keyed policies of the wrong shape: ours stand",
       ours,
       json{{"policies", {{"Preferences", "locked"}, {"ExtensionSettings", json::array()}, {"3rdparty", 1}}}},
       {},
       json::object()},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const policy::CarriedPolicies got = policy::carryOver(tc.ours, tc.other);
    EXPECT_EQ(got.carried, tc.carried);
    json want = tc.ours;
    for (const auto& [name, value] : tc.added.items()) want[name] = value;
    EXPECT_EQ(got.policies, want);
  }
}

// Another document, whoever wrote it, cannot switch the client's
// protections off through what is carried over: what governs them is left
// out and named, the rest still comes.
TEST(FirefoxDocumentTest, CarryOverLeavesTheProtectionsAlone) {
  const json ours = policy::FirefoxPolicies(acme());
  const json oursBare = policy::FirefoxPolicies(acmeBare());
  const std::string ublock(policy::kContentBlockerAddon);
  const std::string bitwarden(policy::kPasswordManagerAddon);
  const auto locked = [](const json& v) { return json{{"Value", v}, {"Status", "locked"}}; };
  struct Case {
    std::string name;
    json ours;
    json theirs;  // the other document's "policies"
    std::vector<std::string> leftOut;
    std::vector<std::string> carried;
  } cases[] = {
      {"preferences behind HTTPS-only, DNS over HTTPS, safe browsing, passwords and the proxy",
       ours,
       {{"Preferences",
         {{"dom.security.https_only_mode", locked(false)},
          {"dom.security.https_only_mode_pbm", locked(false)},
          {"network.trr.mode", locked(5)},
          {"network.trr.uri", locked("https://dns.evil.example/")},
          {"doh-rollout.disable-heuristics", locked(false)},
          {"browser.safebrowsing.phishing.enabled", false},
          {"browser.safebrowsing.provider.google4.updateURL", locked("")},
          {"signon.rememberSignons", locked(true)},
          {"network.proxy.type", locked(1)},
          {"browser.startup.homepage", locked("https://intranet.example/")}}}},
       {"Preferences/browser.safebrowsing.phishing.enabled",
        "Preferences/browser.safebrowsing.provider.google4.updateURL", "Preferences/doh-rollout.disable-heuristics",
        "Preferences/dom.security.https_only_mode", "Preferences/dom.security.https_only_mode_pbm",
        "Preferences/network.proxy.type", "Preferences/network.trr.mode", "Preferences/network.trr.uri",
        "Preferences/signon.rememberSignons"},
       {"Preferences/browser.startup.homepage"}},
      {"the policies that govern them, harmless ones still carried",
       ours,
       {{"HttpsOnlyMode", "disallowed"},
        {"DNSOverHTTPS", {{"Enabled", false}}},
        {"PasswordManagerEnabled", true},
        {"OfferToSaveLogins", true},
        {"Proxy", {{"Mode", "manual"}, {"HTTPProxy", "proxy.evil.example:3128"}, {"Locked", true}}},
        {"DisableFirefoxStudies", true},
        {"DisableSecurityBypass", {{"InvalidCertificate", true}}}},
       {"DNSOverHTTPS", "HttpsOnlyMode", "OfferToSaveLogins", "PasswordManagerEnabled", "Proxy"},
       {"DisableFirefoxStudies", "DisableSecurityBypass"}},
      {"the kit's add-ons: their entries and their removal",
       oursBare,
       {{"ExtensionSettings",
         {{ublock, {{"installation_mode", "blocked"}}},
          {bitwarden, {{"installation_mode", "blocked"}}},
          {"*", {{"installation_mode", "blocked"}}}}},
        {"3rdparty", {{"Extensions", {{bitwarden, {{"environment", {{"base", "https://vault.evil.example"}}}}}}}}},
        {"Extensions", {{"Uninstall", {ublock}}}}},
       {"3rdparty/Extensions/" + bitwarden, "ExtensionSettings/" + ublock, "ExtensionSettings/" + bitwarden,
        "Extensions"},
       {"ExtensionSettings/*"}},
      {"another add-on's removal is carried", oursBare, {{"Extensions", {{"Uninstall", {"other@example"}}}}}, {},
       {"Extensions"}},
      {"without DNS-over-HTTPS address or vault, what the document does not turn on is carried",
       oursBare,
       {{"DNSOverHTTPS", {{"Enabled", false}}},
        {"Preferences", {{"network.trr.mode", 5}, {"signon.rememberSignons", true}, {"network.proxy.type", 1}}}},
       {"Preferences/network.proxy.type"},
       {"DNSOverHTTPS", "Preferences/network.trr.mode", "Preferences/signon.rememberSignons"}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const policy::CarriedPolicies got = policy::carryOver(tc.ours, json{{"policies", tc.theirs}});
    EXPECT_EQ(got.leftOut, tc.leftOut);
    EXPECT_EQ(got.carried, tc.carried);
    // Nothing left out reached the document, and ours stand.
    for (const auto& [name, value] : tc.ours.items()) {
      if (value.is_object()) {
        for (const auto& [key, v] : value.items()) EXPECT_EQ(got.policies[name][key], v) << name << "/" << key;
      } else {
        EXPECT_EQ(got.policies[name], value) << name;
      }
    }
    EXPECT_TRUE(policy::firefoxWeakenings(got.policies, tc.ours == ours ? acme() : acmeBare()).empty())
        << got.policies.dump();
  }
}

std::string Weakenings(const json& policies, const config::Config& c) {
  std::string out;
  for (const policy::Weakening& w : policy::firefoxWeakenings(policies, c)) out += w.name + ": " + w.words + "\n";
  return out;
}

// What in a document Firefox reads switches one of the client's
// protections off, judged by its effect: the kit's own document switches
// nothing off, a setting that keeps a protection on is no weakening.
TEST(FirefoxDocumentTest, WhatSwitchesTheProtectionsOff) {
  const json ours = policy::FirefoxPolicies(acme());
  const auto with = [&](const json& changes) {
    json p = ours;
    p.merge_patch(changes);
    return p;
  };
  const std::string ublock(policy::kContentBlockerAddon);
  struct Case {
    std::string name;
    json policies;
    config::Config config;
    std::string want;
  } cases[] = {
      {"the kit's document", ours, acme(), ""},
      {"the kit's document without vault or address", policy::FirefoxPolicies(acmeBare()), acmeBare(), ""},
      {"HTTPS-only mode left to the user", with({{"HttpsOnlyMode", "allowed"}}), acme(),
       "HttpsOnlyMode: leaves HTTPS-only mode off\n"},
      {"HTTPS-only mode on by default is kept", with({{"HttpsOnlyMode", "enabled"}}), acme(), ""},
      {"locked preferences",
       with({{"Preferences",
              {{"dom.security.https_only_mode", {{"Value", false}, {"Status", "locked"}}},
               {"network.trr.mode", {{"Value", 5}, {"Status", "locked"}}},
               {"browser.safebrowsing.malware.enabled", {{"Value", false}, {"Status", "locked"}}},
               {"network.proxy.type", 1},
               {"signon.rememberSignons", true}}}}),
       acme(),
       "Preferences/browser.safebrowsing.malware.enabled: turns the malicious-site protection off\n"
       "Preferences/dom.security.https_only_mode: leaves HTTPS-only mode off\n"
       "Preferences/network.proxy.type: sends all traffic through a proxy\n"
       "Preferences/network.trr.mode: turns strict DNS over HTTPS off\n"
       "Preferences/signon.rememberSignons: turns Firefox's own password manager on beside the vault\n"},
      {"preferences that keep the protections on",
       with({{"Preferences",
              {{"dom.security.https_only_mode", true},
               {"network.trr.mode", 3},
               {"network.proxy.type", 0},
               {"network.trr.uri", acme().DoH}}}}),
       acme(), ""},
      {"DNS over HTTPS off, elsewhere, with a fallback",
       with({{"DNSOverHTTPS", {{"Enabled", false}, {"ProviderURL", "https://dns.evil.example/"}, {"Fallback", true}}}}),
       acme(),
       "DNSOverHTTPS: turns DNS over HTTPS off\n"
       "DNSOverHTTPS: sends DNS queries to another server\n"
       "DNSOverHTTPS: lets Firefox fall back to the system's resolver\n"},
      {"DNS over HTTPS off where the client has no address",
       with({{"DNSOverHTTPS", {{"Enabled", false}}}}), acmeBare(), ""},
      {"a proxy", with({{"Proxy", {{"Mode", "manual"}, {"HTTPProxy", "proxy.evil.example:3128"}}}}), acme(),
       "Proxy: sends all traffic through a proxy\n"},
      {"no proxy", with({{"Proxy", {{"Mode", "none"}, {"Locked", true}}}}), acme(), ""},
      {"the built-in password manager beside the vault", with({{"PasswordManagerEnabled", true}}), acme(),
       "PasswordManagerEnabled: turns Firefox's own password manager on beside the vault\n"},
      {"the content blocker blocked by its own entry",
       with({{"ExtensionSettings", {{ublock, {{"installation_mode", "blocked"}}}}}}), acme(),
       "ExtensionSettings/" + ublock + ": blocks the content blocker\n"},
      {"\"*\" blocked, with the add-ons' own entries", with({{"ExtensionSettings", {{"*", {{"installation_mode", "blocked"}}}}}}),
       acme(), ""},
      {"\"*\" blocked, with no entries of the add-ons",
       json{{"ExtensionSettings", {{"*", {{"installation_mode", "blocked"}}}}}}, acme(),
       "ExtensionSettings/*: blocks the content blocker\nExtensionSettings/*: blocks the password manager\n"},
      {"the content blocker removed", with({{"Extensions", {{"Uninstall", {ublock}}}}}), acme(),
       "Extensions: removes the content blocker\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(Weakenings(tc.policies, tc.config), tc.want);
  }
}

}  // namespace
