// Files whose names the kit shares with other tools, Firefox's
// policies.json and Chrome's enrolment file, through the commands: the kit's
// own stays the kit's when the state record is lost; another writer's, also
// one written over the kit's after setup, is never written over or removed,
// and every command says so. A state rebuilt by repair remembers the
// directories the kit made, so that uninstall takes them away.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/state.h"
#include "kit/taken_over.h"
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
      {"refresh", [](TestEnv&) {}, {"refresh"}, "repair --take-over"},
      {"refresh --what-if", [](TestEnv&) {}, {"refresh", "--what-if"}, "repair --take-over"},
      {"repair", [](TestEnv& t) { t.sys->unit = {true, true}; }, {"repair"}, "repair --take-over"},
      {"apply", [](TestEnv&) {}, {"apply", "--config", acmeFile}, "repair --take-over"},
      {"apply --browser", [](TestEnv&) {}, {"apply", "--config", acmeFile, "--browser", "firefox"},
       "repair --take-over"},
      {"uninstall", PlanUninstall, {"uninstall"}, "uninstall does not remove it"},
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
      // Every command words it alike, as verify does.
      const std::string line = "policies: " + kit::othersFile(f.path, c.name == "uninstall") + "\n";
      ASSERT_NE(t.out.find(line), std::string::npos) << t.out;
      EXPECT_NE(line.find(c.hint), std::string::npos) << line;
      EXPECT_EQ(ReadFile(t.at(f.path)), f.theirs);
      if (c.name == "uninstall") continue;  // the log went with the kit directory
      if (!c.name.ends_with("--what-if")) {
        EXPECT_NE(kittest::LogFile(t).find("[WARN] " + line), std::string::npos);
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
    // Directories that every system has are never claimed by a rebuilt
    // record, though the scratch root's setup made them.
    const auto systems = [](const std::string& dir) {
      return dir == "/etc/opt" || dir == "/usr/share/applications" || dir == "/etc/cron.daily" ||
             dir.starts_with("/etc/systemd");
    };
    for (const std::string& dir : made) {
      const bool stays = lab.starts_with(dir + "/") || systems(dir);
      EXPECT_EQ(std::count(rebuilt.begin(), rebuilt.end(), dir), stays ? 0 : 1) << dir;
    }

    PlanUninstall(t);
    t.clearOutput();
    ASSERT_EQ(t.run({"uninstall"}), 0) << t.err;
    for (const std::string& dir : made) {
      const bool stays = lab.starts_with(dir + "/") || systems(dir);
      EXPECT_EQ(PathExists(t.at(dir)), stays) << dir;
    }
    EXPECT_TRUE(PathExists(t.at("/etc/opt")));
    EXPECT_FALSE(PathExists(t.at("/var/lib/flatpak/extension")));
    EXPECT_TRUE(PathExists(t.at("/var/lib/flatpak/app/org.mozilla.firefox")));
    EXPECT_TRUE(PathExists(t.at(lab)));
  }
}

// Another tool's file where the kit shares a name, as the tests place it.
struct Theirs {
  std::string name;
  std::string path;
  std::string bytes;
  unsigned mode;
};

const Theirs kTheirs[] = {
    {"Firefox's policies.json", kFirefoxFile,
     "{\"policies\": {\"DisableAppUpdate\": true, \"HttpsOnlyMode\": \"disallowed\"}}\n", 0600},
    {"Chrome's enrolment file", kEnrollment, "their-enrolment-token_42\n", 0604},
};

// How setup or repair comes to meet another tool's file: setup finds it
// there, repair finds it written over the kit's after setup.
struct TakeOverRun {
  std::string name;
  std::function<void(kittest::Machine&, const Theirs&)> before;
  std::vector<std::string> args;
  std::function<void(TestEnv&)> plan;  ///< what systemd sees of a run that writes
};

std::vector<TakeOverRun> TakeOverRuns() {
  return {
      {"setup --take-over",
       [](kittest::Machine& m, const Theirs& f) {
         WriteFile(m.t.at(f.path), f.bytes, f.mode);
       },
       {"setup", "--take-over", kittest::kCode}, kittest::PlanSetup},
      {"repair --take-over",
       [](kittest::Machine& m, const Theirs& f) {
         m.setUp();
         std::filesystem::remove(m.t.at(f.path));
         WriteFile(m.t.at(f.path), f.bytes, f.mode);
         m.t.sys->unit = {true, true};
       },
       {"repair", "--take-over"}, [](TestEnv&) {}},
  };
}

// What the kit must have put at the path in place of the other tool's file.
void ExpectTheClientsSettings(TestEnv& t, const Theirs& f) {
  if (f.path == kEnrollment) {
    EXPECT_EQ(ReadFile(t.at(f.path)), kittest::Acme().ChromeEnrollmentToken);
    return;
  }
  const json written = json::parse(ReadFile(t.at(f.path)));
  EXPECT_EQ(written["policies"]["DisableAppUpdate"], true) << "carried over from the original";
  EXPECT_EQ(written["policies"]["HttpsOnlyMode"], "force_enabled") << "the client's protection stays";
}

