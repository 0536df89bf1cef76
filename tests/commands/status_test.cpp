#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "desktop/desktop_entry.h"
#include "desktop/timer.h"
#include "kit/last_refresh.h"
#include "kit/state.h"
#include "policy/browsers.h"
#include "policy/chromium.h"
#include "policy/firefox.h"
#include "reach/browsers.h"
#include "support/kit_fixture.h"
#include "support/testenv.h"

namespace {

using testsupport::TestEnv;
using testsupport::WriteFile;

const std::string kHeader = "orvanthe-browser 1.0.0 (linux/amd64)\n";
// The verdict where nothing can be checked: not set up, or no usable record.
const std::string kUnchecked = "verdict:    NOT applied: nothing could be checked; the state line below says why\n";
const std::string kNotSetUp =
    "state:      not set up (run: sudo orvanthe-browser setup XXXX-XXXX-XXXX with the client's setup code)\n";
const std::string kNoBrowsers =
    "browser:    Google Chrome   not installed                                 policy file absent (/etc/opt/chrome/policies/managed/orvanthe-browser.json)\n"
    "browser:    Chromium        not installed                                 policy file absent (/etc/chromium/policies/managed/orvanthe-browser.json)\n"
    "browser:    Microsoft Edge  not installed                                 policy file absent (/etc/opt/edge/policies/managed/orvanthe-browser.json)\n"
    "browser:    Brave           not installed                                 policy file absent (/etc/brave/policies/managed/orvanthe-browser.json)\n"
    "browser:    Firefox         not installed                                 policy file absent (/etc/firefox/policies/policies.json)\n";
const std::string kNoLaunchers =
    "launcher:   /usr/share/applications/orvanthe-browser-work.desktop absent\n"
    "launcher:   /usr/share/applications/orvanthe-browser-private.desktop absent\n";
const std::string kBothLaunchers =
    "launcher:   /usr/share/applications/orvanthe-browser-work.desktop present\n"
    "launcher:   /usr/share/applications/orvanthe-browser-private.desktop present\n";
const std::string kKeysAndLog =
    "keys:       0 update key(s) compiled in (update check is log-only on Linux)\n"
    "log:        /var/lib/orvanthe-browser/log.txt\n";

// A machine set up for Acme (without an enrolment token) with the launchers
// opening `browser`: state, code, configuration, all five policy files, both
// launchers and the systemd units, each as the kit writes it, below a root
// open to everyone like a real /.
void SetUpAcme(TestEnv& t, const std::string& browser = "chrome") {
  ::chmod(t.root.path().c_str(), 0755);
  config::Config acme = kittest::Acme();
  acme.ChromeEnrollmentToken.clear();
  kit::State s;
  s.Version = "1.0.0";
  s.Browser = browser;
  s.ClientName = "Acme Logistics & Co.";
  s.ShortcutName = "Acme Logistics & Co";
  s.LauncherName = s.ShortcutName;
  s.Program = "/usr/bin/orvanthe-browser";
  for (const policy::Browser& b : policy::AllBrowsers()) {
    WriteFile(t.at(b.PolicyPath()), b.IsFirefox() ? policy::FirefoxDocument(acme) : policy::Document(acme, b));
    s.PolicyFiles.push_back(b.PolicyPath());
  }
  ASSERT_TRUE(kit::saveState(t.env, s));
  WriteFile(t.at("/var/lib/orvanthe-browser/config.json"), acme.Canonical());
  WriteFile(t.at("/var/lib/orvanthe-browser/setup-code.txt"), "ABCDEFGHJKLM\n", 0600);
  const policy::Browser shown = *policy::ByKey(browser);
  for (const char* mode : {"work", "private"}) {
    WriteFile(t.at(std::string("/usr/share/applications/orvanthe-browser-") + mode + ".desktop"),
              desktop::DesktopEntry(mode, s.ShortcutName, s.Program, s.Version, shown));
  }
  WriteFile(t.at("/etc/systemd/system/orvanthe-browser.service"), desktop::ServiceUnitText(s.Program));
  WriteFile(t.at("/etc/systemd/system/orvanthe-browser.timer"), desktop::TimerUnitText());
}

// The report without its verdict and problem lines.
std::string WithoutVerdict(const std::string& report) {
  std::string out;
  for (const std::string& line : kittest::Lines(report)) {
    if (!line.starts_with("verdict:    ") && !line.starts_with("problem:    ")) out += line;
  }
  return out;
}

void SaveLifecycle(TestEnv& t, const lifecycle::State& l) {
  auto loaded = kit::loadState(t.env);
  ASSERT_FALSE(loaded.error);
  loaded.state.Lifecycle = l;
  ASSERT_TRUE(kit::saveState(t.env, loaded.state));
}

const std::string kChromeSetUp =
    "browser:    Google Chrome   /usr/bin/google-chrome-stable                 policy file present (/etc/opt/chrome/policies/managed/orvanthe-browser.json)\n"
    "browser:    Chromium        not installed                                 policy file present (/etc/chromium/policies/managed/orvanthe-browser.json)\n"
    "browser:    Microsoft Edge  not installed                                 policy file present (/etc/opt/edge/policies/managed/orvanthe-browser.json)\n"
    "browser:    Brave           not installed                                 policy file present (/etc/brave/policies/managed/orvanthe-browser.json)\n"
    "browser:    Firefox         not installed                                 policy file present (/etc/firefox/policies/policies.json)\n";

TEST(StatusTest, Report) {
  struct Case {
    std::string name;
    std::function<void(TestEnv&)> prepare;
    std::string want;
  } cases[] = {
      {"never set up", [](TestEnv&) {},
       kHeader +
           "verdict:    NOT applied: nothing could be checked; the state line below says why\n" + kNotSetUp + kNoBrowsers + kNoLaunchers + "refresh:    not scheduled\n" + kKeysAndLog},
      {"damaged state",
       [](TestEnv& t) {
         WriteFile(t.at("/var/lib/orvanthe-browser/state.json"), "{\"v\": 2}\n");
       },
       kHeader +
           "verdict:    NOT applied: nothing could be checked; the state line below says why\n" +
           "state:      the saved kit state is damaged; run: sudo orvanthe-browser repair to rebuild it from the kit's files\n" +
           kNoBrowsers + kNoLaunchers + "refresh:    not scheduled\n" + kKeysAndLog},
      {"set up as root",
       [](TestEnv& t) {
         SetUpAcme(t);
         t.programs = {"/usr/bin/google-chrome-stable"};
         t.sys->unit = {true, false};
         t.env.PubKeys.resize(2);
       },
       kHeader +
           "verdict:    NOT all applied: 1 problem(s); run: sudo orvanthe-browser verify\n"
           "problem:    the timer orvanthe-browser.timer is enabled but not started: the client's settings are not refreshed until the machine starts again; run: sudo orvanthe-browser repair\n" + "client:     Acme Logistics & Co.\n" + "code:       ABCD-****-****\n" +
           "launcher:   Google Chrome (/usr/bin/google-chrome-stable)\n" + "state:      active\n" + kChromeSetUp +
           kBothLaunchers + "refresh:    systemd timer orvanthe-browser.timer present, enabled=true active=false\n" +
           "keys:       2 update key(s) compiled in (update check is log-only on Linux)\n" +
           "log:        /var/lib/orvanthe-browser/log.txt\n"},
      {"two recorded 404 days, code file lost, cron instead of systemd",
       [](TestEnv& t) {
         SetUpAcme(t, "brave");
         lifecycle::State l;
         l.NotFoundDays = {"2025-03-05", "2025-03-06"};
         SaveLifecycle(t, l);
         ::unlink(t.at("/var/lib/orvanthe-browser/setup-code.txt").c_str());
         ::unlink(t.at("/etc/systemd/system/orvanthe-browser.timer").c_str());
         WriteFile(t.at("/etc/cron.daily/orvanthe-browser"), "#!/bin/sh\n", 0755);
         t.programs = {"/usr/bin/brave-browser"};
       },
       kHeader +
           "verdict:    NOT all applied: 3 problem(s); run: sudo orvanthe-browser verify\n"
           "problem:    /etc/systemd/system/orvanthe-browser.timer is missing: the client's settings are not refreshed daily; run: sudo orvanthe-browser repair\n"
           "problem:    the timer orvanthe-browser.timer is not enabled: the client's settings are not refreshed daily; run: sudo orvanthe-browser repair\n"
           "problem:    /var/lib/orvanthe-browser/setup-code.txt is missing: the daily refresh cannot ask for the client's configuration; run: sudo orvanthe-browser setup XXXX-XXXX-XXXX with the client's setup code\n" + "client:     Acme Logistics & Co.\n" +
           "code:       missing (/var/lib/orvanthe-browser/setup-code.txt); the daily refresh does nothing "
           "until setup runs again\n" +
           "launcher:   Brave (/usr/bin/brave-browser)\n" + "state:      server answered 404 on 2 day(s)\n" +
           "browser:    Google Chrome   not installed                                 policy file present (/etc/opt/chrome/policies/managed/orvanthe-browser.json)\n"
           "browser:    Chromium        not installed                                 policy file present (/etc/chromium/policies/managed/orvanthe-browser.json)\n"
           "browser:    Microsoft Edge  not installed                                 policy file present (/etc/opt/edge/policies/managed/orvanthe-browser.json)\n"
           "browser:    Brave           /usr/bin/brave-browser                        policy file present (/etc/brave/policies/managed/orvanthe-browser.json)\n"
           "browser:    Firefox         not installed                                 policy file present (/etc/firefox/policies/policies.json)\n" +
           kBothLaunchers + "refresh:    /etc/cron.daily/orvanthe-browser present (cron.daily)\n" + kKeysAndLog},
      {"switched off, whatever the number of days",
       [](TestEnv& t) {
         SetUpAcme(t);
         lifecycle::State l;
         l.Off = true;
         l.OffSince = "2025-03-06";
         l.NotFoundDays = {"2025-03-04", "2025-03-05", "2025-03-06"};
         SaveLifecycle(t, l);
         t.programs = {"/usr/bin/google-chrome-stable"};
         t.sys->systemd = false;  // no systemd: both answers false
         t.sys->unit = {true, true};
       },
       kHeader +
           "verdict:    NOT all applied: 2 problem(s); run: sudo orvanthe-browser verify\n"
           "problem:    Google Chrome (native package): the client is switched off (the server no longer knows its setup code): the kit removed its policy files\n"
           "problem:    /etc/cron.daily/orvanthe-browser is missing: the client's settings are not refreshed daily; run: sudo orvanthe-browser repair\n" + "client:     Acme Logistics & Co.\n" + "code:       ABCD-****-****\n" +
           "launcher:   Google Chrome (/usr/bin/google-chrome-stable)\n" +
           "state:      switched off since 2025-03-06 (policies removed, launchers open the plain browser)\n" +
           kChromeSetUp + kBothLaunchers +
           "refresh:    systemd timer orvanthe-browser.timer present, enabled=false active=false\n" + kKeysAndLog},
      {"chosen browser gone, another remains; stored text is not a code",
       [](TestEnv& t) {
         SetUpAcme(t, "edge");
         WriteFile(t.at("/var/lib/orvanthe-browser/setup-code.txt"), "not a code\n", 0600);
         t.programs = {"/usr/bin/google-chrome", "/usr/bin/brave-browser"};
       },
       kHeader +
           "verdict:    NOT all applied: 2 problem(s); run: sudo orvanthe-browser verify\n"
           "problem:    the timer orvanthe-browser.timer is not enabled: the client's settings are not refreshed daily; run: sudo orvanthe-browser repair\n"
           "problem:    /var/lib/orvanthe-browser/setup-code.txt does not hold a setup code: the daily refresh stops at it; run: sudo orvanthe-browser setup XXXX-XXXX-XXXX with the client's setup code\n" + "client:     Acme Logistics & Co.\n" +
           "launcher:   Google Chrome (/usr/bin/google-chrome); Microsoft Edge was chosen at setup but is not installed\n" +
           "state:      active\n" +
           "browser:    Google Chrome   /usr/bin/google-chrome                        policy file present (/etc/opt/chrome/policies/managed/orvanthe-browser.json)\n"
           "browser:    Chromium        not installed                                 policy file present (/etc/chromium/policies/managed/orvanthe-browser.json)\n"
           "browser:    Microsoft Edge  not installed                                 policy file present (/etc/opt/edge/policies/managed/orvanthe-browser.json)\n"
           "browser:    Brave           /usr/bin/brave-browser                        policy file present (/etc/brave/policies/managed/orvanthe-browser.json)\n"
           "browser:    Firefox         not installed                                 policy file present (/etc/firefox/policies/policies.json)\n" +
           kBothLaunchers + "refresh:    systemd timer orvanthe-browser.timer present, enabled=false active=false\n" +
           kKeysAndLog},
      {"only Firefox installed: it opens",
       [](TestEnv& t) {
         SetUpAcme(t);
         t.programs = {"/usr/bin/firefox-esr"};
       },
       kHeader +
           "verdict:    NOT all applied: 1 problem(s); run: sudo orvanthe-browser verify\n"
           "problem:    the timer orvanthe-browser.timer is not enabled: the client's settings are not refreshed daily; run: sudo orvanthe-browser repair\n" + "client:     Acme Logistics & Co.\n" + "code:       ABCD-****-****\n" +
           "launcher:   Firefox (/usr/bin/firefox-esr); Google Chrome was chosen at setup but is not installed\n" +
           "state:      active\n" +
           "browser:    Google Chrome   not installed                                 policy file present (/etc/opt/chrome/policies/managed/orvanthe-browser.json)\n"
           "browser:    Chromium        not installed                                 policy file present (/etc/chromium/policies/managed/orvanthe-browser.json)\n"
           "browser:    Microsoft Edge  not installed                                 policy file present (/etc/opt/edge/policies/managed/orvanthe-browser.json)\n"
           "browser:    Brave           not installed                                 policy file present (/etc/brave/policies/managed/orvanthe-browser.json)\n"
           "browser:    Firefox         /usr/bin/firefox-esr                          policy file present (/etc/firefox/policies/policies.json)\n" +
           kBothLaunchers + "refresh:    systemd timer orvanthe-browser.timer present, enabled=false active=false\n" +
           kKeysAndLog},
      {"set up, no browser left, launchers gone",
       [](TestEnv& t) {
         SetUpAcme(t);
         ::unlink(t.at("/usr/share/applications/orvanthe-browser-work.desktop").c_str());
         ::unlink(t.at("/usr/share/applications/orvanthe-browser-private.desktop").c_str());
       },
       kHeader +
           "verdict:    NOT all applied: 3 problem(s); run: sudo orvanthe-browser verify\n"
           "problem:    /usr/share/applications/orvanthe-browser-work.desktop is missing: the applications menu has no \"Acme Logistics & Co Work\" entry; run: sudo orvanthe-browser repair\n"
           "problem:    /usr/share/applications/orvanthe-browser-private.desktop is missing: the applications menu has no \"Acme Logistics & Co Private+\" entry; run: sudo orvanthe-browser repair\n"
           "problem:    the timer orvanthe-browser.timer is not enabled: the client's settings are not refreshed daily; run: sudo orvanthe-browser repair\n" + "client:     Acme Logistics & Co.\n" + "code:       ABCD-****-****\n" +
           "launcher:   no supported browser installed (Google Chrome, Chromium, Microsoft Edge, Brave or Firefox from a "
           ".deb/.rpm)\n" +
           "state:      active\n" +
           "browser:    Google Chrome   not installed                                 policy file present (/etc/opt/chrome/policies/managed/orvanthe-browser.json)\n"
           "browser:    Chromium        not installed                                 policy file present (/etc/chromium/policies/managed/orvanthe-browser.json)\n"
           "browser:    Microsoft Edge  not installed                                 policy file present (/etc/opt/edge/policies/managed/orvanthe-browser.json)\n"
           "browser:    Brave           not installed                                 policy file present (/etc/brave/policies/managed/orvanthe-browser.json)\n"
           "browser:    Firefox         not installed                                 policy file present (/etc/firefox/policies/policies.json)\n" +
           kNoLaunchers + "refresh:    systemd timer orvanthe-browser.timer present, enabled=false active=false\n" +
           kKeysAndLog},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestEnv t;
    tc.prepare(t);
    EXPECT_EQ(t.run({"status"}), 0);
    // Without root the scratch root is the test user's, which the checks of
    // the builds rightly report: the verdict is then compared by the test
    // of the verdict alone, which needs root.
    if (::geteuid() == 0) {
      EXPECT_EQ(t.out, tc.want);
    } else {
      EXPECT_EQ(WithoutVerdict(t.out), WithoutVerdict(tc.want));
    }
    EXPECT_EQ(t.err, "");
  }
}

// A record that cannot be used is said once, in its own words that send the
// reader to repair, and never as "not set up" (which would send them to
// setup); the JSON report keeps set_up false beside the state_error.
TEST(StatusTest, AnUnusableRecordIsSaidAlone) {
  const std::string damaged(kit::kDamagedState);
  struct Case {
    std::string name;
    std::function<void(TestEnv&)> prepare;
    std::string stateLine;  // after "state:      "
  } cases[] = {
      {"not JSON, nothing else of the kit",
       [](TestEnv& t) { WriteFile(t.at("/var/lib/orvanthe-browser/state.json"), "{"); }, damaged},
      {"another version of the record on a set-up machine",
       [](TestEnv& t) {
         SetUpAcme(t);
         WriteFile(t.at("/var/lib/orvanthe-browser/state.json"), "{\"v\": 2}\n");
       },
       damaged},
      {"a directory in its place",
       [](TestEnv& t) { std::filesystem::create_directories(t.at("/var/lib/orvanthe-browser/state.json")); },
       "/var/lib/orvanthe-browser/state.json is a directory, not a regular file, so the saved kit state cannot be used; run: sudo "
       "orvanthe-browser repair to rebuild it from the kit's files"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestEnv t;
    tc.prepare(t);
    EXPECT_EQ(t.run({"status"}), 0);
    EXPECT_EQ(t.err, "");
    EXPECT_NE(t.out.find(kHeader + kUnchecked + "state:      " + tc.stateLine + "\n"), std::string::npos) << t.out;
    EXPECT_EQ(t.out.find("not set up"), std::string::npos) << t.out;
    EXPECT_EQ(t.out.find("\nstate:"), t.out.rfind("\nstate:")) << "more than one state line:\n" << t.out;
    t.clearOutput();
    EXPECT_EQ(t.run({"status", "--json"}), 0);
    const nlohmann::json j = nlohmann::json::parse(t.out);
    EXPECT_EQ(j["set_up"], false);
    EXPECT_EQ(j["state_error"], tc.stateLine);
    EXPECT_EQ(j["ok"], false);
  }
}

TEST(StatusTest, NotSetUpButCodeStoredShowsTheMaskedCode) {
  TestEnv t;
  WriteFile(t.at("/var/lib/orvanthe-browser/setup-code.txt"), "wxyz-2345-6789\n", 0600);
  EXPECT_EQ(t.run({"status"}), 0);
  // verify's words, which send the reader to repair: it rebuilds the record.
  EXPECT_EQ(t.out, kHeader + kUnchecked +
                       "state:      the kit state /var/lib/orvanthe-browser/state.json records no client that is set "
                       "up, but a setup code is stored; run: sudo orvanthe-browser repair to rebuild it from the "
                       "kit's files\n"
                       "code:       WXYZ-****-****\n" +
                       kNoBrowsers + kNoLaunchers + "refresh:    not scheduled\n" + kKeysAndLog);
}

TEST(StatusTest, SandboxNotesCloseTheReport) {
  TestEnv t;
  WriteFile(t.at("/snap/bin/chromium"), "");
  std::filesystem::create_directories(t.at("/var/lib/flatpak/app/com.microsoft.Edge"));
  const auto notes = reach::sandboxNotes(t.env);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(t.run({"status"}), 0);
  EXPECT_TRUE(t.out.ends_with(kKeysAndLog + "note:       " + notes[0] + "\n" + "note:       " + notes[1] + "\n"))
      << t.out;
}

TEST(StatusTest, AnyFurtherWordIsAUsageError) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"status", "now"}, "status: unexpected argument \"now\"\nusage: orvanthe-browser status [--json | --prometheus]\n"},
      {{"status", "--what-if"},
       "flag provided but not defined: -what-if\nUsage of status:\n  -json\n    \tprint one JSON document "
       "instead of the report\n  -prometheus\n    \tprint metrics in Prometheus's text format instead\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.args[1]);
    TestEnv t;
    EXPECT_EQ(t.run(tc.args), 2);
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(t.err, tc.err);
  }
}

