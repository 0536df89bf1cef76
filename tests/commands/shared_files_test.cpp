// Files whose names the kit shares with other tools, Firefox's
// policies.json and Chrome's enrolment file, through the commands: the kit's
// own stays the kit's when the state record is lost; another writer's, also
// one written over the kit's after setup, is never written over or removed,
// and every command says so. A state rebuilt by repair remembers the
// directories the kit made, so that uninstall takes them away.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/state.h"
#include "policy/firefox.h"
#include "support/kit_fixture.h"
#include "support/testenv.h"

namespace {

using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::TestEnv;
using testsupport::WriteFile;

const std::string kFirefoxFile = "/etc/firefox/policies/policies.json";
const std::string kEnrollment = "/etc/opt/chrome/policies/enrollment/CloudManagementEnrollmentToken";
const std::string kEsrDistribution = "/usr/lib/firefox-esr/distribution/policies.json";
const std::string kState = "/var/lib/orvanthe-browser/state.json";
const std::string kFlatpakExtension = "/var/lib/flatpak/extension/org.mozilla.firefox.systemconfig";

bool Recorded(const TestEnv& t, const std::string& path) {
  const auto files = kit::loadState(t.env).state.PolicyFiles;
  return std::find(files.begin(), files.end(), path) != files.end();
}

void PlanUninstall(TestEnv& t) {
  kittest::PlanTimerDisabled(t);
  kittest::PlanMenuRefresh(t);
}

// The problems of verify's JSON report, as "kind path" lines.
std::vector<std::string> VerifyProblems(TestEnv& t) {
  t.clearOutput();
  (void)t.run({"verify", "--json"});
  std::vector<std::string> out;
  const auto report = nlohmann::json::parse(t.out, nullptr, false);
  if (report.is_discarded()) return {"not JSON: " + t.out};
  for (const auto& build : report["builds"]) {
    for (const auto& p : build["problems"]) out.push_back(p["kind"].get<std::string>() + " " + p["path"].get<std::string>());
  }
  return out;
}

// Another writer puts its own file where the kit wrote one at setup. No
// later command writes over it or removes it, each says so (a WARN line
// with a hint on what to do), and verify reports it.
TEST(SharedFilesTest, AnotherWritersFileOverTheKitsIsLeftByEveryCommand) {
  const std::string acmeFile = kittest::ExampleFile("acme.json");
  struct File {
    std::string name;
    std::string path;
    std::string theirs;
    std::string problem;  ///< verify's problem about it
  } files[] = {
      {"Firefox's policies.json", kFirefoxFile, "{\"policies\": {\"DisableAppUpdate\": true}}\n",
       "foreign " + kFirefoxFile},
      {"Chrome's enrolment file", kEnrollment, "their-enrolment-token_42\n", "enrollment " + kEnrollment},
  };
  struct Command {
    std::string name;
    std::function<void(TestEnv&)> plan;
    std::vector<std::string> args;
    std::string hint;  ///< what the line that leaves the file advises
  } commands[] = {
      {"refresh", [](TestEnv&) {}, {"refresh"}, "run refresh"},
      {"refresh --what-if", [](TestEnv&) {}, {"refresh", "--what-if"}, "run refresh"},
      {"repair", [](TestEnv& t) { t.sys->unit = {true, true}; }, {"repair"}, "run refresh"},
      {"apply", [](TestEnv&) {}, {"apply", "--config", acmeFile}, "run refresh"},
      {"apply --browser", [](TestEnv&) {}, {"apply", "--config", acmeFile, "--browser", "firefox"}, "run refresh"},
      {"uninstall", PlanUninstall, {"uninstall"}, "remove it by hand"},
  };
  for (const File& f : files) {
    for (const Command& c : commands) {
      SCOPED_TRACE(f.name + ", " + c.name);
      std::vector<std::string> args = c.args;
      if (f.path == kEnrollment && args.size() == 5) args.back() = "chrome";
      kittest::Machine m;
      TestEnv& t = m.t;
      t.programs.insert("/usr/bin/firefox-esr");
      m.setUp();
      ASSERT_TRUE(Recorded(t, f.path));
      WriteFile(t.at(f.path), f.theirs);
      {
        const std::vector<std::string> problems = VerifyProblems(t);
        EXPECT_EQ(std::count(problems.begin(), problems.end(), f.problem), 1) << ::testing::PrintToString(problems);
      }
      c.plan(t);
      t.clearOutput();
      EXPECT_EQ(t.run(args), 0) << t.err;
      const std::string leave = c.name.ends_with("--what-if") ? "would leave" : "left";
      const std::size_t said = t.out.find("policies: " + leave + " " + f.path + " as it is: another tool wrote it");
      ASSERT_NE(said, std::string::npos) << t.out;
      EXPECT_NE(t.out.substr(said, t.out.find('\n', said) - said).find(c.hint), std::string::npos) << t.out;
      EXPECT_EQ(ReadFile(t.at(f.path)), f.theirs);
      if (c.name == "uninstall") continue;  // the log went with the kit directory
      if (!c.name.ends_with("--what-if")) {
        EXPECT_NE(kittest::LogFile(t).find("[WARN] policies: left " + f.path + " as it is"), std::string::npos);
        EXPECT_FALSE(Recorded(t, f.path)) << "the state no longer claims it";
      }
      // The next uninstall leaves it too.
      PlanUninstall(t);
      t.clearOutput();
      EXPECT_EQ(t.run({"uninstall"}), 0) << t.err;
      EXPECT_EQ(ReadFile(t.at(f.path)), f.theirs);
    }
  }
}

// The kit's own Firefox file stays the kit's when state.json is lost after
// a distribution's policies.json came beside Firefox (what the kit wrote
// then carried nothing) or changed (what the kit wrote carried the earlier
// file's policies). Repair takes it over and writes it anew with the
// distribution's policies; uninstall, with or without repair first, takes
// it away, so that none of the client's policies stay in force.
TEST(SharedFilesTest, TheKitsFirefoxFileStaysTheKitsWhenTheStateIsLost) {
  struct Case {
    std::string name;
    std::function<void(TestEnv&)> lose;
    bool repair;
    bool carriedAtSetup = false;  ///< a distribution file was there at setup, and changes after
  } cases[] = {
      {"state removed, uninstall", [](TestEnv& t) { std::filesystem::remove(t.at(kState)); }, false},
      {"state damaged, uninstall", [](TestEnv& t) { WriteFile(t.at(kState), "{not json"); }, false},
      {"state removed, repair, uninstall", [](TestEnv& t) { std::filesystem::remove(t.at(kState)); }, true},
      {"state damaged, repair, uninstall", [](TestEnv& t) { WriteFile(t.at(kState), "{not json"); }, true},
      {"distribution changed, state removed, uninstall", [](TestEnv& t) { std::filesystem::remove(t.at(kState)); },
       false, true},
      {"distribution changed, state removed, repair, uninstall",
       [](TestEnv& t) { std::filesystem::remove(t.at(kState)); }, true, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    kittest::Machine m;
    TestEnv& t = m.t;
    if (tc.carriedAtSetup) WriteFile(t.at(kEsrDistribution), "{\"policies\": {\"DisablePocket\": true}}\n");
    m.setUp();
    if (tc.carriedAtSetup) {
      ASSERT_NE(ReadFile(t.at(kFirefoxFile)).find("DisablePocket"), std::string::npos);
    } else {
      ASSERT_EQ(ReadFile(t.at(kFirefoxFile)), policy::FirefoxDocument(kittest::Acme()));
    }
    WriteFile(t.at(kEsrDistribution), "{\"policies\": {\"DisableTelemetry\": true}}\n");
    tc.lose(t);
    if (tc.repair) {
      t.sys->unit = {true, true};
      t.clearOutput();
      ASSERT_EQ(t.run({"repair"}), 0) << t.err;
      EXPECT_NE(t.out.find("repair: found the kit's " + kFirefoxFile + "\n"), std::string::npos) << t.out;
      EXPECT_NE(t.out.find("policies: wrote " + kFirefoxFile + " (Firefox)\n"), std::string::npos) << t.out;
      EXPECT_NE(ReadFile(t.at(kFirefoxFile)).find("DisableTelemetry"), std::string::npos);
      EXPECT_TRUE(Recorded(t, kFirefoxFile));
    }
    PlanUninstall(t);
    t.clearOutput();
    ASSERT_EQ(t.run({"uninstall"}), 0) << t.err;
    EXPECT_NE(t.out.find("policies: removed " + kFirefoxFile + " (uninstall)\n"), std::string::npos) << t.out;
    EXPECT_FALSE(PathExists(t.at(kFirefoxFile)));
    EXPECT_TRUE(PathExists(t.at(kEsrDistribution)));
  }
}

// A state rebuilt by repair records the directories on the kit's paths that
// hold nothing but the kit's files, the Flatpak extension's tree among
// them: uninstall then takes away every directory that setup made, and
// leaves one that also holds another file (with the directories above it).
TEST(SharedFilesTest, ARebuiltStateRemembersTheDirectoriesTheKitMade) {
  const std::string lab = "/etc/chromium/policies/managed/lab.json";
  struct Case {
    std::string name;
    std::function<void(TestEnv&)> lose;
  } cases[] = {
      {"state removed", [](TestEnv& t) { std::filesystem::remove(t.at(kState)); }},
      {"state damaged", [](TestEnv& t) { WriteFile(t.at(kState), "{\"v\": 7}"); }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    kittest::Machine m;
    TestEnv& t = m.t;
    t.env.Arch = "amd64";
    std::filesystem::create_directories(t.at("/var/lib/flatpak/app/org.mozilla.firefox"));
    m.setUp();
    const std::vector<std::string> made = kit::loadState(t.env).state.CreatedDirs;
    ASSERT_NE(std::find(made.begin(), made.end(), kFlatpakExtension), made.end())
        << ::testing::PrintToString(made);
    WriteFile(t.at(lab), "{}\n");
    tc.lose(t);
    t.sys->unit = {true, true};
    t.clearOutput();
    ASSERT_EQ(t.run({"repair"}), 0) << t.err;
    const std::vector<std::string> rebuilt = kit::loadState(t.env).state.CreatedDirs;
    for (const std::string& dir : made) {
      const bool holdsLab = lab.starts_with(dir + "/");
      EXPECT_EQ(std::count(rebuilt.begin(), rebuilt.end(), dir), holdsLab ? 0 : 1) << dir;
    }

    PlanUninstall(t);
    t.clearOutput();
    ASSERT_EQ(t.run({"uninstall"}), 0) << t.err;
    for (const std::string& dir : made) {
      const bool holdsLab = lab.starts_with(dir + "/");
      EXPECT_EQ(PathExists(t.at(dir)), holdsLab) << dir;
    }
    EXPECT_FALSE(PathExists(t.at("/var/lib/flatpak/extension")));
    EXPECT_TRUE(PathExists(t.at("/var/lib/flatpak/app/org.mozilla.firefox")));
    EXPECT_TRUE(PathExists(t.at(lab)));
  }
}

}  // namespace
