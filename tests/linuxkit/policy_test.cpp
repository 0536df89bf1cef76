/*
 * Compares the policy documents built for four browser keys with expected JSON text, byte for
 * byte, so key order, indentation and the final newline count as much as the values. Two sample
 * configurations feed the tests: one with the optional values filled in, one with only the basics.
 * Their values are repeated inside the expected texts, so a change to either side needs the same
 * change on the other. The later tests start from the bare configuration and alter a single field,
 * or look at the bookmark list alone, to show which input causes which output.
 */
#include "linuxkit/policy.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "linuxkit/browsers.h"

namespace {

using linuxkit::Browser;

// The name carries non-ASCII letters, an ampersand and angle brackets, and the portal address has
// an ampersand in its query. The expected texts hold all of these unescaped, so an HTML-style or
// ASCII-only serializer would fail the comparison.
config::Config fullConfig() {
  config::Config c;
  c.ClientID = 42;
  c.ClientName = "Müller & Söhne <Berlin>";
  c.Color = "#336699";
  c.Domains = {"mueller-soehne.example"};
  c.Webmail = "https://mail.orvanthe.example/webmail/";
  c.Portal = "https://mail.orvanthe.example/portal/?client=42&lang=de";
  c.Vault = "https://download.orvanthe.example";
  c.DoH = "https://dns.orvanthe.example/dns-query/c42";
  c.ChromeEnrollmentToken = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  return c;
}

// Vault, DoH and ChromeEnrollmentToken keep their defaults here. The expected texts then lack the
// matching keys altogether, rather than holding them with empty values.
config::Config bareConfig() {
  config::Config c;
  c.ClientID = 7;
  c.ClientName = "Acme";
  c.Color = "#000000";
  c.Webmail = "https://mail.orvanthe.example/webmail/";
  c.Portal = "https://mail.orvanthe.example/portal/";
  return c;
}

// Keys stand in byte order, which puts "3rdparty" before the capital letters. The vault address
// accounts for four parts: the "3rdparty" block, the first forced extension, the last bookmark and
// PasswordManagerEnabled set to false. The raw string opens directly at the brace and ends after a
// newline, both of which are part of the comparison.
const char* const kChromeFull = R"({
  "3rdparty": {
    "extensions": {
      "nngceckbapebfimnlniiiahkandclblb": {
        "environment": {
          "base": "https://download.orvanthe.example"
        }
      }
    }
  },
  "CloudManagementEnrollmentToken": "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
  "DnsOverHttpsMode": "secure",
  "DnsOverHttpsTemplates": "https://dns.orvanthe.example/dns-query/c42",
  "ExtensionInstallForcelist": [
    "nngceckbapebfimnlniiiahkandclblb;https://clients2.google.com/service/update2/crx",
    "ddkjiahejlhfcafbddmgiahcphecmpfh;https://clients2.google.com/service/update2/crx"
  ],
  "HttpsOnlyMode": "force_enabled",
  "ManagedBookmarks": [
    {
      "toplevel_name": "Müller & Söhne <Berlin>"
    },
    {
      "name": "Webmail",
      "url": "https://mail.orvanthe.example/webmail/"
    },
    {
      "name": "Client portal",
      "url": "https://mail.orvanthe.example/portal/?client=42&lang=de"
    },
    {
      "name": "Password vault",
      "url": "https://download.orvanthe.example"
    }
  ],
  "PasswordManagerEnabled": false,
  "SafeBrowsingProtectionLevel": 2
}
)";

// Chromium and Brave: Google Chrome's document without the enrolment token.
const char* const kChromiumFull = R"({
  "3rdparty": {
    "extensions": {
      "nngceckbapebfimnlniiiahkandclblb": {
        "environment": {
          "base": "https://download.orvanthe.example"
        }
      }
    }
  },
  "DnsOverHttpsMode": "secure",
  "DnsOverHttpsTemplates": "https://dns.orvanthe.example/dns-query/c42",
  "ExtensionInstallForcelist": [
    "nngceckbapebfimnlniiiahkandclblb;https://clients2.google.com/service/update2/crx",
    "ddkjiahejlhfcafbddmgiahcphecmpfh;https://clients2.google.com/service/update2/crx"
  ],
  "HttpsOnlyMode": "force_enabled",
  "ManagedBookmarks": [
    {
      "toplevel_name": "Müller & Söhne <Berlin>"
    },
    {
      "name": "Webmail",
      "url": "https://mail.orvanthe.example/webmail/"
    },
    {
      "name": "Client portal",
      "url": "https://mail.orvanthe.example/portal/?client=42&lang=de"
    },
    {
      "name": "Password vault",
      "url": "https://download.orvanthe.example"
    }
  ],
  "PasswordManagerEnabled": false,
  "SafeBrowsingProtectionLevel": 2
}
)";