// An ordinary user cannot read the stored code; everything else is the same
// as for root.
TEST(StatusTest, AnotherUserSeesThatACodeIsStoredButNotWhich) {
  TestEnv t;
  SetUpAcme(t);
  t.programs = {"/usr/bin/google-chrome-stable"};
  const auto r = kittest::RunAsOrdinaryUser(t, {t.env.path("setup-code.txt")}, {"status"});
  if (!r) GTEST_SKIP() << "cannot switch to an ordinary user here";
  EXPECT_EQ(r->exit, 0);
  const std::string want = kHeader +
      "verdict:    NOT all applied: 1 problem(s); run: sudo orvanthe-browser verify\n"
      "problem:    the timer orvanthe-browser.timer is not enabled: the client's settings are not refreshed daily; "
      "run: sudo orvanthe-browser repair\n"
      "client:     Acme Logistics & Co.\n" +
                     "code:       (stored; readable by root only)\n" +
                     "launcher:   Google Chrome (/usr/bin/google-chrome-stable)\n" + "state:      active\n" +
                     kChromeSetUp + kBothLaunchers +
                     "refresh:    systemd timer orvanthe-browser.timer present, enabled=false active=false\n" +
                     kKeysAndLog;
  // Without root the scratch root is the test user's, which the checks of
  // the builds report besides.
  EXPECT_EQ(::geteuid() == 0 ? r->out : WithoutVerdict(r->out), ::geteuid() == 0 ? want : WithoutVerdict(want));
}

