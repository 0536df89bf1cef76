#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/client_config.h"
#include "kit/state.h"
#include "placement/policy_files.h"
#include "policy/browsers.h"
#include "policy/chromium.h"
#include "policy/firefox.h"
#include "support/kit_fixture.h"
#include "support/testenv.h"

namespace {

using testsupport::Mode;
using testsupport::MTime;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::TestEnv;
using testsupport::Tree;
using testsupport::WriteFile;

config::Config ReadConfig(const std::string& path) {
  auto c = kit::readConfigFile(path);
  EXPECT_TRUE(c.has_value()) << path << ": " << (c ? "" : c.error().message);
  return c ? *c : config::Config{};
}

std::string WhatIf(const config::Config& c, const std::vector<std::string>& keys) {
  std::string out;
  for (const std::string& key : keys) {
    const policy::Browser b = *policy::ByKey(key);
    const std::string doc = b.IsFirefox() ? policy::FirefoxDocument(c) : policy::Document(c, b);
    out += "[what-if] " + b.PolicyPath() + "   # " + b.Title + "\n" + kittest::Indented(doc, "  ");
  }
  return out;
}

const std::vector<std::string> kAll = {"chrome", "chromium", "edge", "brave", "firefox"};

void StoreAcme(TestEnv& t) {
  WriteFile(t.at("/var/lib/orvanthe-browser/config.json"), kittest::Acme().Canonical());
}

TEST(ApplyTest, WhatIfPrintsTheDocumentsAndTouchesNothing) {
  const std::string acme = kittest::ExampleFile("acme.json");
  const std::string minimal = kittest::ExampleFile("minimal.json");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::function<void(TestEnv&)> prepare;
    std::string want;
  } cases[] = {
      {"all browsers, a file already current", {"apply", "--what-if", "--config", acme},
       [&](TestEnv& t) {
         const auto chrome = *policy::ByKey("chrome");
         WriteFile(t.at(chrome.PolicyPath()), policy::Document(ReadConfig(acme), chrome));
       },
       WhatIf(ReadConfig(acme), kAll)},
      {"one browser", {"apply", "--config", minimal, "--browser", " Edge ", "--what-if"}, [](TestEnv&) {},
       WhatIf(ReadConfig(minimal), {"edge"})},
      {"the stored configuration", {"apply", "--what-if"}, StoreAcme, WhatIf(kittest::Acme(), kAll)},
      {"a damaged state is not read", {"apply", "--what-if", "--config", minimal, "--browser", "brave"},
       [](TestEnv& t) { WriteFile(t.at("/var/lib/orvanthe-browser/state.json"), "nonsense"); },
       WhatIf(ReadConfig(minimal), {"brave"})},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestEnv t;
    t.isRoot = false;
    tc.prepare(t);
    const auto before = Tree(t.root.path());
    EXPECT_EQ(t.run(tc.args), 0);
    EXPECT_EQ(t.out, tc.want);
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(Tree(t.root.path()), before);
  }
}

TEST(ApplyTest, TheExamplesHoldWhatTheyPromise) {
  const config::Config acme = ReadConfig(kittest::ExampleFile("acme.json"));
  EXPECT_FALSE(acme.Vault.empty());
  EXPECT_FALSE(acme.DoH.empty());
  EXPECT_FALSE(acme.ChromeEnrollmentToken.empty());
  const config::Config minimal = ReadConfig(kittest::ExampleFile("minimal.json"));
  EXPECT_TRUE(minimal.Vault.empty());
  EXPECT_TRUE(minimal.DoH.empty());
}

TEST(ApplyTest, OneBrowserWithoutItsDirectory) {
  TestEnv t;
  kittest::MakeMachine(t);
  const std::string file = kittest::ExampleFile("acme.json");
  const auto before = Tree(t.root.path());

  EXPECT_EQ(t.run({"apply", "--config", file, "--browser", "edge"}), 0);
  const std::string progress = "apply: writing the policies from " + file + "\n" +
                               "policies: wrote /etc/opt/edge/policies/managed/orvanthe-browser.json (Microsoft Edge)\n"
                               "apply: done, 1 policy file(s) changed\n";
  EXPECT_EQ(t.out, progress);
  EXPECT_EQ(t.err, "");
  const auto edge = *policy::ByKey("edge");
  EXPECT_EQ(ReadFile(t.at(edge.PolicyPath())), policy::Document(ReadConfig(file), edge));
  EXPECT_EQ(Mode(t.at(edge.PolicyPath())), 0644);
  for (const char* d : {"/etc/opt/edge", "/etc/opt/edge/policies", "/etc/opt/edge/policies/managed"})
    EXPECT_EQ(Mode(t.at(d)), 0755) << d;
  EXPECT_EQ(ReadFile(t.at("/var/lib/orvanthe-browser/state.json")), R"({
  "v": 1,
  "version": "",
  "browser": "",
  "client_name": "",
  "shortcut_name": "",
  "policy_files": [
    "/etc/opt/edge/policies/managed/orvanthe-browser.json"
  ],
  "created_dirs": [
    "/etc/opt/edge",
    "/etc/opt/edge/policies",
    "/etc/opt/edge/policies/managed"
  ],
  "launchers": null,
  "units": null,
  "lifecycle": {}
}
)");
  auto want = before;
  for (const char* p : {"etc/opt/edge", "etc/opt/edge/policies", "etc/opt/edge/policies/managed",
                        "etc/opt/edge/policies/managed/orvanthe-browser.json", "var/lib/orvanthe-browser",
                        "var/lib/orvanthe-browser/state.json", "var/lib/orvanthe-browser/log.txt"})
    want.insert(p);
  EXPECT_EQ(Tree(t.root.path()), want);
  EXPECT_NE(kittest::LogFile(t).find("[INFO] apply: done, 1 policy file(s) changed\n"), std::string::npos);
}