// Edge takes the bookmarks under ManagedFavorites, has its own extension ids and update address,
// and gets four SmartScreen keys in place of SafeBrowsingProtectionLevel. The enrolment token is
// absent although fullConfig sets one.
const char* const kEdgeFull = R"({
  "3rdparty": {
    "extensions": {
      "jbkfoedolllekgbhcbcoahefnbanhhlh": {
        "environment": {
          "base": "https://download.orvanthe.example"
        }
      }
    }
  },
  "DnsOverHttpsMode": "secure",
  "DnsOverHttpsTemplates": "https://dns.orvanthe.example/dns-query/c42",
  "ExtensionInstallForcelist": [
    "jbkfoedolllekgbhcbcoahefnbanhhlh;https://edge.microsoft.com/extensionwebstorebase/v1/crx",
    "cimighlppcgcoapaliogpjjdehbnofhn;https://edge.microsoft.com/extensionwebstorebase/v1/crx"
  ],
  "HttpsOnlyMode": "force_enabled",
  "ManagedFavorites": [
    {
      "toplevel_name": "Müller & Söhne <Berlin>"
    },
    {
      "name": "Webmail",
      "url": "https://mail.orvanthe.example/webmail/"
    },
    {
      "name": "Client portal",
      "url": "https://mail.orvanthe.example/portal/?client=42&lang=de"
    },
    {
      "name": "Password vault",
      "url": "https://download.orvanthe.example"
    }
  ],
  "PasswordManagerEnabled": false,
  "PreventSmartScreenPromptOverride": true,
  "PreventSmartScreenPromptOverrideForFiles": true,
  "SmartScreenEnabled": true,
  "SmartScreenPuaEnabled": true
}
)";

// Google Chrome, Chromium and Brave alike: no vault, no template, no token.
const char* const kChromeBare = R"({
  "ExtensionInstallForcelist": [
    "ddkjiahejlhfcafbddmgiahcphecmpfh;https://clients2.google.com/service/update2/crx"
  ],
  "HttpsOnlyMode": "force_enabled",
  "ManagedBookmarks": [
    {
      "toplevel_name": "Acme"
    },
    {
      "name": "Webmail",
      "url": "https://mail.orvanthe.example/webmail/"
    },
    {
      "name": "Client portal",
      "url": "https://mail.orvanthe.example/portal/"
    }
  ],
  "SafeBrowsingProtectionLevel": 2
}
)";

// The SmartScreen keys and HttpsOnlyMode remain even with no optional value set, so they do not
// depend on the configuration. PasswordManagerEnabled is gone because it comes with the vault.
const char* const kEdgeBare = R"({
  "ExtensionInstallForcelist": [
    "cimighlppcgcoapaliogpjjdehbnofhn;https://edge.microsoft.com/extensionwebstorebase/v1/crx"
  ],
  "HttpsOnlyMode": "force_enabled",
  "ManagedFavorites": [
    {
      "toplevel_name": "Acme"
    },
    {
      "name": "Webmail",
      "url": "https://mail.orvanthe.example/webmail/"
    },
    {
      "name": "Client portal",
      "url": "https://mail.orvanthe.example/portal/"
    }
  ],
  "PreventSmartScreenPromptOverride": true,
  "PreventSmartScreenPromptOverrideForFiles": true,
  "SmartScreenEnabled": true,
  "SmartScreenPuaEnabled": true
}
)";

