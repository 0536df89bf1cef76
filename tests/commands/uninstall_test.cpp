#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/state.h"
#include "kit/taken_over.h"
#include "policy/browsers.h"
#include "support/kit_fixture.h"
#include "support/testenv.h"

namespace {

using testsupport::PathExists;
using testsupport::TestEnv;
using testsupport::Tree;
using testsupport::WriteFile;
using kittest::Lines;

const std::string kRemovedSentence =
    "Orvanthe Browser settings were removed from this machine. Browser profiles were not touched.\n";
const std::string kProgramSentence =
    "The program itself (/usr/bin/orvanthe-browser) is removed by the package manager (apt remove "
    "orvanthe-browser) or by the tar.gz uninstall.sh.\n";
const std::string kSomeFailed = "Some items could not be removed; see the messages above.\n";
const std::string kDamaged =
    "the saved kit state is damaged; run: sudo orvanthe-browser repair to rebuild it from the kit's files";

const std::string kRemovedSystemFiles =
    "policies: removed /etc/opt/chrome/policies/managed/orvanthe-browser.json (uninstall)\n"
    "policies: removed /etc/chromium/policies/managed/orvanthe-browser.json (uninstall)\n"
    "policies: removed /etc/opt/edge/policies/managed/orvanthe-browser.json (uninstall)\n"
    "policies: removed /etc/brave/policies/managed/orvanthe-browser.json (uninstall)\n"
    "launchers: removed /usr/share/applications/orvanthe-browser-work.desktop\n"
    "launchers: removed /usr/share/applications/orvanthe-browser-private.desktop\n"
    "timer: removed /etc/systemd/system/orvanthe-browser.service\n"
    "timer: removed /etc/systemd/system/orvanthe-browser.timer\n";
// Setup writes Chrome's enrolment file for Acme's token, and records it
// after the policy files.
const std::string kRemovedEnrollment =
    "policies: removed /etc/opt/chrome/policies/enrollment/CloudManagementEnrollmentToken (uninstall)\n";
const std::string kDeletedKitFiles =
    "uninstall: deleted /var/lib/orvanthe-browser/config.json\n"
    "uninstall: deleted /var/lib/orvanthe-browser/setup-code.txt\n"
    "uninstall: deleted /var/lib/orvanthe-browser/state.json\n";

// The directories the kit creates for the policy files on a machine that
// has /etc/opt, in the order it records them.
const std::vector<std::string> kCreatedDirs = {
    "/etc/opt/chrome", "/etc/opt/chrome/policies", "/etc/opt/chrome/policies/managed",
    "/etc/chromium",   "/etc/chromium/policies",   "/etc/chromium/policies/managed",
    "/etc/opt/edge",   "/etc/opt/edge/policies",   "/etc/opt/edge/policies/managed",
    "/etc/brave",      "/etc/brave/policies",      "/etc/brave/policies/managed",
};

// Every file a set-up machine has from the kit, without a state record.
void KitFiles(TestEnv& t) {
  kittest::MakeMachine(t);
  for (const policy::Browser& b : policy::Browsers()) WriteFile(t.at(b.PolicyPath()), "{}\n");
  WriteFile(t.at("/usr/share/applications/orvanthe-browser-work.desktop"), "[Desktop Entry]\n");
  WriteFile(t.at("/usr/share/applications/orvanthe-browser-private.desktop"), "[Desktop Entry]\n");
  WriteFile(t.at("/etc/systemd/system/orvanthe-browser.service"), "[Unit]\n");
  WriteFile(t.at("/etc/systemd/system/orvanthe-browser.timer"), "[Unit]\n");
  WriteFile(t.at("/var/lib/orvanthe-browser/config.json"), "{}\n");
  WriteFile(t.at("/var/lib/orvanthe-browser/setup-code.txt"), "ABCDEFGHJKLM\n", 0600);
}

const std::string kUbuntuChromium = "/etc/chromium-browser/policies/managed/orvanthe-browser.json";
const std::string kFlatpakChromium =
    "/var/lib/flatpak/extension/org.chromium.Chromium.Extension.system-policies/x86_64/1/policies/managed/"
    "orvanthe-browser.json";
const std::string kEnrollmentFile = "/etc/opt/chrome/policies/enrollment/CloudManagementEnrollmentToken";

// The policy directories that stay when no state names them as created.
const std::set<std::string> kPolicyDirsLeft = {
    "etc/opt/chrome", "etc/opt/chrome/policies", "etc/opt/chrome/policies/managed", "etc/chromium",
    "etc/chromium/policies", "etc/chromium/policies/managed", "etc/opt/edge", "etc/opt/edge/policies",
    "etc/opt/edge/policies/managed", "etc/brave", "etc/brave/policies", "etc/brave/policies/managed"};

// The directories of the further Chromium locations and of the enrolment file.
std::set<std::string> ElsewhereDirsLeft() {
  std::set<std::string> out = kPolicyDirsLeft;
  for (const std::string& f : {kUbuntuChromium, kFlatpakChromium, kEnrollmentFile}) {
    for (std::string d = f.substr(1, f.rfind('/') - 1);
         d != "etc" && d != "var/lib" && d != "etc/opt/chrome/policies";
         d = d.substr(0, d.rfind('/')))
      out.insert(d);
  }
  return out;
}

// KitFiles, Acme's stored configuration, the kit's files where Ubuntu's and
// the Flatpak Chromium read (both builds gone since) and Chrome's enrolment
// file with `token`.
void ElsewhereWithoutState(TestEnv& t, const std::string& token) {
  KitFiles(t);
  WriteFile(t.at("/var/lib/orvanthe-browser/config.json"), kittest::Acme().Canonical());
  WriteFile(t.at(kUbuntuChromium), "{}\n");
  WriteFile(t.at(kFlatpakChromium), "{}\n");
  WriteFile(t.at(kEnrollmentFile), token);
}

// KitFiles and the state record that lists them.
void SetUpByHand(TestEnv& t) {
  KitFiles(t);
  kit::State s;
  s.Version = "1.0.0";
  s.Browser = "chrome";
  s.ClientName = "Acme Logistics & Co.";
  s.ShortcutName = "Acme Logistics & Co";
  for (const policy::Browser& b : policy::Browsers()) s.addPolicyFile(b.PolicyPath());
  s.addCreatedDirs(kCreatedDirs);
  s.addLauncher("/usr/share/applications/orvanthe-browser-work.desktop");
  s.addLauncher("/usr/share/applications/orvanthe-browser-private.desktop");
  s.addUnit("/etc/systemd/system/orvanthe-browser.service");
  s.addUnit("/etc/systemd/system/orvanthe-browser.timer");
  ASSERT_TRUE(kit::saveState(t.env, s));
}

// Plans what systemd sees of an uninstall that finds the launchers and the
// timer units: the desktop menu refreshed, the timer disabled, systemd
// reloaded.
void PlanRemoval(TestEnv& t) {
  kittest::PlanMenuRefresh(t);
  kittest::PlanTimerDisabled(t);
}

// What a machine with only MakeMachine's directories looks like.
std::set<std::string> BareMachine() {
  TestEnv t;
  kittest::MakeMachine(t);
  return Tree(t.root.path());
}

TEST(UninstallTest, AfterAFullSetupNothingOfTheKitIsLeft) {
  TestEnv t;
  kittest::MakeMachine(t);
  WriteFile(t.at("/etc/opt/other/policy.json"), "not ours\n");  // another program's file
  const auto before = Tree(t.root.path());
  kittest::ConfigServer server(t);
  t.programs = {"/usr/bin/google-chrome"};
  kittest::PlanSetup(t);
  PlanRemoval(t);
  ASSERT_EQ(t.run({"setup", kittest::kCode}), 0) << t.err;
  t.clearOutput();
  t.sys->calls.clear();

  EXPECT_EQ(t.run({"uninstall"}), 0);
  EXPECT_EQ(Tree(t.root.path()), before);
  std::string removed = kRemovedSystemFiles;
  // Firefox's policies.json, which setup wrote last, goes after the
  // enrolment file.
  removed.insert(removed.find("launchers: "),
                 kRemovedEnrollment + "policies: removed /etc/firefox/policies/policies.json (uninstall)\n");
  EXPECT_EQ(t.out, removed + kDeletedKitFiles + kRemovedSentence + kProgramSentence);
  EXPECT_EQ(t.err, "");
  EXPECT_EQ(t.sys->calls,
            (std::vector<std::string>{"DesktopDatabaseChanged " + t.at("/usr/share/applications"),
                                      "DisableTimer orvanthe-browser.timer", "DaemonReload"}));
}

TEST(UninstallTest, Removal) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::function<void(TestEnv&)> prepare;
    int exit;
    std::string out;
    std::set<std::string> left;  ///< the tree afterwards, beside the bare machine
    bool found = true;           ///< launchers and timer units there, so systemd sees them go
  } cases[] = {
      {"set up", {"uninstall"}, SetUpByHand, 0,
       kRemovedSystemFiles + kDeletedKitFiles + kRemovedSentence + kProgramSentence, {}},
      {"no state file: the standard names, no created directory removed", {"uninstall"}, KitFiles, 0,
       kRemovedSystemFiles +
           "uninstall: deleted /var/lib/orvanthe-browser/config.json\n"
           "uninstall: deleted /var/lib/orvanthe-browser/setup-code.txt\n" +
           kRemovedSentence + kProgramSentence,
       {"etc/opt/chrome", "etc/opt/chrome/policies", "etc/opt/chrome/policies/managed", "etc/chromium",
        "etc/chromium/policies", "etc/chromium/policies/managed", "etc/opt/edge", "etc/opt/edge/policies",
        "etc/opt/edge/policies/managed", "etc/brave", "etc/brave/policies", "etc/brave/policies/managed"}},
      {"no state file: the further Chromium files go though the builds are gone, and the enrolment file that "
       "holds the stored token",
       {"uninstall"},
       [](TestEnv& t) { ElsewhereWithoutState(t, kittest::Acme().ChromeEnrollmentToken + "\n"); }, 0,
       kRemovedSystemFiles.substr(0, kRemovedSystemFiles.find("launchers: ")) + "policies: removed " +
           kUbuntuChromium + " (uninstall)\npolicies: removed " + kFlatpakChromium +
           " (uninstall)\npolicies: removed " + kEnrollmentFile + " (uninstall)\n" +
           kRemovedSystemFiles.substr(kRemovedSystemFiles.find("launchers: ")) +
           "uninstall: deleted /var/lib/orvanthe-browser/config.json\n"
           "uninstall: deleted /var/lib/orvanthe-browser/setup-code.txt\n" +
           kRemovedSentence + kProgramSentence,
       ElsewhereDirsLeft()},
      {"no state file: another tool's enrolment file stays, and is named, a temporary file of a killed kit run "
       "beside it goes",
       {"uninstall"},
       [](TestEnv& t) {
         ElsewhereWithoutState(t, "someone-elses-token");
         WriteFile(t.at(kEnrollmentFile + ".0123456789ab.tmp"), "acme-enrol", 0600);
       },
       0,
       kRemovedSystemFiles.substr(0, kRemovedSystemFiles.find("launchers: ")) + "policies: removed " +
           kUbuntuChromium + " (uninstall)\npolicies: removed " + kFlatpakChromium + " (uninstall)\n" +
           "policies: " + kit::othersFile(kEnrollmentFile, true) + "\n" +
           kRemovedSystemFiles.substr(kRemovedSystemFiles.find("launchers: ")) +
           "uninstall: deleted /var/lib/orvanthe-browser/config.json\n"
           "uninstall: deleted /var/lib/orvanthe-browser/setup-code.txt\n" +
           kRemovedSentence + kProgramSentence,
       [] {
         auto left = ElsewhereDirsLeft();
         left.insert(kEnrollmentFile.substr(1));
         return left;
       }()},
      {"damaged state",
       {"uninstall"},
       [](TestEnv& t) {
         KitFiles(t);
         WriteFile(t.at("/var/lib/orvanthe-browser/state.json"), "{not json");
         WriteFile(t.at("/etc/cron.daily/orvanthe-browser"), "#!/bin/sh\n", 0755);
       },
       0,
       "uninstall: " + kDamaged + "; removing the known files anyway\n" + "The saved state could not be read (" +
           kDamaged + "); the known files are removed anyway.\n" + kRemovedSystemFiles +
           "timer: removed /etc/cron.daily/orvanthe-browser\n" + kDeletedKitFiles + kRemovedSentence +
           kProgramSentence,
       {"etc/cron.daily", "etc/opt/chrome", "etc/opt/chrome/policies", "etc/opt/chrome/policies/managed",
        "etc/chromium", "etc/chromium/policies", "etc/chromium/policies/managed", "etc/opt/edge",
        "etc/opt/edge/policies", "etc/opt/edge/policies/managed", "etc/brave", "etc/brave/policies",
        "etc/brave/policies/managed"}},
      {"quiet: log lines but no sentence", {"uninstall", "--quiet"}, SetUpByHand, 0,
       kRemovedSystemFiles + kDeletedKitFiles, {}},
      {"quiet with a damaged state: the warning is a log line and stays",
       {"uninstall", "-quiet"},
       [](TestEnv& t) {
         kittest::MakeMachine(t);
         WriteFile(t.at("/var/lib/orvanthe-browser/state.json"), "[]");
       },
       0,
       "uninstall: " + kDamaged + "; removing the known files anyway\n" +
           "uninstall: deleted /var/lib/orvanthe-browser/state.json\n",
       {}, false},
      {"nothing there", {"uninstall"}, kittest::MakeMachine, 0, kRemovedSentence + kProgramSentence, {}, false},
      {"a foreign file keeps the kit directory, without a word",
       {"uninstall"},
       [](TestEnv& t) {
         SetUpByHand(t);
         WriteFile(t.at("/var/lib/orvanthe-browser/notes.txt"), "mine\n");
       },
       0, kRemovedSystemFiles + kDeletedKitFiles + kRemovedSentence + kProgramSentence,
       {"var/lib/orvanthe-browser", "var/lib/orvanthe-browser/notes.txt"}},
      {"temporary files of cut-short writes are swept wherever they lie",
       {"uninstall"},
       [](TestEnv& t) {
         SetUpByHand(t);
         for (const char* f : {"/etc/opt/chrome/policies/managed/orvanthe-browser.json.tmp",
                               "/etc/opt/chrome/policies/orvanthe-browser.json.0123456789ab.tmp",
                               "/etc/brave/policies/managed/orvanthe-browser.json.abcdefabcdef.tmp",
                               "/etc/brave/policies/orvanthe-browser.json.tmp",
                               "/usr/share/applications/orvanthe-browser-work.desktop.00112233aabb.tmp",
                               "/etc/systemd/system/orvanthe-browser.timer.445566778899.tmp",
                               "/var/lib/orvanthe-browser/state.json.a1b2c3d4e5f6.tmp",
                               "/var/lib/orvanthe-browser/setup-code.txt.0a0b0c0d0e0f.tmp"})
           WriteFile(t.at(f), "x", 0600);
       },
       0, kRemovedSystemFiles + kDeletedKitFiles + kRemovedSentence + kProgramSentence, {}},
      {"interrupted writes and a rotated log are cleared too",
       {"uninstall"},
       [](TestEnv& t) {
         kittest::MakeMachine(t);
         for (const char* f : {"config.json.tmp", "setup-code.txt.tmp", "state.json.tmp", "log.txt", "log.txt.1"})
           WriteFile(t.at(std::string("/var/lib/orvanthe-browser/") + f), "x");
       },
       0,
       "uninstall: deleted /var/lib/orvanthe-browser/config.json.tmp\n"
       "uninstall: deleted /var/lib/orvanthe-browser/setup-code.txt.tmp\n"
       "uninstall: deleted /var/lib/orvanthe-browser/state.json.tmp\n" +
           kRemovedSentence + kProgramSentence,
       {}, false},
  };
  const auto bare = BareMachine();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestEnv t;
    tc.prepare(t);
    if (tc.found) PlanRemoval(t);
    EXPECT_EQ(t.run(tc.args), tc.exit);
    EXPECT_EQ(t.out, tc.out);
    EXPECT_EQ(t.err, "");
    auto want = bare;
    want.insert(tc.left.begin(), tc.left.end());
    EXPECT_EQ(Tree(t.root.path()), want);
  }
}

