#include "allow/allow.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(AllowTest, ForcelistEntriesPerStore) {
  struct Case {
    const char* name;
    const allow::Extension& ext;
    std::string store;
    std::string want;
  };
  const Case cases[] = {
      {"bitwarden, chrome", allow::Bitwarden(), "chrome",
       "nngceckbapebfimnlniiiahkandclblb;https://clients2.google.com/service/update2/crx"},
      {"bitwarden, edge", allow::Bitwarden(), "edge",
       "jbkfoedolllekgbhcbcoahefnbanhhlh;https://edge.microsoft.com/extensionwebstorebase/v1/crx"},
      {"ublock, chrome", allow::UBlockOriginLite(), "chrome",
       "ddkjiahejlhfcafbddmgiahcphecmpfh;https://clients2.google.com/service/update2/crx"},
      {"ublock, edge", allow::UBlockOriginLite(), "edge",
       "cimighlppcgcoapaliogpjjdehbnofhn;https://edge.microsoft.com/extensionwebstorebase/v1/crx"},
      // Only the exact word "edge" means Edge Add-ons.
      {"unknown store is the Chrome Web Store", allow::UBlockOriginLite(), "brave",
       "ddkjiahejlhfcafbddmgiahcphecmpfh;https://clients2.google.com/service/update2/crx"},
      {"Edge in capitals is not edge", allow::Bitwarden(), "Edge",
       "nngceckbapebfimnlniiiahkandclblb;https://clients2.google.com/service/update2/crx"},
      {"empty store", allow::Bitwarden(), "",
       "nngceckbapebfimnlniiiahkandclblb;https://clients2.google.com/service/update2/crx"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(allow::ForcelistEntry(tc.ext, tc.store), tc.want);
  }
}

TEST(AllowTest, CompiledInExtensions) {
  EXPECT_EQ(allow::Bitwarden().Slug, "bitwarden");
  EXPECT_EQ(allow::Bitwarden().DisplayName, "Bitwarden Password Manager");
  EXPECT_EQ(allow::UBlockOriginLite().Slug, "ublock-origin-lite");
  EXPECT_EQ(allow::UBlockOriginLite().DisplayName, "uBlock Origin Lite");
  for (const allow::Extension* e : {&allow::Bitwarden(), &allow::UBlockOriginLite()}) {
    SCOPED_TRACE(e->Slug);
    for (const std::string& id : {e->ChromeID, e->EdgeID}) {
      EXPECT_EQ(id.size(), 32u);
      EXPECT_EQ(id.find_first_not_of("abcdefghijklmnop"), std::string::npos) << id;
    }
  }
}

TEST(AllowTest, InstallerName) {
  struct Case {
    std::string name;
    bool want;
  };
  const Case cases[] = {
      {"OrvantheBrowser-Setup-1.2.3.exe", true},
      {"OrvantheBrowser-Setup-9999.0.01.exe", true},
      {"OrvantheBrowser-Setup-10000.0.0.exe", false},
      {"OrvantheBrowser-Setup-1.2.exe", false},
      {"OrvantheBrowser-Setup-1.2.3.4.exe", false},
      {"OrvantheBrowser-Setup-1.2.3.msi", false},
      {"OrvantheBrowser-Setup-1.2.3.exe.sig", false},
      {"OrvantheBrowser-Setup-1.2.3.EXE", false},
      {"orvanthebrowser-setup-1.2.3.exe", false},
      {"Evil-OrvantheBrowser-Setup-1.2.3.exe", false},
      {"../OrvantheBrowser-Setup-1.2.3.exe", false},
      {"dir/OrvantheBrowser-Setup-1.2.3.exe", false},
      {"OrvantheBrowser-Setup-1x2.3.exe", false},
      {"OrvantheBrowser-Setup-1.2.3.exe\n", false},
      {std::string("OrvantheBrowser-Setup-1.2.3.exe\0", 32), false},
      {"", false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(allow::InstallerName(tc.name), tc.want);
  }
}

}  // namespace