// Brave shares its expected text with Chromium in the full case, and with both Chrome and Chromium
// in the bare one, so a difference introduced for one of them shows up here.
TEST(PolicyDocumentTest, EachBrowserWithAndWithoutVaultTemplateAndToken) {
  struct Case {
    std::string name;
    std::string key;
    config::Config config;
    std::string want;
  } cases[] = {
      {"chrome, full", "chrome", fullConfig(), kChromeFull},
      {"chromium, full", "chromium", fullConfig(), kChromiumFull},
      {"edge, full", "edge", fullConfig(), kEdgeFull},
      {"brave, full", "brave", fullConfig(), kChromiumFull},
      {"chrome, bare", "chrome", bareConfig(), kChromeBare},
      {"chromium, bare", "chromium", bareConfig(), kChromeBare},
      {"edge, bare", "edge", bareConfig(), kEdgeBare},
      {"brave, bare", "brave", bareConfig(), kChromeBare},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The result is dereferenced unchecked, so a key added to the table must be one that ByKey
    // knows.
    const Browser b = *linuxkit::ByKey(tc.key);
    EXPECT_EQ(linuxkit::Document(tc.config, b), tc.want);
    // Same inputs, same bytes.
    EXPECT_EQ(linuxkit::Document(tc.config, b), linuxkit::Document(tc.config, b));
  }
}

// Each block sets one optional field on the bare configuration, which shows that the token and the
// template work without a vault.
TEST(PolicyDocumentTest, PartialConfigurations) {
  {
    SCOPED_TRACE("token without vault: Google Chrome only, nothing else added");
    config::Config c = bareConfig();
    c.ChromeEnrollmentToken = "tok";
    const std::string chrome = linuxkit::Document(c, *linuxkit::ByKey("chrome"));
    // Offset 2 is just past the opening brace and its newline. The token line belongs there
    // because "Cloud..." sorts before "ExtensionInstallForcelist", the first key of the bare text.
    EXPECT_EQ(chrome, std::string(kChromeBare).insert(2, "  \"CloudManagementEnrollmentToken\": \"tok\",\n"));
    EXPECT_EQ(linuxkit::Document(c, *linuxkit::ByKey("chromium")), kChromeBare);
    EXPECT_EQ(linuxkit::Document(c, *linuxkit::ByKey("brave")), kChromeBare);
  }
  {
    SCOPED_TRACE("template without vault");
    config::Config c = bareConfig();
    c.DoH = "https://dns.orvanthe.example/dns-query/c7";
    // Policies gives the JSON value before it becomes text, so single keys can be checked without
    // a whole expected document.
    const nlohmann::json p = linuxkit::Policies(c, *linuxkit::ByKey("edge"));
    EXPECT_EQ(p.at("DnsOverHttpsMode"), "secure");
    EXPECT_EQ(p.at("DnsOverHttpsTemplates"), "https://dns.orvanthe.example/dns-query/c7");
    EXPECT_FALSE(p.contains("3rdparty"));
    EXPECT_FALSE(p.contains("PasswordManagerEnabled"));
    // Only the extension that does not depend on the vault is left.
    EXPECT_EQ(p.at("ExtensionInstallForcelist").size(), 1u);
  }
}

TEST(PolicyDocumentTest, EscapingOfNamesAndAddresses) {
  config::Config c = bareConfig();
  // After the C++ escapes, the name holds plain double quotes around Q and a single backslash.
  c.ClientName = "A&B <Tag> \"Q\" back\\slash";
  const std::string doc = linuxkit::Document(c, *linuxkit::ByKey("chromium"));
  // The raw string shows the JSON form: quotes and the backslash gain a backslash, while the
  // ampersand and angle brackets stay as they are.
  EXPECT_NE(doc.find(R"("toplevel_name": "A&B <Tag> \"Q\" back\\slash")"), std::string::npos) << doc;
  EXPECT_EQ(doc.find("\\u00"), std::string::npos) << doc;
  // The document is valid JSON that gives the name back.
  const auto parsed = nlohmann::json::parse(doc);
  EXPECT_EQ(parsed.at("ManagedBookmarks").at(0).at("toplevel_name"), c.ClientName);
}

TEST(PolicyDocumentTest, Bookmarks) {
  // dump without an indent gives compact text, so this pins the entry order and the title entry,
  // which has no url.
  EXPECT_EQ(linuxkit::bookmarks(bareConfig()).dump(),
            R"([{"toplevel_name":"Acme"},{"name":"Webmail","url":"https://mail.orvanthe.example/webmail/"},)"
            R"({"name":"Client portal","url":"https://mail.orvanthe.example/portal/"}])");
  const nlohmann::json full = linuxkit::bookmarks(fullConfig());
  // Title, webmail, portal and vault make four. The assertion stops the test before index 3 is
  // read from a shorter list.
  ASSERT_EQ(full.size(), 4u);
  EXPECT_EQ(full.at(3), (nlohmann::json{{"name", "Password vault"}, {"url", "https://download.orvanthe.example"}}));
}

}  // namespace
