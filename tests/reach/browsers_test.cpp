#include "kit/state.h"
#include "policy/browsers.h"
#include "reach/browsers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/env_linux.h"
#include "support/testenv.h"

namespace {

using policy::Browser;
using testsupport::TestEnv;
using testsupport::WriteFile;

std::vector<std::string> keysOf(const std::vector<Browser>& list) {
  std::vector<std::string> keys;
  for (const Browser& b : list) keys.push_back(b.Key);
  return keys;
}

TEST(BrowsersTest, DetectionAndLauncherBrowser) {
  struct Case {
    std::string name;
    std::set<std::string> programs;
    std::string stateBrowser;
    std::vector<std::string> installed;
    std::string launcherKey;  // empty: none
    std::string launcherExe;
  } cases[] = {
      {"chromium only in its library directory", {"/usr/lib/chromium/chromium"}, "chromium", {"chromium"},
       "chromium", "/usr/lib/chromium/chromium"},
      {"chosen edge missing: first installed of the table",
       {"/usr/bin/brave", "/opt/google/chrome/google-chrome"}, "edge", {"chrome", "brave"}, "chrome",
       "/opt/google/chrome/google-chrome"},
      {"chosen brave installed wins over chrome", {"/usr/bin/google-chrome", "/usr/bin/brave-browser"}, "brave",
       {"chrome", "brave"}, "brave", "/usr/bin/brave-browser"},
      {"chosen key with case and spaces", {"/usr/bin/google-chrome", "/usr/bin/microsoft-edge"}, " Edge ",
       {"chrome", "edge"}, "edge", "/usr/bin/microsoft-edge"},
      {"no key stored", {"/opt/microsoft/msedge/msedge"}, "", {"edge"}, "edge", "/opt/microsoft/msedge/msedge"},
      {"unknown key stored", {"/usr/bin/brave"}, "opera", {"brave"}, "brave", "/usr/bin/brave"},
      {"executables tried in table order",
       {"/opt/google/chrome/google-chrome", "/usr/bin/google-chrome-stable"}, "chrome", {"chrome"}, "chrome",
       "/usr/bin/google-chrome-stable"},
      {"nothing installed", {}, "chrome", {}, "", ""},
      {"paths outside the table do not count", {"/usr/bin/opera", "/snap/bin/chromium", "/snap/bin/firefox"}, "",
       {}, "", ""},
      // Firefox opens only where none of the Chromium family is installed,
      // or where setup chose it.
      {"Firefox alone", {"/usr/bin/firefox-esr"}, "chrome", {"firefox"}, "firefox", "/usr/bin/firefox-esr"},
      {"Firefox beside Brave, chosen Chrome missing", {"/usr/bin/firefox", "/usr/bin/brave"}, "chrome",
       {"brave", "firefox"}, "brave", "/usr/bin/brave"},
      {"Firefox beside Chrome, no key stored", {"/usr/bin/firefox", "/usr/bin/google-chrome"}, "",
       {"chrome", "firefox"}, "chrome", "/usr/bin/google-chrome"},
      {"Firefox chosen at setup wins while installed", {"/usr/bin/firefox", "/usr/bin/google-chrome"}, "firefox",
       {"chrome", "firefox"}, "firefox", "/usr/bin/firefox"},
      {"Firefox chosen at setup and gone", {"/usr/bin/google-chrome"}, "firefox", {"chrome"}, "chrome",
       "/usr/bin/google-chrome"},
      {"Firefox's programs in their order", {"/opt/firefox/firefox", "/usr/lib/firefox-esr/firefox-esr"}, "firefox",
       {"firefox"}, "firefox", "/usr/lib/firefox-esr/firefox-esr"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestEnv t;
    t.programs = tc.programs;
    EXPECT_EQ(keysOf(reach::installedBrowsers(t.env)), tc.installed);
    kit::State s;
    s.Browser = tc.stateBrowser;
    const kit::State before = s;
    auto lb = reach::launcherBrowser(t.env, s);
    if (tc.launcherKey.empty()) {
      EXPECT_FALSE(lb.has_value());
    } else {
      ASSERT_TRUE(lb.has_value());
      EXPECT_EQ(lb->browser.Key, tc.launcherKey);
      EXPECT_EQ(lb->exe, tc.launcherExe);
    }
    EXPECT_EQ(s, before);
  }
}

// The Linux environment's own existence test, pointed at the scratch root,
// for the cases the file system decides.
TEST(BrowsersTest, DetectionWithRealFiles) {
  TestEnv t;
  t.env.Exists = [&t](const std::string& p) { return host::exists(t.at(p)); };
  namespace fs = std::filesystem;
  fs::create_directories(t.at("/usr/bin"));

  // Google Chrome: its only existing listed executable is a directory.
  fs::create_directories(t.at("/usr/bin/google-chrome"));
  // Chromium: a dangling link first, then a link to a real file.
  ASSERT_EQ(::symlink(t.at("/nowhere/chromium").c_str(), t.at("/usr/bin/chromium").c_str()), 0);
  WriteFile(t.at("/usr/lib/chromium/chromium.real"), "#!/bin/sh\n", 0755);
  fs::create_directories(t.at("/usr/lib/chromium-browser"));
  ASSERT_EQ(::symlink(t.at("/usr/lib/chromium/chromium.real").c_str(),
                      t.at("/usr/lib/chromium-browser/chromium-browser").c_str()),
            0);
  // Brave: a plain file; a Brave snap beside it changes nothing.
  WriteFile(t.at("/usr/bin/brave"), "#!/bin/sh\n", 0755);
  WriteFile(t.at("/snap/bin/brave"), "#!/bin/sh\n", 0755);

  EXPECT_EQ(keysOf(reach::installedBrowsers(t.env)), (std::vector<std::string>{"chromium", "brave"}));
  EXPECT_FALSE(reach::findExe(t.env, *policy::ByKey("chrome")));
  EXPECT_EQ(reach::findExe(t.env, *policy::ByKey("chromium")),
            "/usr/lib/chromium-browser/chromium-browser");
  kit::State s;
  s.Browser = "chrome";
  auto lb = reach::launcherBrowser(t.env, s);
  ASSERT_TRUE(lb);
  EXPECT_EQ(lb->browser.Key, "chromium");
  EXPECT_EQ(lb->exe, "/usr/lib/chromium-browser/chromium-browser");
}

TEST(BrowsersTest, SandboxNotes) {
  const std::string chromiumSnap =
      "Chromium is installed as a snap: the snap reads /etc/chromium-browser/policies, not /etc/chromium, so the "
      "kit writes its policies there as well; check chrome://policy, or run: orvanthe-browser verify";
  const std::string edgeFlatpak =
      "Microsoft Edge is installed as a Flatpak: it reads the host's policies in /etc/opt/edge at each start as "
      "long as it may see the host's /etc (a flatpak override can take that away); run: orvanthe-browser verify";
  const std::string chromiumFlatpak =
      "Chromium is installed as a Flatpak: it reads policies only from its system-policies extension, so the kit "
      "writes its policies into /var/lib/flatpak/extension/org.chromium.Chromium.Extension.system-policies/"
      "aarch64/1/policies/managed; run: orvanthe-browser verify";
  {
    SCOPED_TRACE("chromium snap and edge flatpak, under the root");
    TestEnv t;
    std::filesystem::create_directories(t.at("/var/lib/flatpak/app/com.microsoft.Edge"));
    WriteFile(t.at("/snap/bin/chromium"), "");
    EXPECT_EQ(reach::sandboxNotes(t.env), (std::vector<std::string>{chromiumSnap, edgeFlatpak}));
    // Executables are still tested through Exists only.
    EXPECT_TRUE(reach::installedBrowsers(t.env).empty());
  }
  {
    SCOPED_TRACE("all six in table order");
    TestEnv t;
    t.env.Arch = "arm64";
    for (const char* p : {"/var/lib/flatpak/app/com.microsoft.Edge", "/var/lib/flatpak/app/com.brave.Browser",
                          "/var/lib/flatpak/app/org.chromium.Chromium", "/var/lib/flatpak/app/com.google.Chrome"})
      std::filesystem::create_directories(t.at(p));
    WriteFile(t.at("/snap/bin/brave"), "");
    WriteFile(t.at("/snap/bin/chromium"), "");
    EXPECT_EQ(reach::sandboxNotes(t.env),
              (std::vector<std::string>{
                  chromiumSnap,
                  "Brave is installed as a snap: the policies in /etc/brave may be ignored; check "
                  "brave://policy, or install the .deb from brave.com",
                  "Google Chrome is installed as a Flatpak: it reads the host's policies in /etc/opt/chrome at "
                  "each start as long as it may see the host's /etc (a flatpak override can take that away); run: "
                  "orvanthe-browser verify",
                  chromiumFlatpak,
                  "Brave is installed as a Flatpak: it reads the host's policies in /etc/brave at each start as "
                  "long as it may see the host's /etc (a flatpak override can take that away); run: "
                  "orvanthe-browser verify",
                  edgeFlatpak,
              }));
  }
  {
    SCOPED_TRACE("the Flatpak Chromium where the kit knows no extension directory");
    TestEnv t;
    t.env.Arch = "riscv64";
    std::filesystem::create_directories(t.at("/var/lib/flatpak/app/org.chromium.Chromium"));
    EXPECT_EQ(reach::sandboxNotes(t.env),
              (std::vector<std::string>{
                  "Chromium is installed as a Flatpak: it reads policies only from its system-policies extension, "
                  "whose directory the kit does not know on this architecture; install a native package instead"}));
  }
  {
    SCOPED_TRACE("nothing, or only a dangling link");
    TestEnv t;
    EXPECT_TRUE(reach::sandboxNotes(t.env).empty());
    std::filesystem::create_directories(t.at("/snap/bin"));
    ASSERT_EQ(::symlink("/nowhere", t.at("/snap/bin/chromium").c_str()), 0);
    EXPECT_TRUE(reach::sandboxNotes(t.env).empty());
  }
}

}  // namespace