// status --json read back with a JSON reader: the facts of the text report,
// for a machine set up and for one that is not; every member is there, null
// where a value is absent or not known.
TEST(StatusTest, JsonHoldsTheReportsFacts) {
  using nlohmann::json;
  TestEnv t;
  t.programs = {"/usr/bin/google-chrome"};
  EXPECT_EQ(t.run({"status", "--json"}), 0);
  EXPECT_EQ(t.err, "");
  const nlohmann::ordered_json bare = nlohmann::ordered_json::parse(t.out);
  std::vector<std::string> keys;
  for (const auto& [key, value] : bare.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "ok", "kit_version", "arch", "host", "time", "set_up",
                                            "state_error", "client", "lifecycle", "last_successful_refresh",
                                            "refresh_overdue", "published_version", "update_available", "code",
                                            "launcher_browser", "browsers", "launchers", "refresh", "update_keys",
                                            "log", "notes", "verdict", "error", "problems"}));
  EXPECT_EQ(bare["version"], 2);
  EXPECT_EQ(bare["ok"], false);
  EXPECT_EQ(bare["kit_version"], "1.0.0");
  EXPECT_EQ(bare["arch"], "amd64");
  EXPECT_EQ(bare["host"], "desk-07.acme.example");
  EXPECT_EQ(bare["time"], "2025-03-07T04:05:09Z");
  EXPECT_EQ(bare["set_up"], false);
  EXPECT_TRUE(bare["state_error"].is_null());
  EXPECT_TRUE(bare["client"].is_null());
  EXPECT_TRUE(bare["lifecycle"].is_null());
  EXPECT_EQ(json(bare["code"]), json({{"state", nullptr},
                                      {"path", "/var/lib/orvanthe-browser/setup-code.txt"},
                                      {"masked", nullptr},
                                      {"error", nullptr}}));
  EXPECT_TRUE(bare["launcher_browser"].is_null());
  EXPECT_EQ(json(bare["refresh"]), json({{"mechanism", nullptr}, {"path", nullptr}, {"unit", nullptr},
                                         {"enabled", nullptr}, {"active", nullptr}, {"scheduled", false},
                                         {"last_time", nullptr}, {"last_outcome", nullptr}}));
  EXPECT_EQ(json(bare["launchers"][0]), json({{"launcher", "work"},
                                              {"path", "/usr/share/applications/orvanthe-browser-work.desktop"},
                                              {"present", false}}));

  SetUpAcme(t);
  lifecycle::State l;
  l.NotFoundDays = {"2025-03-01"};
  SaveLifecycle(t, l);
  t.sys->unit = {true, false};
  WriteFile(t.env.path("log.txt"),
            "2025-03-01T03:30:00Z [INFO] refresh: started (orvanthe-browser 1.0.0)\n"
            "2025-03-01T03:30:01Z [INFO] refresh: finished\n"
            "2025-03-02T03:30:00Z [INFO] refresh: started (orvanthe-browser 1.0.0)\n"
            "2025-03-02T03:30:01Z [WARN] refresh: the configuration server could not be reached (timeout); will "
            "try again at the next run\n");
  t.clearOutput();
  EXPECT_EQ(t.run({"status", "--json"}), 0);
  const json j = json::parse(t.out);
  EXPECT_EQ(j["set_up"], true);
  EXPECT_EQ(j["ok"], false) << "a 404 day and a timer not started";
  EXPECT_EQ(j["client"], "Acme Logistics & Co.");
  EXPECT_EQ(j["code"], json({{"state", "stored"},
                             {"path", "/var/lib/orvanthe-browser/setup-code.txt"},
                             {"masked", "ABCD-****-****"},
                             {"error", nullptr}}));
  EXPECT_EQ(j["launcher_browser"], json({{"chosen", "chrome"}, {"browser", "chrome"}, {"title", "Google Chrome"},
                                         {"program", "/usr/bin/google-chrome"}}));
  EXPECT_EQ(j["lifecycle"], json({{"state", "not_found"}, {"not_found_days", 1}, {"off_since", nullptr}}));
  ASSERT_EQ(j["browsers"].size(), 5u);
  EXPECT_EQ(j["browsers"][0], json({{"browser", "chrome"}, {"title", "Google Chrome"},
                                    {"program", "/usr/bin/google-chrome"},
                                    {"policy_file", "/etc/opt/chrome/policies/managed/orvanthe-browser.json"},
                                    {"policy_file_present", true}}));
  EXPECT_TRUE(j["browsers"][1]["program"].is_null());
  EXPECT_EQ(j["browsers"][4], json({{"browser", "firefox"}, {"title", "Firefox"}, {"program", nullptr},
                                    {"policy_file", "/etc/firefox/policies/policies.json"},
                                    {"policy_file_present", true}}));
  EXPECT_EQ(j["launchers"][1]["present"], true);
  EXPECT_EQ(j["refresh"], json({{"mechanism", "systemd"}, {"path", "/etc/systemd/system/orvanthe-browser.timer"},
                                {"unit", "orvanthe-browser.timer"}, {"enabled", true}, {"active", false},
                                {"scheduled", false}, {"last_time", "2025-03-02T03:30:00Z"},
                                {"last_outcome", "unreachable"}}));
  EXPECT_EQ(j["update_keys"], 0);
  EXPECT_EQ(j["log"], "/var/lib/orvanthe-browser/log.txt");
  EXPECT_EQ(j["notes"], json::array());
}