// --browser reaches every place that browser's builds read: Chromium's
// document also goes where Ubuntu's Chromium reads, and Chrome's comes with
// the enrolment file; what-if shows the further place too.
TEST(ApplyTest, OneBrowserEverywhereItsBuildsRead) {
  const std::string file = kittest::ExampleFile("acme.json");
  const config::Config acme = ReadConfig(file);
  const std::string ubuntu = "/etc/chromium-browser/policies/managed/orvanthe-browser.json";
  const std::string enrollment = "/etc/opt/chrome/policies/enrollment/CloudManagementEnrollmentToken";
  const auto chromium = *policy::ByKey("chromium");
  TestEnv t;
  kittest::MakeMachine(t);
  t.programs = {"/usr/bin/chromium-browser"};  // Ubuntu's transitional package

  ASSERT_EQ(t.run({"apply", "--config", file, "--browser", "chromium", "--what-if"}), 0);
  EXPECT_EQ(t.out, WhatIf(acme, {"chromium"}) + "[what-if] " + ubuntu + "   # Chromium (Ubuntu snap)\n" +
                       kittest::Indented(policy::Document(acme, chromium), "  "));
  t.clearOutput();

  ASSERT_EQ(t.run({"apply", "--config", file, "--browser", "chromium"}), 0) << t.err;
  EXPECT_EQ(ReadFile(t.at(ubuntu)), policy::Document(acme, chromium));
  EXPECT_NE(t.out.find("apply: done, 2 policy file(s) changed\n"), std::string::npos) << t.out;
  EXPECT_FALSE(PathExists(t.at(enrollment)));

  ASSERT_EQ(t.run({"apply", "--config", file, "--browser", "chrome"}), 0) << t.err;
  EXPECT_EQ(ReadFile(t.at(enrollment)), acme.ChromeEnrollmentToken);
  const auto loaded = kit::loadState(t.env);
  ASSERT_FALSE(loaded.error);
  EXPECT_EQ(loaded.state.PolicyFiles,
            (std::vector<std::string>{chromium.PolicyPath(), ubuntu,
                                      "/etc/opt/chrome/policies/managed/orvanthe-browser.json", enrollment}));
}

TEST(ApplyTest, TheSecondRunChangesNothing) {
  const std::string file = kittest::ExampleFile("minimal.json");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string firstDone;
  } cases[] = {
      {"all browsers", {"apply", "--config", file}, "apply: done, 5 policy file(s) changed\n"},
      {"one browser", {"apply", "--config", file, "--browser", "chromium"}, "apply: done, 1 policy file(s) changed\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestEnv t;
    kittest::MakeMachine(t);
    ASSERT_EQ(t.run(tc.args), 0) << t.err;
    EXPECT_TRUE(t.out.ends_with(tc.firstDone)) << t.out;
    std::map<std::string, long long> mtimes;
    std::vector<std::string> files = {"/var/lib/orvanthe-browser/state.json"};
    for (const auto& b : policy::AllBrowsers())
      if (PathExists(t.at(b.PolicyPath()))) files.push_back(b.PolicyPath());
    for (const auto& f : files) {
      testsupport::Age(t.at(f), std::chrono::hours(1));
      mtimes[f] = MTime(t.at(f));
    }
    const std::string state = ReadFile(t.at("/var/lib/orvanthe-browser/state.json"));
    t.clearOutput();

    EXPECT_EQ(t.run(tc.args), 0);
    EXPECT_EQ(t.out, "apply: writing the policies from " + file + "\n" + "apply: done, 0 policy file(s) changed\n");
    for (const auto& f : files) EXPECT_EQ(MTime(t.at(f)), mtimes[f]) << f;
    EXPECT_EQ(ReadFile(t.at("/var/lib/orvanthe-browser/state.json")), state);
  }
}