TEST(UninstallTest, ASecondUninstallFindsNothingAndSaysSo) {
  TestEnv t;
  SetUpByHand(t);
  PlanRemoval(t);  // the first uninstall only
  ASSERT_EQ(t.run({"uninstall"}), 0);
  t.clearOutput();
  t.sys->calls.clear();
  EXPECT_EQ(t.run({"uninstall"}), 0);
  EXPECT_EQ(t.out, kRemovedSentence + kProgramSentence);
  EXPECT_EQ(t.err, "");
  EXPECT_EQ(t.sys->calls, std::vector<std::string>{});
}

TEST(UninstallTest, WhatIfAsAnOrdinaryUserChangesNothing) {
  TestEnv t;
  SetUpByHand(t);
  t.isRoot = false;
  const auto before = Tree(t.root.path());
  EXPECT_EQ(t.run({"uninstall", "--what-if", "--quiet"}), 0);
  EXPECT_EQ(t.out,
            "REMOVE  /etc/opt/chrome/policies/managed/orvanthe-browser.json   # uninstall\n"
            "REMOVE  /etc/chromium/policies/managed/orvanthe-browser.json   # uninstall\n"
            "REMOVE  /etc/opt/edge/policies/managed/orvanthe-browser.json   # uninstall\n"
            "REMOVE  /etc/brave/policies/managed/orvanthe-browser.json   # uninstall\n"
            "RMDIR   /etc/opt/chrome/policies/managed   # only if empty\n"
            "RMDIR   /etc/chromium/policies/managed   # only if empty\n"
            "RMDIR   /etc/opt/edge/policies/managed   # only if empty\n"
            "RMDIR   /etc/brave/policies/managed   # only if empty\n"
            "RMDIR   /etc/opt/chrome/policies   # only if empty\n"
            "RMDIR   /etc/chromium/policies   # only if empty\n"
            "RMDIR   /etc/opt/edge/policies   # only if empty\n"
            "RMDIR   /etc/brave/policies   # only if empty\n"
            "RMDIR   /etc/opt/chrome   # only if empty\n"
            "RMDIR   /etc/chromium   # only if empty\n"
            "RMDIR   /etc/opt/edge   # only if empty\n"
            "RMDIR   /etc/brave   # only if empty\n"
            "REMOVE  /usr/share/applications/orvanthe-browser-work.desktop\n"
            "REMOVE  /usr/share/applications/orvanthe-browser-private.desktop\n"
            "DISABLE orvanthe-browser.timer   # systemctl disable --now\n"
            "REMOVE  /etc/systemd/system/orvanthe-browser.service\n"
            "REMOVE  /etc/systemd/system/orvanthe-browser.timer\n"
            "REMOVE  /var/lib/orvanthe-browser/config.json (if present)\n"
            "REMOVE  /var/lib/orvanthe-browser/config.json.tmp (if present)\n"
            "REMOVE  /var/lib/orvanthe-browser/setup-code.txt (if present)\n"
            "REMOVE  /var/lib/orvanthe-browser/setup-code.txt.tmp (if present)\n"
            "REMOVE  /var/lib/orvanthe-browser/state.json (if present)\n"
            "REMOVE  /var/lib/orvanthe-browser/state.json.tmp (if present)\n"
            "REMOVE  /var/lib/orvanthe-browser/log.txt and /var/lib/orvanthe-browser\n");
  EXPECT_EQ(t.err, "");
  EXPECT_EQ(Tree(t.root.path()), before);  // no log file either
  EXPECT_EQ(t.sys->calls, std::vector<std::string>{});
}