// --take-over keeps another tool's file in the kit directory (root only,
// named after its path), puts the client's settings in its place with the
// original's policies carried over as a distribution file's are (the
// protections left out, said once), and uninstall puts the original back
// byte for byte with its mode.
TEST(SharedFilesTest, TakeOverKeepsTheOriginalAndUninstallPutsItBack) {
  for (const Theirs& f : kTheirs) {
    for (const TakeOverRun& run : TakeOverRuns()) {
      SCOPED_TRACE(f.name + ", " + run.name);
      kittest::Machine m;
      TestEnv& t = m.t;
      run.before(m, f);
      run.plan(t);
      t.clearOutput();
      ASSERT_EQ(t.run(run.args), 0) << t.err << t.out;
      const std::string kept = kit::keptCopyOf(f.path);
      EXPECT_EQ(ReadFile(t.at(kept)), f.bytes);
      EXPECT_EQ(Mode(t.at(kept)), 0600);
      EXPECT_EQ(Mode(t.at(kit::takenOverDir())), 0700);
      EXPECT_NE(t.out.find("policies: took over " + f.path + ": the original is kept in " + kept + "\n"),
                std::string::npos)
          << t.out;
      ExpectTheClientsSettings(t, f);
      EXPECT_TRUE(Recorded(t, f.path));
      const kit::State s = kit::loadState(t.env).state;
      ASSERT_EQ(s.TakenOver.count(f.path), 1U);
      EXPECT_EQ(s.TakenOver.at(f.path).mode, f.mode);
      if (f.path == kFirefoxFile) {
        const std::string leftOut = "left out \"HttpsOnlyMode\" of " + kept;
        EXPECT_NE(t.out.find(leftOut), std::string::npos) << t.out;
        EXPECT_EQ(t.out.find(leftOut), t.out.rfind(leftOut)) << "named once";
      }
      // The daily refresh writes the same document: what was carried stays.
      t.sys->unit = {true, true};  // as systemctl enable --now leaves it
      t.clearOutput();
      ASSERT_EQ(t.run({"refresh"}), 0) << t.err;
      ExpectTheClientsSettings(t, f);
      EXPECT_EQ(t.out.find("left out"), std::string::npos) << t.out;
      const std::vector<std::string> problems = VerifyProblems(t);
      EXPECT_EQ(std::count(problems.begin(), problems.end(), "foreign " + f.path), 0)
          << ::testing::PrintToString(problems);

      PlanUninstall(t);
      t.clearOutput();
      ASSERT_EQ(t.run({"uninstall"}), 0) << t.err;
      EXPECT_NE(t.out.find("policies: put back " + f.path + " as another tool wrote it"), std::string::npos)
          << t.out;
      EXPECT_EQ(ReadFile(t.at(f.path)), f.bytes);
      EXPECT_EQ(Mode(t.at(f.path)), static_cast<int>(f.mode));
      EXPECT_FALSE(PathExists(t.at("/var/lib/orvanthe-browser"))) << "the copy and the kit directory went";
    }
  }
}

// With --what-if, setup and repair say what they would take over and keep,
// and change nothing; without --take-over nothing is replaced.
TEST(SharedFilesTest, TakeOverWhatIfAndWithoutTheOption) {
  for (const Theirs& f : kTheirs) {
    for (const TakeOverRun& run : TakeOverRuns()) {
      struct Case {
        std::string name;
        std::vector<std::string> extra;
        std::string says;
      } cases[] = {
          {"what-if", {"--what-if"}, "SET     " + kit::keptCopyOf(f.path)},
          {"without --take-over", {}, "policies: " + kit::othersFile(f.path) + "\n"},
      };
      for (const Case& tc : cases) {
        SCOPED_TRACE(f.name + ", " + run.name + ", " + tc.name);
        kittest::Machine m;
        TestEnv& t = m.t;
        run.before(m, f);
        std::vector<std::string> args = run.args;
        if (tc.extra.empty()) std::erase(args, std::string("--take-over"));
        args.insert(args.begin() + 1, tc.extra.begin(), tc.extra.end());
        if (tc.extra.empty()) run.plan(t);
        const auto tree = testsupport::Tree(t.root.path());
        t.clearOutput();
        ASSERT_EQ(t.run(args), 0) << t.err << t.out;
        EXPECT_NE(t.out.find(tc.says), std::string::npos) << t.out;
        EXPECT_EQ(ReadFile(t.at(f.path)), f.bytes);
        EXPECT_FALSE(PathExists(t.at(kit::keptCopyOf(f.path))));
        if (tc.name == "what-if") {
          EXPECT_EQ(testsupport::Tree(t.root.path()), tree);
          EXPECT_NE(t.out.find("SET     " + f.path), std::string::npos) << t.out;
        }
      }
    }
  }
}

