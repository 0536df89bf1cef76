// The repair command on a machine set up against a configuration server on
// 127.0.0.1: each of the kit's files damaged in turn is put back as setup
// wrote it, and a what-if right after the repair finds nothing to change; a
// lost state record is rebuilt from the kit's files without taking what it
// cannot show is the kit's; the configuration is fetched again only when
// the stored one cannot be used.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kit/lock.h"
#include "kit/state.h"
#include "kit/taken_over.h"
#include "support/kit_fixture.h"
#include "support/testenv.h"
#include "support/tls_server.h"

namespace {

using kittest::Machine;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::TestEnv;
using testsupport::WriteFile;

const std::string kKitDir = "/var/lib/orvanthe-browser";
const std::string kState = kKitDir + "/state.json";
const std::string kConfig = kKitDir + "/config.json";
const std::string kCodeFile = kKitDir + "/setup-code.txt";
const std::string kChromePolicy = "/etc/opt/chrome/policies/managed/orvanthe-browser.json";
const std::string kChromiumPolicy = "/etc/chromium/policies/managed/orvanthe-browser.json";
const std::string kEnrollment = "/etc/opt/chrome/policies/enrollment/CloudManagementEnrollmentToken";
const std::string kWork = "/usr/share/applications/orvanthe-browser-work.desktop";
const std::string kPrivate = "/usr/share/applications/orvanthe-browser-private.desktop";
const std::string kService = "/etc/systemd/system/orvanthe-browser.service";
const std::string kTimer = "/etc/systemd/system/orvanthe-browser.timer";
const std::string kCron = "/etc/cron.daily/orvanthe-browser";

const std::string kUsage =
    "usage: orvanthe-browser repair [--what-if] [--diff] [--detailed-exitcode] [--offline] [--lock-wait SECONDS] "
    "[--take-over]\n";

const std::string kNotSetUp =
    "repair: the kit is not set up on this machine, so there is nothing to repair; run: sudo "
    "orvanthe-browser setup XXXX-XXXX-XXXX with the client's setup code\n";

// Every file the kit wrote on the machine, by system path.
std::map<std::string, std::string> KitFiles(const TestEnv& t) {
  std::map<std::string, std::string> out;
  for (const std::string& p : {kChromePolicy, kChromiumPolicy, std::string("/etc/opt/edge/policies/managed/orvanthe-browser.json"),
                               std::string("/etc/brave/policies/managed/orvanthe-browser.json"), kEnrollment, kWork,
                               kPrivate, kService, kTimer, kCron, kConfig, kState, kCodeFile}) {
    if (PathExists(t.at(p))) out[p] = ReadFile(t.at(p));
  }
  return out;
}

// A machine set up for Acme whose timer systemd shows enabled and active.
struct SetUpMachine : Machine {
  std::map<std::string, std::string> asWritten;
  explicit SetUpMachine(bool systemd = true) {
    t.sys->systemd = systemd;
    if (systemd) {
      setUp();
    } else {
      kittest::PlanMenuRefresh(t);
      EXPECT_EQ(t.run({"setup", kittest::kCode}), 0) << t.err;
    }
    t.sys->unit = {true, true};
    asWritten = KitFiles(t);
    t.clearOutput();
  }
};

// The state as setup recorded it, less the directories the kit made: a
// rebuilt record finds them (see ExpectDirsFound).
kit::State WithoutDirs(kit::State s) {
  s.CreatedDirs.clear();
  return s;
}
kit::State WithoutDirs(const std::string& stateText) {
  TestEnv scratch;
  WriteFile(scratch.at(kState), stateText);
  return WithoutDirs(kit::loadState(scratch.env).state);
}

// A rebuilt record holds every directory that setup made (and may hold more
// that hold nothing but the kit's files).
void ExpectDirsFound(const TestEnv& t, const std::string& setUpState) {
  TestEnv scratch;
  WriteFile(scratch.at(kState), setUpState);
  const std::vector<std::string> made = kit::loadState(scratch.env).state.CreatedDirs;
  const std::vector<std::string> found = kit::loadState(t.env).state.CreatedDirs;
  for (const std::string& dir : made) EXPECT_EQ(std::count(found.begin(), found.end(), dir), 1) << dir;
}

// What repair puts back, one damage at a time: the what-if names it and
// exits 4 with --detailed-exitcode, changing nothing; repair puts every
// file back as setup wrote it; a what-if right after finds nothing to do.
TEST(RepairTest, PutsBackEachFileAsSetupWroteIt) {
  struct Case {
    std::string name;
    std::function<void(Machine&)> damage;
    std::function<void(TestEnv&)> plan;  // what systemd sees of the repair
    std::string said;                    // a line of the what-if
    bool fetches = false;                // the stored configuration cannot be used
    bool rebuilt = false;                // the state record is lost
  };
  const auto none = [](TestEnv&) {};
  const Case cases[] = {
      {"a policy file edited", [](Machine& m) { WriteFile(m.t.at(kChromePolicy), "{}\n"); }, none,
       "SET     " + kChromePolicy + "   # Google Chrome\n"},
      {"a policy file removed", [](Machine& m) { ::unlink(m.t.at(kChromiumPolicy).c_str()); }, none,
       "SET     " + kChromiumPolicy + "   # Chromium\n"},
      {"the enrolment file removed", [](Machine& m) { ::unlink(m.t.at(kEnrollment).c_str()); }, none,
       "SET     " + kEnrollment + "   # Google Chrome enrolment token\n"},
      {"the work launcher runs another program",
       [](Machine& m) {
         std::string text = ReadFile(m.t.at(kWork));
         text.replace(text.find("Exec="), text.find('\n', text.find("Exec=")) - text.find("Exec="),
                      "Exec=/usr/bin/xterm");
         WriteFile(m.t.at(kWork), text);
       },
       kittest::PlanMenuRefresh, "SET     " + kWork + "   # launcher \"Acme Logistics & Co Work\"\n"},
      {"the private launcher removed", [](Machine& m) { ::unlink(m.t.at(kPrivate).c_str()); },
       kittest::PlanMenuRefresh, "SET     " + kPrivate + "   # launcher \"Acme Logistics & Co Private+\"\n"},
      {"the service unit edited", [](Machine& m) { WriteFile(m.t.at(kService), "[Service]\nExecStart=/bin/true\n"); },
       [](TestEnv& t) { kittest::PlanTimerEnabled(t); },
       "ENABLE  orvanthe-browser.timer   # systemctl daemon-reload; systemctl enable --now\n"},
      {"the timer unit removed", [](Machine& m) { ::unlink(m.t.at(kTimer).c_str()); },
       [](TestEnv& t) { kittest::PlanTimerEnabled(t); }, "SET     " + kTimer + "\n"},
      {"the timer disabled", [](Machine& m) { m.t.sys->unit = {false, false}; },
       [](TestEnv& t) { kittest::PlanTimerEnabled(t); },
       "ENABLE  orvanthe-browser.timer   # systemctl daemon-reload; systemctl enable --now\n"},
      {"the timer stopped", [](Machine& m) { m.t.sys->unit = {true, false}; },
       [](TestEnv& t) { kittest::PlanTimerEnabled(t); },
       "ENABLE  orvanthe-browser.timer   # systemctl daemon-reload; systemctl enable --now\n"},
      {"the configuration laid out by hand", [](Machine& m) { WriteFile(m.t.at(kConfig), kittest::AcmeDocument()); },
       none, "SET     " + kConfig + "   # the validated configuration\n"},
      {"the configuration removed", [](Machine& m) { ::unlink(m.t.at(kConfig).c_str()); }, none,
       "repair: /var/lib/orvanthe-browser/config.json is missing; asking for the configuration of code "
       "K7PQ-****-**** again\n",
       true},
      {"the configuration invalid", [](Machine& m) { WriteFile(m.t.at(kConfig), "{\"v\": 1}"); }, none,
       "repair: /var/lib/orvanthe-browser/config.json cannot be used (config: ", true},
      {"the state damaged", [](Machine& m) { WriteFile(m.t.at(kState), "{not json"); }, none,
       "repair: /var/lib/orvanthe-browser/state.json is damaged; rebuilding it from the kit's files\n", false, true},
      {"the state removed", [](Machine& m) { ::unlink(m.t.at(kState).c_str()); }, none,
       "repair: /var/lib/orvanthe-browser/state.json records no client, but a setup code is stored; rebuilding it "
       "from the kit's files\n",
       false, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    SetUpMachine m;
    tc.damage(m);
    const auto damaged = KitFiles(m.t);
    const std::size_t requests = m.server.RequestCount();

    EXPECT_EQ(m.t.run({"repair", "--what-if", "--detailed-exitcode"}), 4) << m.t.out << m.t.err;
    EXPECT_NE(m.t.out.find(tc.said), std::string::npos) << tc.said << "\nin:\n" << m.t.out;
    EXPECT_EQ(m.t.err, "");
    EXPECT_EQ(KitFiles(m.t), damaged) << "the what-if changed a file";

    m.t.clearOutput();
    tc.plan(m.t);
    EXPECT_EQ(m.t.run({"repair"}), 0) << m.t.out << m.t.err;
    EXPECT_EQ(m.t.err, "");
    EXPECT_NE(m.t.out.find("repair: done for \"Acme Logistics & Co.\""), std::string::npos) << m.t.out;
    m.t.sys->unit = {true, true};  // as systemctl enable --now leaves it
    EXPECT_EQ(m.server.RequestCount(), requests + (tc.fetches ? 2 : 0));
    auto repaired = KitFiles(m.t);
    auto expected = m.asWritten;
    if (tc.rebuilt) {
      EXPECT_EQ(WithoutDirs(kit::loadState(m.t.env).state), WithoutDirs(expected[kState]));
      ExpectDirsFound(m.t, expected[kState]);
      repaired.erase(kState);
      expected.erase(kState);
    }
    EXPECT_EQ(repaired, expected);

    m.t.clearOutput();
    EXPECT_EQ(m.t.run({"repair", "--diff", "--detailed-exitcode"}), 0) << m.t.out << m.t.err;
    EXPECT_TRUE(m.t.out.ends_with("OK      orvanthe-browser.timer   # enabled and active\n"
                                  "OK      /var/lib/orvanthe-browser/state.json   # unchanged\n"
                                  "nothing to change\n"))
        << m.t.out;
  }
}

// Without systemd the daily refresh is the cron script, which repair puts
// back; nothing is enabled.
TEST(RepairTest, TheCronScriptWithoutSystemd) {
  SetUpMachine m(false);
  ASSERT_TRUE(PathExists(m.t.at(kCron)));
  WriteFile(m.t.at(kCron), "#!/bin/sh\nexit 0\n", 0755);
  EXPECT_EQ(m.t.run({"repair", "--what-if", "--detailed-exitcode"}), 4);
  EXPECT_NE(m.t.out.find("SET     " + kCron + "   # no systemd on this machine: cron.daily\n"), std::string::npos)
      << m.t.out;
  m.t.clearOutput();
  EXPECT_EQ(m.t.run({"repair"}), 0) << m.t.err;
  EXPECT_EQ(KitFiles(m.t), m.asWritten);
  EXPECT_EQ(testsupport::Mode(m.t.at(kCron)), 0755);
  m.t.clearOutput();
  EXPECT_EQ(m.t.run({"repair", "--what-if", "--detailed-exitcode"}), 0) << m.t.out;
}

// A cron script that is no longer executable, which run-parts skips, is
// put back with its mode; the what-if names the mode.
TEST(RepairTest, TheCronScriptsMode) {
  SetUpMachine m(false);
  ASSERT_EQ(::chmod(m.t.at(kCron).c_str(), 0644), 0);
  EXPECT_EQ(m.t.run({"repair", "--what-if", "--detailed-exitcode"}), 4);
  EXPECT_NE(m.t.out.find("SET     " + kCron + "   # no systemd on this machine: cron.daily; mode 0644, the kit's 0755\n"),
            std::string::npos)
      << m.t.out;
  EXPECT_EQ(testsupport::Mode(m.t.at(kCron)), 0644) << "the what-if changed the mode";
  m.t.clearOutput();
  EXPECT_EQ(m.t.run({"repair"}), 0) << m.t.err;
  EXPECT_EQ(KitFiles(m.t), m.asWritten);
  EXPECT_EQ(testsupport::Mode(m.t.at(kCron)), 0755);
  m.t.clearOutput();
  EXPECT_EQ(m.t.run({"repair", "--what-if", "--detailed-exitcode"}), 0) << m.t.out;
}

// Nothing to put back: nothing is written, and the what-if shows each item
// as it is.
TEST(RepairTest, AnIntactMachineIsLeftAlone) {
  SetUpMachine m;
  std::map<std::string, long long> times;
  for (const auto& [path, text] : m.asWritten) times[path] = testsupport::MTime(m.t.at(path));
  EXPECT_EQ(m.t.run({"repair", "--what-if", "--detailed-exitcode"}), 0) << m.t.out << m.t.err;
  EXPECT_TRUE(m.t.out.starts_with(
      "[what-if] Orvanthe Browser: nothing is written. This is what repair would do for \"Acme Logistics & Co.\":\n"
      "OK      /var/lib/orvanthe-browser/config.json   # unchanged\n"
      "OK      " +
      kChromePolicy + "   # Google Chrome, unchanged\n"))
      << m.t.out;
  m.t.clearOutput();
  EXPECT_EQ(m.t.run({"repair"}), 0) << m.t.err;
  // Run without root, the checks after writing also name the scratch root
  // that the test user owns.
  EXPECT_TRUE(m.t.out.starts_with("repair: everything was in place for \"Acme Logistics & Co.\"; nothing changed\n"))
      << m.t.out;
  for (const auto& [path, time] : times) EXPECT_EQ(testsupport::MTime(m.t.at(path)), time) << path;
}

// A lost record is rebuilt from what the kit's files show: the launcher
// browser from the launchers, the directories that hold nothing but the
// kit's files; files the kit cannot show it wrote are not taken (another
// tool's enrolment file, other files in the policy directories), nor the
// directories that hold them, so that uninstall leaves them.
TEST(RepairTest, ARebuiltStateTakesOnlyWhatIsTheKits) {
  Machine m;
  kittest::PlanSetup(m.t);
  ASSERT_EQ(m.t.run({"setup", kittest::kCode, "--browser", "edge"}), 0) << m.t.err;
  m.t.sys->unit = {true, true};
  WriteFile(m.t.at(kEnrollment), "another-tool-token\n");
  WriteFile(m.t.at("/etc/opt/chrome/policies/managed/lab.json"), "{}\n");
  WriteFile(m.t.at(kState), "{\"v\": 7}");
  m.t.clearOutput();

  EXPECT_EQ(m.t.run({"repair"}), 0) << m.t.err;
  EXPECT_NE(m.t.out.find("repair: found the kit's " + kWork + "\n"), std::string::npos) << m.t.out;
  EXPECT_NE(m.t.out.find("repair: the launchers open Microsoft Edge\n"), std::string::npos) << m.t.out;
  EXPECT_NE(m.t.out.find("policies: " + kit::othersFile(kEnrollment) + "\n"), std::string::npos)
      << m.t.out;
  EXPECT_EQ(ReadFile(m.t.at(kEnrollment)), "another-tool-token\n");
  const kit::State s = kit::loadState(m.t.env).state;
  EXPECT_EQ(s.Browser, "edge");
  EXPECT_EQ(s.ClientName, "Acme Logistics & Co.");
  for (const char* dir : {"/etc/brave", "/etc/brave/policies", "/etc/brave/policies/managed"})
    EXPECT_EQ(std::count(s.CreatedDirs.begin(), s.CreatedDirs.end(), dir), 1) << dir;
  for (const char* dir : {"/etc/opt", "/etc/opt/chrome", "/etc/opt/chrome/policies",
                          "/etc/opt/chrome/policies/managed", "/etc/opt/chrome/policies/enrollment"})
    EXPECT_EQ(std::count(s.CreatedDirs.begin(), s.CreatedDirs.end(), dir), 0) << dir;
  EXPECT_EQ(std::count(s.PolicyFiles.begin(), s.PolicyFiles.end(), kEnrollment), 0);
  EXPECT_EQ(s.Launchers, (std::vector<std::string>{kWork, kPrivate}));
  EXPECT_EQ(s.Units, (std::vector<std::string>{kService, kTimer}));
  m.t.clearOutput();
  EXPECT_EQ(m.t.run({"repair", "--what-if", "--detailed-exitcode"}), 0) << m.t.out;

  // uninstall removes the kit's files and nothing it was not shown.
  m.t.clearOutput();
  kittest::PlanMenuRefresh(m.t);
  kittest::PlanTimerDisabled(m.t);
  EXPECT_EQ(m.t.run({"uninstall", "--quiet"}), 0) << m.t.err;
  EXPECT_FALSE(PathExists(m.t.at(kChromePolicy)));
  EXPECT_FALSE(PathExists(m.t.at(kWork)));
  EXPECT_EQ(ReadFile(m.t.at(kEnrollment)), "another-tool-token\n");
  EXPECT_TRUE(PathExists(m.t.at("/etc/opt/chrome/policies/managed/lab.json")));
  EXPECT_FALSE(PathExists(m.t.at("/etc/brave"))) << "a directory the kit made";
  EXPECT_TRUE(PathExists(m.t.at("/etc/opt/chrome/policies/enrollment")));
}

// The configuration is fetched again only when the stored one cannot be
// used, with setup's exit codes for the server's answers; without it and
// without a code there is nothing to repair from. Repair needs no network
// while config.json is good.
TEST(RepairTest, FetchingTheConfigurationAgain) {
  struct Case {
    std::string name;
    std::function<void(Machine&)> arrange;  // config.json is gone already
    int exit;
    std::string err;  // its start
  } cases[] = {
      {"the server does not know the code", [](Machine& m) { m.server.Forget(); }, 11,
       "The server does not know this setup code."},
      {"the server answers 500", [](Machine& m) { m.server.Answer(500, "oops"); }, 12,
       "The configuration server could not be used (the configuration server answered HTTP 500)."},
      {"the server is down",
       [](Machine& m) {
         m.t.env.URLs.ConfigPrefix = fmt::format("https://127.0.0.1:{}/mail/ovb/config/", testsupport::UnusedPort());
       },
       12, "The configuration server could not be used ("},
      {"a rejected configuration", [](Machine& m) { m.server.Answer(200, R"({"v": 1})"); }, 13,
       "The settings received were not accepted ("},
      {"no code stored", [](Machine& m) { ::unlink(m.t.at(kCodeFile).c_str()); }, 3,
       "repair: /var/lib/orvanthe-browser/config.json is missing, and no setup code is stored to ask the server for "
       "it again; run: sudo orvanthe-browser setup XXXX-XXXX-XXXX with the client's setup code\n"},
      {"a stored code that is not one", [](Machine& m) { WriteFile(m.t.at(kCodeFile), "nonsense\n", 0600); }, 10,
       "repair: /var/lib/orvanthe-browser/config.json is missing, and the stored setup code is not valid"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    SetUpMachine m;
    ::unlink(m.t.at(kConfig).c_str());
    tc.arrange(m);
    const auto before = KitFiles(m.t);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"repair", "--what-if", "--detailed-exitcode"},
          std::vector<std::string>{"repair"}}) {
      m.t.clearOutput();
      EXPECT_EQ(m.t.run(args), tc.exit) << m.t.out << m.t.err;
      EXPECT_TRUE(m.t.err.starts_with(tc.err)) << m.t.err;
      EXPECT_EQ(KitFiles(m.t), before) << "nothing written";
    }
  }