TEST(UninstallTest, WhatIfShowsTheStateSentenceEvenWhenQuiet) {
  TestEnv t;
  t.isRoot = false;
  WriteFile(t.at("/var/lib/orvanthe-browser/state.json"), "{}");
  EXPECT_EQ(t.run({"uninstall", "--quiet", "--what-if"}), 0);
  EXPECT_EQ(Lines(t.out).at(0), "uninstall: " + kDamaged + "; removing the known files anyway\n");
  EXPECT_EQ(Lines(t.out).at(1),
            "The saved state could not be read (" + kDamaged + "); the known files are removed anyway.\n");
  EXPECT_TRUE(t.out.ends_with("REMOVE  /var/lib/orvanthe-browser/log.txt and /var/lib/orvanthe-browser\n"));
  EXPECT_TRUE(PathExists(t.at("/var/lib/orvanthe-browser/state.json")));
}

// A path the kit would delete that cannot go: a non-empty directory in its place.
void Undeletable(TestEnv& t, const std::string& systemPath) {
  ASSERT_EQ(::unlink(t.at(systemPath).c_str()), 0);
  WriteFile(t.at(systemPath + "/keep"), "x");
}

TEST(UninstallTest, FailuresDecideTheExitCodeAndTheClosingSentence) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> undeletable;
    int exit;
    std::string errorLine;
    bool closing;
  } cases[] = {
      {"timer unit", {"uninstall"}, {"/etc/systemd/system/orvanthe-browser.timer"}, 16,
       "timer: cannot remove /etc/systemd/system/orvanthe-browser.timer: ", true},
      {"timer unit, quiet", {"uninstall", "--quiet"}, {"/etc/systemd/system/orvanthe-browser.timer"}, 16,
       "timer: cannot remove /etc/systemd/system/orvanthe-browser.timer: ", false},
      {"launcher and timer unit",
       {"uninstall"},
       {"/usr/share/applications/orvanthe-browser-work.desktop", "/etc/systemd/system/orvanthe-browser.timer"},
       1,
       "launchers: cannot remove /usr/share/applications/orvanthe-browser-work.desktop: ",
       true},
      {"policy file", {"uninstall"}, {"/etc/chromium/policies/managed/orvanthe-browser.json"}, 1,
       "policies: cannot remove /etc/chromium/policies/managed/orvanthe-browser.json: ", true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestEnv t;
    SetUpByHand(t);
    PlanRemoval(t);  // what cannot be deleted does not stop the rest
    for (const auto& p : tc.undeletable) Undeletable(t, p);
    EXPECT_EQ(t.run(tc.args), tc.exit);
    EXPECT_NE(t.out.find(tc.errorLine), std::string::npos) << t.out;
    EXPECT_EQ(t.out.ends_with(kProgramSentence + kSomeFailed), tc.closing) << t.out;
    if (!tc.closing) {
      EXPECT_EQ(t.out.find("Some items"), std::string::npos);
    }
    // Everything else is still removed, the kit files included.
    EXPECT_FALSE(PathExists(t.at("/etc/opt/chrome/policies/managed/orvanthe-browser.json")));
    EXPECT_FALSE(PathExists(t.at("/usr/share/applications/orvanthe-browser-private.desktop")));
    EXPECT_FALSE(PathExists(t.at("/etc/systemd/system/orvanthe-browser.service")));
    EXPECT_FALSE(PathExists(t.at("/var/lib/orvanthe-browser/state.json")));
    EXPECT_FALSE(PathExists(t.at("/var/lib/orvanthe-browser")));
  }
}