// ok: set up, a setup code stored, the daily refresh scheduled and the
// client active; each missing fact alone makes it false.
TEST(StatusTest, JsonOkNeedsEveryFact) {
  struct Case {
    std::string name;
    std::function<void(TestEnv&)> change;
    bool ok;
  } cases[] = {
      {"all in place", [](TestEnv&) {}, true},
      {"through cron, without systemd", [](TestEnv& t) {
         t.sys->systemd = false;
         ::unlink(t.at("/etc/systemd/system/orvanthe-browser.timer").c_str());
         ::unlink(t.at("/etc/systemd/system/orvanthe-browser.service").c_str());
         WriteFile(t.at("/etc/cron.daily/orvanthe-browser"), desktop::CronScriptText("/usr/bin/orvanthe-browser"),
                   0755);
       }, true},
      {"not set up", [](TestEnv& t) { ::unlink(t.at("/var/lib/orvanthe-browser/state.json").c_str()); }, false},
      {"damaged state", [](TestEnv& t) { WriteFile(t.at("/var/lib/orvanthe-browser/state.json"), "{"); }, false},
      {"no code", [](TestEnv& t) { ::unlink(t.at("/var/lib/orvanthe-browser/setup-code.txt").c_str()); }, false},
      {"not a code", [](TestEnv& t) { WriteFile(t.at("/var/lib/orvanthe-browser/setup-code.txt"), "x\n", 0600); },
       false},
      {"timer not enabled", [](TestEnv& t) { t.sys->unit = {false, false}; }, false},
      {"no systemd to run the timer", [](TestEnv& t) { t.sys->systemd = false; }, false},
      {"no refresh", [](TestEnv& t) { ::unlink(t.at("/etc/systemd/system/orvanthe-browser.timer").c_str()); },
       false},
      {"switched off", [](TestEnv& t) {
         lifecycle::State l;
         l.Off = true;
         l.OffSince = "2025-03-06";
         SaveLifecycle(t, l);
       }, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestEnv t;
    SetUpAcme(t);
    t.sys->unit = {true, true};
    tc.change(t);
    EXPECT_EQ(t.run({"status", "--json"}), 0);
    EXPECT_EQ(nlohmann::json::parse(t.out)["ok"], tc.ok) << t.out;
  }
}

// An ordinary user cannot read the stored code but can see whether the file
// is there: root_only while it is, missing once it is gone.
TEST(StatusTest, JsonForAnOrdinaryUser) {
  TestEnv t;
  SetUpAcme(t);
  t.sys->unit = {true, true};
  const std::string code = t.at("/var/lib/orvanthe-browser/setup-code.txt");
  const auto stored = kittest::RunAsOrdinaryUser(t, {code}, {"status", "--json"});
  if (!stored) GTEST_SKIP() << "no ordinary user to run as";
  ASSERT_EQ(stored->exit, 0) << stored->err;
  nlohmann::json j = nlohmann::json::parse(stored->out);
  EXPECT_EQ(j["code"]["state"], "root_only");
  EXPECT_TRUE(j["code"]["masked"].is_null());
  EXPECT_EQ(j["ok"], true);

  ::unlink(code.c_str());
  const auto gone = kittest::RunAsOrdinaryUser(t, {}, {"status", "--json"});
  ASSERT_TRUE(gone);
  j = nlohmann::json::parse(gone->out);
  EXPECT_EQ(j["code"]["state"], "missing");
  EXPECT_EQ(j["ok"], false);
  const auto text = kittest::RunAsOrdinaryUser(t, {}, {"status"});
  ASSERT_TRUE(text);
  EXPECT_NE(text->out.find("code:       (stored; readable by root only)\n"), std::string::npos)
      << "the text report stays as it was: " << text->out;
}

// The last refresh as the log tells it: the last run that started, how it
// ended, and nothing where the log has none.
TEST(LastRefreshTest, LastRunInTheLog) {
  const std::string start = "2025-03-02T03:30:00Z [INFO] refresh: started (orvanthe-browser 1.0.0)\n";
  const std::string asking = "2025-03-02T03:30:00Z [INFO] refresh: asking for the configuration of code ABCD-****-****\n";
  const std::string finished = "2025-03-02T03:30:02Z [INFO] refresh: finished\n";
  struct Case {
    std::string name;
    std::string log;
    std::string time;
    std::string outcome;
  };
  const Case cases[] = {
      {"empty", "", "", ""},
      {"other commands only", "2025-03-01T10:00:00Z [INFO] setup: done for \"Acme\"\n", "", ""},
      {"finished", start + asking + finished, "2025-03-02T03:30:00Z", "ok"},
      {"the last run counts",
       "2025-03-01T03:30:00Z [INFO] refresh: started (orvanthe-browser 1.0.0)\n"
       "2025-03-01T03:30:01Z [ERROR] refresh: writing the policies failed: disk full\n" + start + finished,
       "2025-03-02T03:30:00Z", "ok"},
      {"an error", start + "2025-03-02T03:30:01Z [ERROR] refresh: the configuration was rejected (bad)\n" + finished,
       "2025-03-02T03:30:00Z", "failed"},
      {"404", start + "2025-03-02T03:30:01Z [WARN] refresh: the server does not know this setup code (404); 1 of 3 days\n" +
                  finished,
       "2025-03-02T03:30:00Z", "not_found"},
      {"no code", start + "2025-03-02T03:30:00Z [INFO] refresh: no setup code is stored; nothing to do (run: x)\n",
       "2025-03-02T03:30:00Z", "nothing_to_do"},
      {"cut short", start + asking, "2025-03-02T03:30:00Z", "incomplete"},
      {"an error of the update check is not the refresh's",
       start + "2025-03-02T03:30:01Z [ERROR] update check: REJECTED the manifest: bad\n" + finished,
       "2025-03-02T03:30:00Z", "ok"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const kit::LastRefresh got = kit::lastRefreshIn(tc.log);
    EXPECT_EQ(got.time, tc.time);
    EXPECT_EQ(got.outcome, tc.outcome);
  }
}

// Only the tail of a large log is read; a line cut by it is skipped.
TEST(LastRefreshTest, ReadsTheTailOfALargeLog) {
  TestEnv t;
  const std::string file = t.env.path("log.txt");
  const std::string old = "2025-01-01T03:30:00Z [INFO] refresh: started (orvanthe-browser 1.0.0)\n";
  std::string filler;
  while (filler.size() < kit::kLogTailBytes) filler += "2025-01-01T03:30:00Z [INFO] launch: opened\n";
  WriteFile(file, old + filler + "2025-03-02T03:30:00Z [INFO] refresh: started (x)\n");
  const kit::LastRefresh got = kit::lastRefresh(file);
  EXPECT_EQ(got.time, "2025-03-02T03:30:00Z");
  EXPECT_EQ(got.outcome, "incomplete");
  WriteFile(file, old + filler);
  EXPECT_EQ(kit::lastRefresh(file).time, "") << "the start lies before the tail";
  EXPECT_EQ(kit::lastRefresh(t.env.path("missing.txt")).outcome, "");
}

}  // namespace

namespace {

const std::string kWork = "/usr/share/applications/orvanthe-browser-work.desktop";
const std::string kFirefoxFile = "/etc/firefox/policies/policies.json";

// What status says of a machine beside verify's exit code.
struct Said {
  int verify = -1;
  std::string verifyOut;
  nlohmann::json json;
  std::string text;
};

Said StatusAndVerify(TestEnv& t) {
  Said s;
  t.clearOutput();
  s.verify = t.run({"verify"});
  s.verifyOut = t.out + t.err;
  t.clearOutput();
  EXPECT_EQ(t.run({"status", "--json"}), 0);
  s.json = nlohmann::json::parse(t.out);
  t.clearOutput();
  EXPECT_EQ(t.run({"status"}), 0);
  s.text = t.out;
  return s;
}

// status's ok and its verdict line say what verify's exit code says, on a
// machine that setup made and then broke in one way: no report calls a
// machine fine where verify does not.
TEST(StatusVerdictTest, AgreesWithVerifyOnEachBreakage) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the checks of the builds want root-owned directories";
  struct Case {
    std::string name;
    std::function<void(kittest::Machine&)> before;  // before setup
    std::function<void(kittest::Machine&)> after;   // after setup
    int verify;
    std::string verdict;  // the verdict line, after "verdict:    "
    std::string problem;  // part of the first problem line; empty: none
  } cases[] = {
      {"as setup left it", [](kittest::Machine&) {}, [](kittest::Machine&) {}, 0,
       "all applied: every browser build found applies the client's settings, and the kit's files are as it wrote "
       "them",
       ""},
      {"a launcher edited",
       [](kittest::Machine&) {},
       [](kittest::Machine& m) {
         std::string entry = testsupport::ReadFile(m.t.at(kWork));
         const std::size_t exec = entry.find("\nExec=");
         entry.replace(exec + 1, entry.find('\n', exec + 1) - exec - 1, "Exec=/usr/bin/xterm");
         WriteFile(m.t.at(kWork), entry);
       },
       1, "NOT all applied: 1 problem(s); run: sudo orvanthe-browser verify",
       kWork + " differs from what the kit wrote"},
      {"the cron script deleted",
       [](kittest::Machine& m) { m.t.sys->systemd = false; },
       [](kittest::Machine& m) { ::unlink(m.t.at("/etc/cron.daily/orvanthe-browser").c_str()); }, 1,
       "NOT all applied: 1 problem(s); run: sudo orvanthe-browser verify",
       "/etc/cron.daily/orvanthe-browser is missing: the client's settings are not refreshed daily; run: sudo "
       "orvanthe-browser repair"},
      {"another tool's policies.json on a Firefox-only machine",
       [](kittest::Machine& m) {
         m.t.programs = {"/usr/bin/firefox-esr"};
         std::filesystem::create_directories(m.t.at("/etc/firefox/policies"));
         WriteFile(m.t.at(kFirefoxFile), "{\"policies\": {\"DisableAppUpdate\": true}}\n");
       },
       [](kittest::Machine&) {}, 1, "NOT all applied: 1 problem(s); run: sudo orvanthe-browser verify",
       "Firefox (native package): " + kFirefoxFile + " was written by another tool"},
      {"the setup code missing",
       [](kittest::Machine&) {},
       [](kittest::Machine& m) { ::unlink(m.t.at("/var/lib/orvanthe-browser/setup-code.txt").c_str()); }, 1,
       "NOT all applied: 1 problem(s); run: sudo orvanthe-browser verify", "setup-code.txt"},
      {"the state damaged",
       [](kittest::Machine&) {},
       [](kittest::Machine& m) { WriteFile(m.t.at("/var/lib/orvanthe-browser/state.json"), "{\"v\": 2}\n"); }, 1,
       "NOT applied: nothing could be checked; the state line below says why", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    kittest::Machine m;
    tc.before(m);
    if (m.t.sys->systemd) {
      kittest::PlanSetup(m.t);
    } else {
      kittest::PlanMenuRefresh(m.t);
    }
    ASSERT_EQ(m.t.run({"setup", kittest::kCode}), 0) << m.t.err;
    m.t.sys->unit = {true, true};
    tc.after(m);
    const Said said = StatusAndVerify(m.t);
    EXPECT_EQ(said.verify, tc.verify) << said.verifyOut;
    EXPECT_EQ(said.json["ok"], tc.verify == 0) << said.json.dump(2);
    EXPECT_EQ(said.json["verdict"], tc.verify == 0 ? "applied" : tc.problem.empty() ? "not_checked" : "not_applied");
    const std::vector<std::string> lines = kittest::Lines(said.text);
    ASSERT_GE(lines.size(), 3u) << said.text;
    EXPECT_EQ(lines[0], kHeader);
    EXPECT_EQ(lines[1], "verdict:    " + tc.verdict + "\n") << said.text;
    if (tc.problem.empty()) {
      EXPECT_FALSE(lines[2].starts_with("problem:")) << said.text;
      EXPECT_EQ(said.json["problems"], nlohmann::json::array());
      if (tc.verify == 0) continue;
      // Why nothing was checked is said once, in the same words in both.
      const std::string why = said.json["error"];
      EXPECT_EQ(said.json["state_error"], why);
      EXPECT_EQ(lines[2], "state:      " + why + "\n") << said.text;
      EXPECT_EQ(said.text.find(why), said.text.rfind(why)) << said.text;
      continue;
    }
    EXPECT_TRUE(lines[2].starts_with("problem:    ")) << said.text;
    EXPECT_NE(lines[2].find(tc.problem), std::string::npos) << said.text;
    ASSERT_EQ(said.json["problems"].size(), 1u) << said.json.dump(2);
    // The words of the problem are verify's.
    const std::string message = said.json["problems"][0]["message"];
    EXPECT_NE(said.verifyOut.find(message), std::string::npos) << message << "\n" << said.verifyOut;
  }
}

}  // namespace