TEST(ApplyTest, OneCurrentFileIsStillRecorded) {
  TestEnv t;
  kittest::MakeMachine(t);
  const std::string file = kittest::ExampleFile("acme.json");
  const auto brave = *policy::ByKey("brave");
  WriteFile(t.at(brave.PolicyPath()), policy::Document(ReadConfig(file), brave));
  EXPECT_EQ(t.run({"apply", "--config", file, "--browser", "brave"}), 0);
  EXPECT_TRUE(t.out.ends_with("apply: done, 0 policy file(s) changed\n")) << t.out;
  const auto loaded = kit::loadState(t.env);
  EXPECT_EQ(loaded.state.PolicyFiles, std::vector<std::string>{brave.PolicyPath()});
  EXPECT_TRUE(loaded.state.CreatedDirs.empty());
}

TEST(ApplyTest, RefusalsInTheirOrder) {
  const std::string good = kittest::ExampleFile("minimal.json");
  const std::string kDamaged =
      "the saved kit state is damaged; run: sudo orvanthe-browser repair to rebuild it from the kit's files\n";
  struct Case {
    std::string name;
    std::vector<std::string> args;  ///< "BAD" stands for an invalid configuration file
    std::function<void(TestEnv&)> prepare;
    int exit;
    std::string err;
    bool errIsPrefix;
  } cases[] = {
      {"invalid file before a bad key", {"apply", "--config", "BAD", "--browser", "opera"}, [](TestEnv&) {}, 13,
       "cannot use BAD: config: unsupported version (v must be 1)\n", false},
      {"bad key", {"apply", "--config", good, "--browser", "opera"}, [](TestEnv&) {}, 2,
       "unknown browser \"opera\" (use one of: chrome, chromium, edge, brave, firefox)\n", false},
      {"bad key with what-if", {"apply", "--what-if", "--config", good, "--browser", "opera"},
       [](TestEnv& t) { t.isRoot = false; }, 2,
       "unknown browser \"opera\" (use one of: chrome, chromium, edge, brave, firefox)\n", false},
      {"no stored configuration", {"apply", "--what-if"}, [](TestEnv&) {}, 13, "cannot use ", true},
      {"unreadable file", {"apply", "--config", "/nonexistent/ovb-config.json"}, [](TestEnv&) {}, 13,
       "cannot use /nonexistent/ovb-config.json: ", true},
      {"not root", {"apply", "--config", good}, [](TestEnv& t) { t.isRoot = false; }, 14,
       "apply needs root: run it with sudo.\n", false},
      {"damaged state", {"apply", "--config", good},
       [](TestEnv& t) { WriteFile(t.at("/var/lib/orvanthe-browser/state.json"), "{\"v\": 0}"); }, 1, kDamaged, false},
      {"unknown option", {"apply", "--force"}, [](TestEnv&) {}, 2,
       "flag provided but not defined: -force\nUsage of apply:\n", true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestEnv t;
    kittest::MakeMachine(t);
    const std::string bad = t.at("/bad.json");
    WriteFile(bad, "{\"v\": 2}");
    tc.prepare(t);
    std::vector<std::string> args = tc.args;
    for (auto& a : args)
      if (a == "BAD") a = bad;
    std::string err = tc.err;
    if (const auto pos = err.find("BAD"); pos != std::string::npos) err.replace(pos, 3, bad);
    const auto before = Tree(t.root.path());
    EXPECT_EQ(t.run(args), tc.exit);
    if (tc.errIsPrefix) {
      EXPECT_TRUE(t.err.starts_with(err)) << t.err;
    } else {
      EXPECT_EQ(t.err, err);
    }
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(Tree(t.root.path()), before);
  }
}

TEST(ApplyTest, AWriteFailureIsReportedAfterTheStateIsSaved) {
  const std::string file = kittest::ExampleFile("minimal.json");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> recorded;
  } cases[] = {
      {"all browsers", {"apply", "--config", file},
       {"/etc/opt/chrome/policies/managed/orvanthe-browser.json", "/etc/chromium/policies/managed/orvanthe-browser.json",
        "/etc/opt/edge/policies/managed/orvanthe-browser.json", "/etc/firefox/policies/policies.json"}},
      {"one browser", {"apply", "--config", file, "--browser", "brave"},
       {"/etc/brave/policies/managed/orvanthe-browser.json"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestEnv t;
    kittest::MakeMachine(t);
    WriteFile(t.at("/etc/brave"), "a file where a directory belongs\n");
    EXPECT_EQ(t.run(tc.args), 1);
    ASSERT_TRUE(t.err.starts_with("apply failed: ")) << t.err;
    EXPECT_EQ(kittest::Lines(t.err).size(), 1u);
    const std::string failure = t.err.substr(14, t.err.size() - 15);
    EXPECT_TRUE(t.out.ends_with("apply failed: " + failure + "\n")) << t.out;
    EXPECT_NE(kittest::LogFile(t).find("[ERROR] apply failed: " + failure + "\n"), std::string::npos);
    const auto loaded = kit::loadState(t.env);
    EXPECT_EQ(loaded.state.PolicyFiles, tc.recorded);
  }
}

}  // namespace