// A file taken over stays taken over: a second repair --take-over keeps the
// original it kept (never the kit's own document); another tool that
// writes the path again is left (the kept original is not written over);
// uninstall after someone changed the path leaves the path and the copy,
// and says where the copy is.
TEST(SharedFilesTest, TakenOverFilesAfterwards) {
  for (const Theirs& f : kTheirs) {
    SCOPED_TRACE(f.name);
    kittest::Machine m;
    TestEnv& t = m.t;
    WriteFile(t.at(f.path), f.bytes, f.mode);
    kittest::PlanSetup(t);
    ASSERT_EQ(t.run({"setup", "--take-over", kittest::kCode}), 0) << t.err;
    const std::string kept = kit::keptCopyOf(f.path);
    const std::string ours = ReadFile(t.at(f.path));

    t.sys->unit = {true, true};
    t.clearOutput();
    ASSERT_EQ(t.run({"repair", "--take-over"}), 0) << t.err;
    EXPECT_EQ(ReadFile(t.at(kept)), f.bytes);
    EXPECT_EQ(ReadFile(t.at(f.path)), ours);
    EXPECT_EQ(t.out.find("took over"), std::string::npos) << t.out;

    const std::string again = f.path == kFirefoxFile ? "{\"policies\": {}}\n" : "another-token\n";
    WriteFile(t.at(f.path), again);
    t.clearOutput();
    ASSERT_EQ(t.run({"repair", "--take-over"}), 0) << t.err;
    EXPECT_NE(t.out.find("the kit already keeps an earlier original of " + f.path + " in " + kept), std::string::npos)
        << t.out;
    EXPECT_EQ(ReadFile(t.at(f.path)), again);
    EXPECT_EQ(ReadFile(t.at(kept)), f.bytes);

    PlanUninstall(t);
    t.clearOutput();
    ASSERT_EQ(t.run({"uninstall"}), 0) << t.err;
    EXPECT_NE(t.out.find(f.path + " no longer holds what the kit wrote there, so it stays as it is; the original "
                                  "that the kit took over stays kept in " + kept),
              std::string::npos)
        << t.out;
    EXPECT_EQ(ReadFile(t.at(f.path)), again);
    EXPECT_EQ(ReadFile(t.at(kept)), f.bytes);
  }
}

// What is at the path is taken over only when it is a regular file read
// the careful way (a link or a named pipe is never followed or opened), and
// only once its copy is kept: a copy that cannot be written leaves the
// other tool's file where it is and fails the command.
TEST(SharedFilesTest, TakeOverNeverLosesTheOtherFile) {
  struct Case {
    std::string name;
    std::function<void(TestEnv&)> place;
    int exit;
    std::string says;
  } cases[] = {
      {"a symbolic link",
       [](TestEnv& t) {
         WriteFile(t.at("/srv/theirs.json"), kTheirs[0].bytes);
         std::filesystem::create_directories(t.at("/etc/firefox/policies"));
         std::filesystem::create_symlink(t.at("/srv/theirs.json"), t.at(kFirefoxFile));
       },
       0, "is a symbolic link, which the kit does not follow, so the kit does not take it over"},
      {"a named pipe",
       [](TestEnv& t) {
         std::filesystem::create_directories(t.at("/etc/firefox/policies"));
         ASSERT_EQ(::mkfifo(t.at(kFirefoxFile).c_str(), 0644), 0);
       },
       0, "is a named pipe (FIFO), not a regular file, so the kit does not take it over"},
      {"the copy cannot be kept",
       [](TestEnv& t) {
         WriteFile(t.at(kFirefoxFile), kTheirs[0].bytes);
         WriteFile(t.at(kit::takenOverDir()), "in the way\n");
       },
       1, "policies: cannot keep " + kFirefoxFile + " in " + kit::keptCopyOf(kFirefoxFile) + ", so it is left"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    kittest::Machine m;
    TestEnv& t = m.t;
    tc.place(t);
    const auto before = std::filesystem::symlink_status(t.at(kFirefoxFile)).type();
    kittest::PlanSetup(t);
    t.clearOutput();
    EXPECT_EQ(t.run({"setup", "--take-over", kittest::kCode}), tc.exit) << t.err;
    EXPECT_NE(t.out.find(tc.says), std::string::npos) << t.out;
    EXPECT_EQ(std::filesystem::symlink_status(t.at(kFirefoxFile)).type(), before);
    if (before == std::filesystem::file_type::regular) EXPECT_EQ(ReadFile(t.at(kFirefoxFile)), kTheirs[0].bytes);
    EXPECT_EQ(kit::loadState(t.env).state.TakenOver.count(kFirefoxFile), 0U);
  }
}

}  // namespace