const std::string kKeptSentence =
    "The setup code, configuration and log stay in /var/lib/orvanthe-browser: installing the package again puts "
    "the kit back, or run: sudo orvanthe-browser repair. \"sudo orvanthe-browser uninstall\" removes them too.\n";

// The kit directory as a removal with the setup kept leaves it.
const std::set<std::string> kKeptDir = {"var/lib/orvanthe-browser", "var/lib/orvanthe-browser/config.json",
                                         "var/lib/orvanthe-browser/log.txt", "var/lib/orvanthe-browser/state.json",
                                         "var/lib/orvanthe-browser/setup-code.txt"};

// The record SetUpByHand's machine keeps: the client's names, no launcher
// browser, nothing left to remove.
kit::State KeptRecord(const TestEnv& t) {
  kit::State s;
  s.Version = t.env.Version;
  s.ClientName = "Acme Logistics & Co.";
  s.ShortcutName = "Acme Logistics & Co";
  s.SetupKept = true;
  return s;
}

// --keep-setup takes off what the kit wrote into the browsers, the menu and
// the schedule, and keeps the setup code, configuration and log with a
// record that says so; with nothing to keep it removes as without it.
TEST(UninstallTest, KeepingTheSetup) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::function<void(TestEnv&)> prepare;
    int exit;
    std::string out;                                 ///< "" : not compared (a failure's output)
    std::set<std::string> left;                      ///< beside the bare machine
    std::function<void(kit::State&)> record;         ///< the kept record from KeptRecord; none: no record
  } cases[] = {
      {"set up", {"uninstall", "--keep-setup"}, SetUpByHand, 0,
       kRemovedSystemFiles + kRemovedSentence + kKeptSentence + kProgramSentence, kKeptDir, [](kit::State&) {}},
      {"quiet", {"uninstall", "--keep-setup", "--quiet"}, SetUpByHand, 0, kRemovedSystemFiles, kKeptDir,
       [](kit::State&) {}},
      {"a client switched off stays switched off, and the newest release seen stays known",
       {"uninstall", "--keep-setup", "--quiet"},
       [](TestEnv& t) {
         SetUpByHand(t);
         kit::State s = kit::loadState(t.env).state;
         s.Lifecycle.Off = true;
         s.Lifecycle.OffSince = "2025-03-01";
         s.HighestManifest = "1.4.0";
         s.Program = "/usr/bin/orvanthe-browser";
         s.LauncherName = "Acme";
         ASSERT_TRUE(kit::saveState(t.env, s));
       },
       0, kRemovedSystemFiles, kKeptDir,
       [](kit::State& s) {
         s.Lifecycle.Off = true;
         s.Lifecycle.OffSince = "2025-03-01";
         s.HighestManifest = "1.4.0";
       }},
      {"a launcher that cannot go stays named for a later uninstall",
       {"uninstall", "--keep-setup", "--quiet"},
       [](TestEnv& t) {
         SetUpByHand(t);
         Undeletable(t, "/usr/share/applications/orvanthe-browser-work.desktop");
       },
       1, "",
       [] {
         auto left = kKeptDir;
         left.insert({"usr/share/applications/orvanthe-browser-work.desktop",
                      "usr/share/applications/orvanthe-browser-work.desktop/keep"});
         return left;
       }(),
       [](kit::State& s) {
         s.Launchers = {"/usr/share/applications/orvanthe-browser-work.desktop",
                        "/usr/share/applications/orvanthe-browser-private.desktop"};
       }},
      {"only the code kept", {"uninstall", "--keep-setup", "--quiet"},
       [](TestEnv& t) {
         SetUpByHand(t);
         ASSERT_EQ(::unlink(t.at("/var/lib/orvanthe-browser/config.json").c_str()), 0);
       },
       0, kRemovedSystemFiles,
       [] {
         auto left = kKeptDir;
         left.erase("var/lib/orvanthe-browser/config.json");
         return left;
       }(),
       [](kit::State&) {}},
      {"no code, no configuration: an apply's record goes with the kit directory",
       {"uninstall", "--keep-setup"},
       [](TestEnv& t) {
         SetUpByHand(t);
         kit::State s = kit::loadState(t.env).state;
         s.Browser.clear();
         ASSERT_TRUE(kit::saveState(t.env, s));
         for (const char* f : {"config.json", "setup-code.txt"})
           ASSERT_EQ(::unlink(t.at(std::string("/var/lib/orvanthe-browser/") + f).c_str()), 0);
       },
       0,
       kRemovedSystemFiles + "uninstall: deleted /var/lib/orvanthe-browser/state.json\n" + kRemovedSentence +
           kProgramSentence,
       {}, nullptr},
  };
  const auto bare = BareMachine();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestEnv t;
    tc.prepare(t);
    PlanRemoval(t);
    EXPECT_EQ(t.run(tc.args), tc.exit);
    if (!tc.out.empty()) EXPECT_EQ(t.out, tc.out);
    auto want = bare;
    want.insert(tc.left.begin(), tc.left.end());
    EXPECT_EQ(Tree(t.root.path()), want);
    if (!tc.record) continue;
    kit::State record = KeptRecord(t);
    tc.record(record);
    const kit::LoadedState kept = kit::loadState(t.env);
    EXPECT_FALSE(kept.error);
    EXPECT_EQ(kept.state, record) << kit::encode(kept.state);
    EXPECT_NE(testsupport::ReadFile(t.at("/var/lib/orvanthe-browser/log.txt"))
                  .find("launchers: removed /usr/share/applications/orvanthe-browser-private.desktop"),
              std::string::npos);
  }
}

