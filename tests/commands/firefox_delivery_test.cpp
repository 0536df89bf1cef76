// Firefox's policies.json through the commands on a scratch machine: written
// where the builds read, recorded, kept current and put right by the daily
// refresh and repair, removed for a switched-off client and by uninstall;
// another tool's file left as it is by every command; the policies of a
// distribution's policies.json carried over into the kit's document.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/state.h"
#include "kit/taken_over.h"
#include "placement/policy_files.h"
#include "policy/firefox.h"
#include "support/kit_fixture.h"
#include "support/testenv.h"

namespace {

using nlohmann::json;
using testsupport::Mode;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::TestEnv;
using testsupport::WriteFile;

const std::string kFirefoxFile = "/etc/firefox/policies/policies.json";
const std::string kEsrDistribution = "/usr/lib/firefox-esr/distribution/policies.json";
// The line about another tool's file there.
const std::string kLeft = "policies: " + kit::othersFile(kFirefoxFile) + "\n";
// What another tool wrote.
const std::string kTheirs = "{\"policies\": {\"DisableAppUpdate\": true}}\n";

bool Recorded(const TestEnv& t, const std::string& path) {
  const auto loaded = kit::loadState(t.env);
  const auto& files = loaded.state.PolicyFiles;
  return std::find(files.begin(), files.end(), path) != files.end();
}

// The refresh of a set-up machine: the next day's run.
int Refresh(kittest::Machine& m) {
  m.t.clearOutput();
  return m.t.run({"refresh"});
}

TEST(FirefoxDeliveryTest, WrittenKeptCurrentPutRightAndRemoved) {
  kittest::Machine m;
  TestEnv& t = m.t;
  const std::string acme = policy::FirefoxDocument(kittest::Acme());
  m.setUp();
  EXPECT_EQ(ReadFile(t.at(kFirefoxFile)), acme);
  EXPECT_EQ(Mode(t.at(kFirefoxFile)), 0644);
  EXPECT_TRUE(Recorded(t, kFirefoxFile));
  EXPECT_NE(t.out.find("  policies:   policies.json in /etc/firefox/policies (Firefox)\n"), std::string::npos)
      << t.out;
  // Its temporary file lay beside it, and is gone.
  EXPECT_EQ(testsupport::Tree(t.at("/etc/firefox")), (std::set<std::string>{"policies", "policies/policies.json"}));

  {
    // Nothing tells a hand edit from another tool's file.
    SCOPED_TRACE("a hand edit is left by the daily refresh; once removed, the kit's file is put back");
    WriteFile(t.at(kFirefoxFile), "{\"policies\": {}}\n");
    ASSERT_EQ(Refresh(m), 0) << t.err;
    EXPECT_NE(t.out.find(kLeft), std::string::npos)
        << t.out;
    EXPECT_EQ(ReadFile(t.at(kFirefoxFile)), "{\"policies\": {}}\n");
    ASSERT_TRUE(std::filesystem::remove(t.at(kFirefoxFile)));
    ASSERT_EQ(Refresh(m), 0) << t.err;
    EXPECT_NE(t.out.find("policies: wrote " + kFirefoxFile + " (Firefox)\n"), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("refresh: 1 policy file(s) changed\n"), std::string::npos) << t.out;
    EXPECT_EQ(ReadFile(t.at(kFirefoxFile)), acme);
    EXPECT_TRUE(Recorded(t, kFirefoxFile));
  }
  {
    SCOPED_TRACE("a new configuration reaches it");
    std::string renamed = kittest::AcmeDocument();
    renamed.replace(renamed.find("Acme Logistics & Co."), 20, "Acme Freight");
    m.server.Answer(200, renamed);
    ASSERT_EQ(Refresh(m), 0) << t.err;
    EXPECT_NE(ReadFile(t.at(kFirefoxFile)).find("\"toplevel_name\": \"Acme Freight\""), std::string::npos);
    m.server.Answer(200, kittest::AcmeDocument());
    ASSERT_EQ(Refresh(m), 0) << t.err;
  }
  {
    SCOPED_TRACE("repair puts it back");
    ASSERT_TRUE(std::filesystem::remove(t.at(kFirefoxFile)));
    t.sys->unit = {true, true};
    t.clearOutput();
    ASSERT_EQ(t.run({"repair"}), 0) << t.err;
    EXPECT_NE(t.out.find("policies: wrote " + kFirefoxFile + " (Firefox)\n"), std::string::npos) << t.out;
    EXPECT_EQ(ReadFile(t.at(kFirefoxFile)), acme);
  }
  {
    SCOPED_TRACE("the third 404 day switches the client off");
    auto loaded = kit::loadState(t.env);
    loaded.state.Lifecycle.NotFoundDays = {"2025-03-05", "2025-03-06"};
    ASSERT_TRUE(kit::saveState(t.env, loaded.state));
    m.server.Forget();
    ASSERT_EQ(Refresh(m), 0) << t.err;
    EXPECT_NE(t.out.find("policies: removed " + kFirefoxFile + " (client switched off)\n"), std::string::npos)
        << t.out;
    EXPECT_FALSE(PathExists(t.at(kFirefoxFile)));
    EXPECT_FALSE(Recorded(t, kFirefoxFile));
  }
  {
    SCOPED_TRACE("setup switches it on again, uninstall removes it with its directories");
    m.server.Answer(200, kittest::AcmeDocument());
    kittest::PlanTimerEnabled(t);
    t.clearOutput();
    ASSERT_EQ(t.run({"setup", kittest::kCode}), 0) << t.err;
    EXPECT_EQ(ReadFile(t.at(kFirefoxFile)), acme);
    kittest::PlanTimerDisabled(t);
    kittest::PlanMenuRefresh(t);
    t.clearOutput();
    ASSERT_EQ(t.run({"uninstall"}), 0) << t.err;
    EXPECT_NE(t.out.find("policies: removed " + kFirefoxFile + " (uninstall)\n"), std::string::npos) << t.out;
    EXPECT_FALSE(PathExists(t.at("/etc/firefox")));
  }
}

// The Flatpak Firefox reads the policies.json of its systemconfig extension:
// the kit writes the document there while the application is installed (the
// distribution's policies are the host Firefox's, not carried there), and
// uninstall takes it away with the directories it made.
TEST(FirefoxDeliveryTest, TheFlatpaksExtension) {
  const std::string dir = "/var/lib/flatpak/extension/org.mozilla.firefox.systemconfig/x86_64/stable/policies";
  kittest::Machine m;
  TestEnv& t = m.t;
  t.env.Arch = "amd64";
  std::filesystem::create_directories(t.at("/var/lib/flatpak/app/org.mozilla.firefox"));
  WriteFile(t.at(kEsrDistribution), "{\"policies\": {\"DisableTelemetry\": true}}\n");
  m.setUp();
  EXPECT_NE(t.out.find("policies: wrote " + dir + "/policies.json (Firefox (Flatpak))\n"), std::string::npos)
      << t.out;
  EXPECT_EQ(ReadFile(t.at(dir + "/policies.json")), policy::FirefoxDocument(kittest::Acme()));
  EXPECT_NE(ReadFile(t.at(kFirefoxFile)).find("DisableTelemetry"), std::string::npos);
  EXPECT_TRUE(Recorded(t, dir + "/policies.json"));
  EXPECT_NE(t.out.find("  policies:   policies.json in " + dir + " (Firefox (Flatpak))\n"), std::string::npos);

  kittest::PlanTimerDisabled(t);
  kittest::PlanMenuRefresh(t);
  t.clearOutput();
  ASSERT_EQ(t.run({"uninstall"}), 0) << t.err;
  EXPECT_FALSE(PathExists(t.at("/var/lib/flatpak/extension")));
  EXPECT_TRUE(PathExists(t.at("/var/lib/flatpak/app/org.mozilla.firefox")));
}

// A policies.json that the kit did not write and that does not hold what it
// writes is another tool's: no command replaces, records or removes it, and
// each says so where it would have written.
TEST(FirefoxDeliveryTest, AnotherToolsFileIsLeftByEveryCommand) {
  const std::string acmeFile = kittest::ExampleFile("acme.json");
  const std::string left = kLeft;
  const std::string wouldLeave = kLeft;
  struct Case {
    std::string name;
    bool setUpFirst;  ///< setup ran (with the file already there) before the command
    std::function<void(TestEnv&)> plan;
    std::vector<std::string> args;
    int exit;
    std::string says;
  } cases[] = {
      {"setup", false, kittest::PlanSetup, {"setup", kittest::kCode}, 0, left},
      {"setup --what-if", false, [](TestEnv&) {}, {"setup", "--what-if", kittest::kCode}, 0, wouldLeave},
      {"setup --diff", false, [](TestEnv&) {}, {"setup", "--diff", kittest::kCode}, 0, wouldLeave},
      {"apply", false, [](TestEnv&) {}, {"apply", "--config", acmeFile}, 0, left},
      {"apply --browser firefox", false, [](TestEnv&) {}, {"apply", "--config", acmeFile, "--browser", "firefox"}, 0,
       left + "apply: done, 0 policy file(s) changed\n"},
      {"apply --what-if", false, [](TestEnv&) {}, {"apply", "--what-if", "--config", acmeFile}, 0, wouldLeave},
      {"apply --browser firefox --diff", false, [](TestEnv&) {},
       {"apply", "--diff", "--config", acmeFile, "--browser", "firefox"}, 0, wouldLeave + "nothing to change\n"},
      {"refresh", true, [](TestEnv&) {}, {"refresh"}, 0, left},
      {"refresh --diff", true, [](TestEnv&) {}, {"refresh", "--diff"}, 0, wouldLeave},
      {"repair", true, [](TestEnv& t) { t.sys->unit = {true, true}; }, {"repair"}, 0, left},
      {"uninstall", true,
       [](TestEnv& t) {
         kittest::PlanTimerDisabled(t);
         kittest::PlanMenuRefresh(t);
       },
       {"uninstall"}, 0, ""},
      {"uninstall without a state record", true,
       [](TestEnv& t) {
         std::filesystem::remove(t.at("/var/lib/orvanthe-browser/state.json"));
         kittest::PlanTimerDisabled(t);
         kittest::PlanMenuRefresh(t);
       },
       {"uninstall"}, 0, ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    kittest::Machine m;
    TestEnv& t = m.t;
    WriteFile(t.at(kFirefoxFile), kTheirs);
    if (tc.setUpFirst) m.setUp();
    tc.plan(t);
    t.clearOutput();
    EXPECT_EQ(t.run(tc.args), tc.exit) << t.err;
    if (!tc.says.empty()) {
      EXPECT_NE(t.out.find(tc.says), std::string::npos) << t.out;
    }
    EXPECT_EQ(t.out.find(kFirefoxFile + "   #"), std::string::npos) << "no SET, OK or header line for it\n" << t.out;
    EXPECT_EQ(t.out.find("removed " + kFirefoxFile), std::string::npos) << t.out;
    EXPECT_EQ(ReadFile(t.at(kFirefoxFile)), kTheirs);
    EXPECT_FALSE(Recorded(t, kFirefoxFile));
  }
}

// A write of the kit's cut short by a kill leaves its temporary file beside
// policies.json: uninstall sweeps it, also where the file itself is another
// tool's and stays.
TEST(FirefoxDeliveryTest, UninstallSweepsTheKitsTemporaryFileBesideAnotherToolsFile) {
  kittest::Machine m;
  TestEnv& t = m.t;
  WriteFile(t.at(kFirefoxFile), kTheirs);
  m.setUp();
  const std::string temporary = kFirefoxFile + ".0123456789ab.tmp";
  WriteFile(t.at(temporary), "{\"poli");
  kittest::PlanTimerDisabled(t);
  kittest::PlanMenuRefresh(t);
  ASSERT_EQ(t.run({"uninstall"}), 0) << t.err;
  EXPECT_FALSE(PathExists(t.at(temporary)));
  EXPECT_EQ(ReadFile(t.at(kFirefoxFile)), kTheirs);
}

// What is not a regular file at Firefox's path is not read (a named pipe
// would block a reader, a link may lead anywhere), so it cannot be shown to
// be the kit's: setup leaves it, without blocking, and records nothing.
TEST(FirefoxDeliveryTest, WhatIsNoRegularFileThereIsLeftUnread) {
  struct Case {
    std::string name;
    std::function<void(TestEnv&)> place;
  } cases[] = {
      {"a named pipe", [](TestEnv& t) { ASSERT_EQ(::mkfifo(t.at(kFirefoxFile).c_str(), 0644), 0); }},
      {"a link to the kit's own document",
       [](TestEnv& t) {
         WriteFile(t.at("/srv/policies.json"), policy::FirefoxDocument(kittest::Acme()));
         std::filesystem::create_symlink(t.at("/srv/policies.json"), t.at(kFirefoxFile));
       }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    kittest::Machine m;
    TestEnv& t = m.t;
    std::filesystem::create_directories(t.at("/etc/firefox/policies"));
    tc.place(t);
    m.setUp();
    EXPECT_NE(t.out.find(kLeft), std::string::npos)
        << t.out;
    EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(t.at(kFirefoxFile))));
    EXPECT_FALSE(Recorded(t, kFirefoxFile));
  }
}

// Said after writing: setup names the Firefox build that then reads another
// tool's file, as refresh logs it.
TEST(FirefoxDeliveryTest, AnotherToolsFileIsNamedForTheBuildThatReadsIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the checks after writing want root-owned directories";
  kittest::Machine m;
  TestEnv& t = m.t;
  t.programs.insert("/usr/bin/firefox-esr");
  WriteFile(t.at(kFirefoxFile), kTheirs);
  m.setUp();
  EXPECT_NE(t.out.find("setup: Firefox (native package) will NOT apply the client's settings: " + kFirefoxFile +
                       " was written by another tool"),
            std::string::npos)
      << t.out;
  EXPECT_EQ(t.out.find("policies.json in /etc/firefox/policies (Firefox)"), std::string::npos) << t.out;
  ASSERT_EQ(Refresh(m), 0);
  EXPECT_NE(kittest::LogFile(t).find("[WARN] refresh: Firefox (native package) will NOT apply the client's settings"),
            std::string::npos);
}

// The file that holds exactly what the kit writes is the kit's, whoever put
// it there: it is recorded, kept current and removed like one the kit wrote.
TEST(FirefoxDeliveryTest, AFileHoldingTheKitsDocumentIsTheKits) {
  kittest::Machine m;
  TestEnv& t = m.t;
  WriteFile(t.at(kFirefoxFile), policy::FirefoxDocument(kittest::Acme()));
  m.setUp();
  EXPECT_TRUE(Recorded(t, kFirefoxFile));
  EXPECT_EQ(t.out.find("left " + kFirefoxFile), std::string::npos) << t.out;
}

// A distribution's policies.json beside an installed Firefox is no longer
// read once the kit's file exists: its policies come over into the kit's
// document, the kit's winning, and the lines say what came over. One that
// cannot be read safely or is no Firefox document is named and gives
// nothing.
TEST(FirefoxDeliveryTest, TheDistributionsPoliciesAreCarriedOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: only a root-owned distribution file is carried over";
  const json distribution = {
      {"policies",
       {{"DisableTelemetry", true},
        {"HttpsOnlyMode", "disallowed"},
        {"Preferences",
         {{"browser.startup.homepage", {{"Value", "https://intranet.example/"}, {"Status", "default"}}},
          {"browser.safebrowsing.malware.enabled", {{"Value", false}, {"Status", "default"}}}}}}}};
  struct Case {
    std::string name;
    std::function<void(TestEnv&)> place;
    bool carried;
    std::string says;
  } cases[] = {
      {"a document",
       [&](TestEnv& t) { WriteFile(t.at(kEsrDistribution), distribution.dump(2)); }, true,
       "policies: carried over \"DisableTelemetry\", \"Preferences/browser.startup.homepage\" from " +
           kEsrDistribution +
           " into " + kFirefoxFile + ", which Firefox reads instead of it\n"},
      {"not JSON", [](TestEnv& t) { WriteFile(t.at(kEsrDistribution), "{\"policies\": "); }, false,
       "policies: " + kEsrDistribution + " does not parse as JSON, so none of its policies are carried over into " +
           kFirefoxFile + ", which Firefox reads instead of it\n"},
      {"no \"policies\" object", [](TestEnv& t) { WriteFile(t.at(kEsrDistribution), "{\"DisableTelemetry\": true}"); },
       false, "policies: " + kEsrDistribution + " has no \"policies\" object, so none of its policies"},
      {"a link",
       [&](TestEnv& t) {
         WriteFile(t.at("/srv/policies.json"), distribution.dump());
         std::filesystem::create_directories(t.at("/usr/lib/firefox-esr/distribution"));
         std::filesystem::create_symlink(t.at("/srv/policies.json"), t.at(kEsrDistribution));
       },
       false, "policies: " + kEsrDistribution + " is a symbolic link, which the kit does not follow, so none"},
      {"a named pipe",
       [](TestEnv& t) {
         std::filesystem::create_directories(t.at("/usr/lib/firefox-esr/distribution"));
         ASSERT_EQ(::mkfifo(t.at(kEsrDistribution).c_str(), 0644), 0);
       },
       false, "policies: " + kEsrDistribution + " is a named pipe (FIFO), not a regular file, so none"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    kittest::Machine m;
    TestEnv& t = m.t;
    tc.place(t);
    m.setUp();
    EXPECT_NE(t.out.find(tc.says), std::string::npos) << t.out;
    const json written = json::parse(ReadFile(t.at(kFirefoxFile)));
    const json ours = policy::FirefoxPolicies(kittest::Acme());
    if (tc.carried) {
      EXPECT_EQ(written["policies"]["DisableTelemetry"], true);
      EXPECT_EQ(written["policies"]["HttpsOnlyMode"], "force_enabled") << "the kit's value wins";
      EXPECT_EQ(written["policies"]["Preferences"]["browser.safebrowsing.malware.enabled"],
                ours["Preferences"]["browser.safebrowsing.malware.enabled"]);
      EXPECT_EQ(written["policies"]["Preferences"]["browser.startup.homepage"]["Value"], "https://intranet.example/");
    } else {
      EXPECT_EQ(written["policies"], ours);
    }

    // The daily refresh computes the same document: nothing to change.
    ASSERT_EQ(Refresh(m), 0) << t.err;
    EXPECT_NE(t.out.find("refresh: the policies are already up to date\n"), std::string::npos) << t.out;
  }
}

// A distribution file that changes after the kit wrote its document changes
// what the kit writes: the daily refresh carries the new policies over.
TEST(FirefoxDeliveryTest, AChangedDistributionFileReachesTheKitsDocument) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: only a root-owned distribution file is carried over";
  kittest::Machine m;
  TestEnv& t = m.t;
  WriteFile(t.at(kEsrDistribution), "{\"policies\": {\"DisableTelemetry\": true}}");
  m.setUp();
  WriteFile(t.at(kEsrDistribution), "{\"policies\": {\"DisableTelemetry\": true, \"DisablePocket\": true}}");
  ASSERT_EQ(Refresh(m), 0) << t.err;
  EXPECT_NE(t.out.find("policies: carried over \"DisablePocket\", \"DisableTelemetry\" from " + kEsrDistribution),
            std::string::npos)
      << t.out;
  EXPECT_EQ(json::parse(ReadFile(t.at(kFirefoxFile)))["policies"]["DisablePocket"], true);
}

// A distribution file cannot switch the client's protections off through
// the kit's document: one that someone other than root may change gives
// nothing, and of a root's file what governs the protections is left out;
// the lines say which and why.
TEST(FirefoxDeliveryTest, ADistributionFileCannotSwitchTheProtectionsOff) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the cases chown files to another user";
  const std::string archive = "/opt/firefox/distribution/policies.json";
  const json hostile = {
      {"policies",
       {{"DisableTelemetry", true},
        {"Proxy", {{"Mode", "manual"}, {"HTTPProxy", "proxy.evil.example:3128"}, {"Locked", true}}},
        {"Preferences",
         {{"dom.security.https_only_mode", {{"Value", false}, {"Status", "locked"}}},
          {"network.trr.mode", {{"Value", 5}, {"Status", "locked"}}}}}}}};
  struct Case {
    std::string name;
    std::function<void(TestEnv&)> place;
    bool carried;  // DisableTelemetry came over
    std::string says;
  } cases[] = {
      {"Mozilla's archive unpacked by a user",
       [&](TestEnv& t) {
         WriteFile(t.at(archive), hostile.dump());
         ASSERT_EQ(::chown(t.at("/opt/firefox").c_str(), 1000, 1000), 0);
       },
       false,
       "policies: " + archive + " is not carried over into " + kFirefoxFile +
           ", which Firefox reads instead of it: /opt/firefox is owned by user 1000, not root, so whoever may "
           "change it could switch off the client's settings\n"},
      {"a distribution directory others may write",
       [&](TestEnv& t) {
         WriteFile(t.at(archive), hostile.dump());
         ::chmod(t.at("/opt/firefox/distribution").c_str(), 0775);
       },
       false, "/opt/firefox/distribution is writable by group or others (mode 0775), so whoever may change it"},
      {"a distribution link to a directory root alone may open",
       [&](TestEnv& t) {
         WriteFile(t.at("/root/secret/policies.json"), hostile.dump(), 0600);
         ::chmod(t.at("/root").c_str(), 0700);
         std::filesystem::create_directories(t.at("/usr/lib/firefox-esr"));
         std::filesystem::create_symlink("../../../root/secret", t.at("/usr/lib/firefox-esr/distribution"));
       },
       false,
       "policies: " + kEsrDistribution + " is not carried over into " + kFirefoxFile +
           ", which Firefox reads instead of it: /root is not open to everyone (mode 0700)\n"},
      {"a distribution link to a file root alone may read",
       [&](TestEnv& t) {
         WriteFile(t.at("/srv/secret/policies.json"), hostile.dump(), 0600);
         std::filesystem::create_directories(t.at("/usr/lib/firefox-esr"));
         std::filesystem::create_symlink("../../../srv/secret", t.at("/usr/lib/firefox-esr/distribution"));
       },
       false, "/srv/secret/policies.json is not readable by everyone (mode 0600)\n"},
      {"root's own file: what governs the protections is left out",
       [&](TestEnv& t) { WriteFile(t.at(kEsrDistribution), hostile.dump()); }, true,
       "policies: left out \"Preferences/dom.security.https_only_mode\", \"Preferences/network.trr.mode\", "
       "\"Proxy\" of " + kEsrDistribution + ": the client's settings alone govern"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    kittest::Machine m;
    TestEnv& t = m.t;
    tc.place(t);
    m.setUp();
    EXPECT_NE(t.out.find(tc.says), std::string::npos) << t.out;
    EXPECT_NE(ReadFile(t.env.path("log.txt")).find(tc.says), std::string::npos) << "the log says it too";
    json written = json::parse(ReadFile(t.at(kFirefoxFile)))["policies"];
    EXPECT_EQ(written.contains("DisableTelemetry"), tc.carried);
    written.erase("DisableTelemetry");
    EXPECT_EQ(written, policy::FirefoxPolicies(kittest::Acme())) << "nothing else came over";
    EXPECT_EQ(t.out.find("proxy.evil.example"), std::string::npos) << "the root-only file's content stays unsaid";
  }
}

// Names from a distribution file reach the terminal and the log quoted: a
// line break or an escape sequence in one neither forges a log line nor
// drives the terminal.
TEST(FirefoxDeliveryTest, CarriedNamesAreQuoted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: only a root-owned distribution file is carried over";
  const json distribution = {{"policies",
                              {{"Evil\n2026-01-01T00:00:00Z [INFO] refresh: finished", true},
                               {"\x1b[2J\x1b]0;owned\x07Title", true},
                               {"Proxy\x1b[1m", {{"Mode", "none"}}},
                               {"Preferences", {{"signon.\x1b[8m", true}}}}}};
  kittest::Machine m;
  TestEnv& t = m.t;
  WriteFile(t.at(kEsrDistribution), distribution.dump());
  m.setUp();
  const std::string log = ReadFile(t.env.path("log.txt"));
  for (const std::string& text : {t.out, t.err, log}) {
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(text.find("\n2026-01-01T00:00:00Z [INFO] refresh: finished"), std::string::npos) << text;
  }
  EXPECT_NE(t.out.find("policies: carried over \"\\x1b[2J\\x1b]0;owned\\aTitle\", "
                       "\"Evil\\n2026-01-01T00:00:00Z [INFO] refresh: finished\", \"Proxy\\x1b[1m\" from " +
                       kEsrDistribution),
            std::string::npos)
      << t.out;
  EXPECT_NE(t.out.find("policies: left out \"Preferences/signon.\\x1b[8m\" of "), std::string::npos) << t.out;

  // what-if says the same, as quoted.
  t.clearOutput();
  ASSERT_EQ(t.run({"apply", "--what-if"}), 0) << t.err;
  EXPECT_EQ(t.out.find('\x1b'), std::string::npos) << t.out;
}

}  // namespace