  // With a good config.json the server is not asked: the repair works
  // offline.
  SetUpMachine m;
  m.t.env.URLs.ConfigPrefix = fmt::format("https://127.0.0.1:{}/mail/ovb/config/", testsupport::UnusedPort());
  ::unlink(m.t.at(kWork).c_str());
  kittest::PlanMenuRefresh(m.t);
  EXPECT_EQ(m.t.run({"repair"}), 0) << m.t.err;
  EXPECT_EQ(KitFiles(m.t), m.asWritten);
}

// The setup code is written only by setup with the client's code, so
// repair cannot put it back: with config.json usable it puts back all else,
// says on standard error and in the log that the code is left and what to
// run, and exits 1, a what-if too (with --detailed-exitcode neither "nothing
// would change" nor "the repair would finish it").
TEST(RepairTest, ALostSetupCodeIsSaidAndFailsTheRepair) {
  const std::string kSetupHint =
      ": the daily refresh cannot ask for the client's configuration, and repair cannot put the code back (only "
      "setup writes it); run: sudo orvanthe-browser setup XXXX-XXXX-XXXX with the client's setup code\n";
  const std::string kMissing = "repair: /var/lib/orvanthe-browser/setup-code.txt is missing" + kSetupHint;
  const auto noCode = [](Machine& m) { ::unlink(m.t.at(kCodeFile).c_str()); };
  struct Case {
    std::string name;
    std::function<void(Machine&)> damage;
    std::vector<std::string> args;
    std::string err;                   // standard error, whole
    std::vector<std::string> putBack;  // files back as setup wrote them
  };
  const Case cases[] = {
      {"all else in place", noCode, {"repair"}, kMissing, {}},
      {"a launcher lost too",
       [&](Machine& m) {
         noCode(m);
         ::unlink(m.t.at(kPrivate).c_str());
       },
       {"repair"}, kMissing, {kPrivate}},
      {"not a code", [](Machine& m) { WriteFile(m.t.at(kCodeFile), "nonsense\n", 0600); }, {"repair"},
       "repair: /var/lib/orvanthe-browser/setup-code.txt does not hold a setup code" + kSetupHint, {}},
      {"offline, config.json in place", noCode, {"repair", "--offline"}, kMissing, {}},
      {"what-if, all else in place", noCode, {"repair", "--what-if", "--detailed-exitcode"}, kMissing, {}},
      {"what-if, a launcher lost too",
       [&](Machine& m) {
         noCode(m);
         ::unlink(m.t.at(kPrivate).c_str());
       },
       {"repair", "--what-if", "--detailed-exitcode"}, kMissing, {}},
      {"what-if without --detailed-exitcode", noCode, {"repair", "--what-if"}, kMissing, {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    SetUpMachine m;
    tc.damage(m);
    const auto damaged = KitFiles(m.t);
    const std::string logBefore = kittest::LogFile(m.t);
    // A launcher written makes the menu refresh.
    if (!tc.putBack.empty()) kittest::PlanMenuRefresh(m.t);
    EXPECT_EQ(m.t.run(tc.args), 1) << m.t.out << m.t.err;
    EXPECT_EQ(m.t.err, tc.err);
    const auto after = KitFiles(m.t);
    const bool whatIf = std::find(tc.args.begin(), tc.args.end(), "--what-if") != tc.args.end();
    if (whatIf) {
      EXPECT_EQ(after, damaged) << "the what-if changed a file";
      continue;
    }
    const std::string logged = kittest::LogFile(m.t).substr(logBefore.size());
    EXPECT_NE(logged.find("[WARN] " + tc.err), std::string::npos) << logged;
    if (tc.putBack.empty()) {
      EXPECT_NE(m.t.out.find("repair: everything else was in place for \"Acme Logistics & Co.\"; nothing changed\n"),
                std::string::npos)
          << m.t.out;
    }
    for (const std::string& path : tc.putBack) {
      ASSERT_TRUE(after.contains(path)) << path;
      EXPECT_EQ(after.at(path), m.asWritten[path]) << path;
    }
    EXPECT_EQ(after.contains(kCodeFile), damaged.contains(kCodeFile)) << "repair wrote a setup code";
    if (damaged.contains(kCodeFile)) EXPECT_EQ(after.at(kCodeFile), damaged.at(kCodeFile));
  }
}

// An ordinary user's what-if compares what it can read; the stored code it
// would need to fetch the configuration again is root's alone.
TEST(RepairTest, AnOrdinaryUsersWhatIf) {
  SetUpMachine m;
  const std::string code = m.t.at(kCodeFile);
  ::unlink(m.t.at(kWork).c_str());
  const auto changed = kittest::RunAsOrdinaryUser(m.t, {code}, {"repair", "--what-if", "--detailed-exitcode"});
  if (!changed) GTEST_SKIP() << "cannot switch to an ordinary user here";
  EXPECT_EQ(changed->exit, 4) << changed->out << changed->err;
  EXPECT_EQ(kittest::RunAsOrdinaryUser(m.t, {code}, {"repair"})->exit, 14);

  ::unlink(m.t.at(kConfig).c_str());
  const auto r = kittest::RunAsOrdinaryUser(m.t, {code}, {"repair", "--what-if", "--detailed-exitcode"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit, 14);
  EXPECT_EQ(r->err,
            "repair: /var/lib/orvanthe-browser/config.json is missing, and the stored setup code is readable by root "
            "only; nothing was compared (run it with sudo)\n");
}

TEST(RepairTest, NotSetUpAndRefusals) {
  struct Case {
    std::string name;
    std::function<void(Machine&)> arrange;
    std::vector<std::string> args;
    int exit;
    std::string err;
  } cases[] = {
      {"nothing of the kit", [](Machine&) {}, {"repair"}, 3, kNotSetUp},
      {"nothing of the kit, what-if", [](Machine&) {}, {"repair", "--diff", "--detailed-exitcode"}, 3, kNotSetUp},
      {"policy files written by apply alone",
       [](Machine& m) {
         ASSERT_EQ(m.t.run({"apply", "--config", kittest::ExampleFile("minimal.json")}), 0) << m.t.err;
       },
       {"repair"}, 3, kNotSetUp},
      {"a word left over", [](Machine&) {}, {"repair", "now"}, 2,
       "repair: unexpected argument \"now\"\nusage: orvanthe-browser repair [--what-if] [--diff] "
       "[--detailed-exitcode] [--offline] [--lock-wait SECONDS] [--take-over]\n"},
      {"--detailed-exitcode alone", [](Machine&) {}, {"repair", "--detailed-exitcode"}, 2,
       "repair: --detailed-exitcode needs --what-if or --diff\nusage: orvanthe-browser repair [--what-if] [--diff] "
       "[--detailed-exitcode] [--offline] [--lock-wait SECONDS] [--take-over]\n"},
      {"not root",
       [](Machine& m) {
         m.setUp();
         m.t.isRoot = false;
       },
       {"repair"}, 14, "repair needs root: run it with sudo.\n"},
      {"a lock wait over 15 minutes", [](Machine&) {}, {"repair", "--lock-wait", "901"}, 2,
       "repair: --lock-wait takes a whole number of seconds from 0 to 900, not \"901\"\n" + kUsage},
      {"a negative lock wait", [](Machine&) {}, {"repair", "--lock-wait=-1"}, 2,
       "repair: --lock-wait takes a whole number of seconds from 0 to 900, not \"-1\"\n" + kUsage},
      {"a lock wait in minutes", [](Machine&) {}, {"repair", "--lock-wait", "5m"}, 2,
       "repair: --lock-wait takes a whole number of seconds from 0 to 900, not \"5m\"\n" + kUsage},
      {"an empty lock wait", [](Machine&) {}, {"repair", "--lock-wait="}, 2,
       "repair: --lock-wait takes a whole number of seconds from 0 to 900, not \"\"\n" + kUsage},
      {"a lock wait with its value missing", [](Machine&) {}, {"repair", "--offline", "--lock-wait"}, 2, "*"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Machine m;
    tc.arrange(m);
    m.t.clearOutput();
    const auto before = testsupport::Tree(m.t.root.path());
    EXPECT_EQ(m.t.run(tc.args), tc.exit);
    if (tc.err != "*") {
      EXPECT_EQ(m.t.err, tc.err);
    }
    EXPECT_EQ(testsupport::Tree(m.t.root.path()), before) << "nothing made, not even the kit directory";
  }
}

// The daily refresh records a new client name and leaves the launchers as
// they are; repair gives them the current name, and verify notes it before.
TEST(RepairTest, TheLaunchersTakeTheClientsCurrentName) {
  SetUpMachine m;
  std::string renamed = kittest::AcmeDocument();
  renamed.replace(renamed.find("Acme Logistics & Co."), std::string("Acme Logistics & Co.").size(), "Acme Global");
  m.server.Answer(200, renamed);
  ASSERT_EQ(m.t.run({"refresh"}), 0) << m.t.err;
  EXPECT_EQ(ReadFile(m.t.at(kWork)), m.asWritten[kWork]);

  m.t.clearOutput();
  EXPECT_EQ(m.t.run({"repair", "--what-if", "--detailed-exitcode"}), 4);
  EXPECT_NE(m.t.out.find("SET     " + kWork + "   # launcher \"Acme Global Work\"\n"), std::string::npos) << m.t.out;
  m.t.clearOutput();
  kittest::PlanMenuRefresh(m.t);
  EXPECT_EQ(m.t.run({"repair"}), 0) << m.t.err;
  EXPECT_NE(ReadFile(m.t.at(kWork)).find("\nName=Acme Global Work\n"), std::string::npos);
  EXPECT_NE(ReadFile(m.t.at(kPrivate)).find("\nName=Acme Global Private+\n"), std::string::npos);
  EXPECT_EQ(kit::loadState(m.t.env).state.LauncherName, "Acme Global");
  m.t.clearOutput();
  EXPECT_EQ(m.t.run({"repair", "--what-if", "--detailed-exitcode"}), 0) << m.t.out;
}

// A client switched off keeps no policy files: repair removes those that
// came back, as the daily refresh does, and writes none.
TEST(RepairTest, ASwitchedOffClientGetsNoPolicyFiles) {
  SetUpMachine m;
  kit::State s = kit::loadState(m.t.env).state;
  s.Lifecycle.Off = true;
  s.Lifecycle.OffSince = "2025-03-01";
  ASSERT_TRUE(kit::saveState(m.t.env, s));
  EXPECT_EQ(m.t.run({"repair", "--what-if", "--detailed-exitcode"}), 4);
  EXPECT_NE(m.t.out.find("REMOVE  " + kChromePolicy + "   # client switched off\n"), std::string::npos) << m.t.out;
  m.t.clearOutput();
  EXPECT_EQ(m.t.run({"repair"}), 0) << m.t.err;
  EXPECT_FALSE(PathExists(m.t.at(kChromePolicy)));
  EXPECT_TRUE(PathExists(m.t.at(kWork)));
  EXPECT_TRUE(kit::loadState(m.t.env).state.Lifecycle.Off);
  m.t.clearOutput();
  EXPECT_EQ(m.t.run({"repair", "--what-if", "--detailed-exitcode"}), 0) << m.t.out;
}

// A configuration server that must not be asked: every request fails the
// test.
struct UntouchableServer {
  testsupport::TLSServer server;
  explicit UntouchableServer(TestEnv& t) {
    server.HandleOthers([](const std::string& path) -> std::optional<testsupport::Route> {
      ADD_FAILURE() << "an offline repair asked the server for " << path;
      return testsupport::Route::Answer(500, "offline\n");
    });
    t.env.URLs.ConfigPrefix = server.URL("/mail/ovb/config/");
  }
};

const std::string kOffline =
    ", and with --offline repair does not ask the configuration server for it: {} not put back. The daily "
    "refresh fetches the configuration and finishes this, or run later: sudo orvanthe-browser repair\n";

// With --offline repair never asks the server. With config.json usable it
// is an ordinary repair; with config.json missing or invalid it puts back
// what needs no configuration (the launchers under the recorded name, the
// daily refresh, the state), leaves config.json and the policy files for
// the daily refresh, says so on standard error and in the log, and exits 1.
TEST(RepairTest, OfflineNeverAsksTheServer) {
  struct Case {
    std::string name;
    std::function<void(Machine&)> damage;
    std::vector<std::string> args;
    std::function<void(TestEnv&)> plan;  // what systemd sees of the repair
    int exit;
    std::string said;            // standard error; "{}" for what was not put back
    std::string undone;          // what was not put back
    std::vector<std::string> putBack;  // files back as setup wrote them
    std::vector<std::string> left;     // files left as the damage left them
  };
  const auto none = [](TestEnv&) {};
  const std::string missing = "repair: /var/lib/orvanthe-browser/config.json is missing";
  const Case cases[] = {
      {"config.json in place", [](Machine& m) { ::unlink(m.t.at(kPrivate).c_str()); }, {"repair", "--offline"},
       kittest::PlanMenuRefresh, 0, "", "", {kPrivate, kConfig, kState}, {}},
      {"config.json missing", [](Machine& m) {
         ::unlink(m.t.at(kConfig).c_str());
         ::unlink(m.t.at(kPrivate).c_str());
         WriteFile(m.t.at(kService), "[Service]\nExecStart=/bin/true\n");
       },
       {"repair", "--offline", "--lock-wait", "30"},
       [](TestEnv& t) {
         kittest::PlanMenuRefresh(t);
         kittest::PlanTimerEnabled(t);
       },
       1, missing + kOffline, "config.json and the policy files were", {kPrivate, kService, kState}, {kConfig}},
      {"config.json invalid", [](Machine& m) {
         WriteFile(m.t.at(kConfig), "{\"v\": 1}");
         ::unlink(m.t.at(kTimer).c_str());
       },
       {"repair", "--offline"}, [](TestEnv& t) { kittest::PlanTimerEnabled(t); }, 1,
       "repair: /var/lib/orvanthe-browser/config.json cannot be used (config: ", "", {kTimer, kState}, {kConfig}},
      {"config.json and the state lost: the launchers have no name", [](Machine& m) {
         ::unlink(m.t.at(kConfig).c_str());
         ::unlink(m.t.at(kState).c_str());
         ::unlink(m.t.at(kPrivate).c_str());
       },
       {"repair", "--offline"}, none, 1, missing + kOffline,
       "config.json, the policy files and the launchers were", {}, {kConfig, kPrivate}},
      {"what-if, config.json missing", [](Machine& m) { ::unlink(m.t.at(kConfig).c_str()); },
       {"repair", "--offline", "--what-if", "--detailed-exitcode"}, none, 1, missing + kOffline,
       "config.json and the policy files were", {}, {kConfig}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    SetUpMachine m;
    UntouchableServer offline(m.t);
    tc.damage(m);
    const auto damaged = KitFiles(m.t);
    const std::string logBefore = kittest::LogFile(m.t);
    tc.plan(m.t);
    EXPECT_EQ(m.t.run(tc.args), tc.exit) << m.t.out << m.t.err;
    m.t.sys->unit = {true, true};
    if (tc.undone.empty()) {
      EXPECT_TRUE(m.t.err.starts_with(tc.said)) << m.t.err;
    } else {
      std::string said = tc.said;
      said.replace(said.find("{}"), 2, tc.undone);
      EXPECT_EQ(m.t.err, said);
    }
    const std::string logged = kittest::LogFile(m.t).substr(logBefore.size());
    const bool whatIf = std::find(tc.args.begin(), tc.args.end(), "--what-if") != tc.args.end();
    if (tc.exit == 1 && !whatIf) {
      EXPECT_NE(logged.find("[WARN] repair: /var/lib/orvanthe-browser/config.json"), std::string::npos) << logged;
      EXPECT_NE(logged.find("or run later: sudo orvanthe-browser repair\n"), std::string::npos) << logged;
    }
    EXPECT_TRUE(offline.server.Requests().empty());
    const auto after = KitFiles(m.t);
    for (const std::string& path : tc.putBack) {
      ASSERT_TRUE(after.contains(path)) << path;
      EXPECT_EQ(after.at(path), m.asWritten[path]) << path;
    }
    for (const std::string& path : tc.left) EXPECT_EQ(after.contains(path), damaged.contains(path)) << path;
    if (whatIf) {
      EXPECT_EQ(after, damaged) << "the what-if changed a file";
    }
  }
}

// --lock-wait bounds the wait for the kit lock that another command holds:
// repair gives up after that many seconds, says so and what to run later,
// and changes nothing.
TEST(RepairTest, GivesUpOnAHeldLockAfterTheWaitAsked) {
  const std::string holder = "refresh, process " + std::to_string(::getpid());
  struct Case {
    std::vector<std::string> args;
    kit::Duration waited;
    std::string wait;  // in words
  } cases[] = {
      {{"repair", "--offline", "--lock-wait", "30"}, std::chrono::seconds(30), "30 seconds"},
      {{"repair", "--lock-wait=0"}, std::chrono::seconds(0), "0 seconds"},
      {{"repair", "--lock-wait", "900"}, std::chrono::minutes(15), "15 minutes"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.args.back());
    SetUpMachine m;
    UntouchableServer offline(m.t);
    ::unlink(m.t.at(kConfig).c_str());
    auto held = kit::lockKit(m.t.env, kit::LockRequest{"refresh", kit::Duration{0}, false, {}});
    ASSERT_TRUE(held);
    kit::Duration slept{0};
    m.t.env.Sleep = [&](kit::Duration d) { slept += d; };
    const auto before = KitFiles(m.t);
    EXPECT_EQ(m.t.run(tc.args), 1);
    EXPECT_EQ(m.t.err,
              "Another orvanthe-browser command (" + holder + ") is running; waiting up to " + tc.wait +
                  " for it to finish.\n"
                  "Another orvanthe-browser command (" + holder + ") is still running after " + tc.wait +
                  "; repair stopped without changing anything. Try again when it has finished.\n"
                  "repair: run it again when the other command has finished: sudo orvanthe-browser repair\n");
    EXPECT_EQ(slept, tc.waited);
    EXPECT_EQ(KitFiles(m.t), before);
  }
}

}  // namespace