TEST(UninstallTest, WhatIfKeepingTheSetupNamesTheRecordAndChangesNothing) {
  TestEnv t;
  SetUpByHand(t);
  const auto before = Tree(t.root.path());
  EXPECT_EQ(t.run({"uninstall", "--keep-setup", "--what-if", "--detailed-exitcode"}), 4);
  EXPECT_EQ(t.err, "");
  EXPECT_EQ(Tree(t.root.path()), before);
  EXPECT_EQ(t.sys->calls, std::vector<std::string>{});
  EXPECT_NE(t.out.find("REMOVE  /usr/share/applications/orvanthe-browser-work.desktop\n"), std::string::npos);
  EXPECT_NE(t.out.find("/var/lib/orvanthe-browser/state.json   # the client's name and lifecycle, kept for repair\n"),
            std::string::npos)
      << t.out;
  for (const char* kept : {"config.json", "setup-code.txt", "log.txt"})
    EXPECT_EQ(t.out.find(std::string("REMOVE  /var/lib/orvanthe-browser/") + kept), std::string::npos) << kept;
}

TEST(UninstallTest, RefusedBeforeAnything) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool root;
    int exit;
    std::string errPrefix;
  } cases[] = {
      {"not root", {"uninstall"}, false, 14, "uninstall needs root: run it with sudo.\n"},
      {"unknown option", {"uninstall", "--force"}, true, 2,
       "flag provided but not defined: -force\nUsage of uninstall:\n"},
      {"help", {"uninstall", "-h"}, true, 2, "Usage of uninstall:\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestEnv t;
    SetUpByHand(t);
    t.isRoot = tc.root;
    const auto before = Tree(t.root.path());
    EXPECT_EQ(t.run(tc.args), tc.exit);
    EXPECT_TRUE(t.err.starts_with(tc.errPrefix)) << t.err;
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(Tree(t.root.path()), before);
  }
}

}  // namespace
