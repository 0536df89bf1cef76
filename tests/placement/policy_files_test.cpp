#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/changes.h"
#include "kit/env.h"
#include "kit/state.h"
#include "kit/taken_over.h"
#include "logx/logger.h"
#include "placement/policy_files.h"
#include "policy/browsers.h"
#include "policy/chromium.h"
#include "policy/firefox.h"
#include "support/testenv.h"

namespace {

namespace fs = std::filesystem;
using policy::Browser;
using kit::State;
using testsupport::Age;
using testsupport::Mode;
using testsupport::MTime;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::TestEnv;
using testsupport::Tree;
using testsupport::WriteFile;

const std::vector<std::string> kPolicyFiles = {
    "/etc/opt/chrome/policies/managed/orvanthe-browser.json",
    "/etc/chromium/policies/managed/orvanthe-browser.json",
    "/etc/opt/edge/policies/managed/orvanthe-browser.json",
    "/etc/brave/policies/managed/orvanthe-browser.json",
};
// Firefox's one file, written after the Chromium family's.
const std::string kFirefoxFile = "/etc/firefox/policies/policies.json";
const std::vector<std::string> kAllFiles = {kPolicyFiles[0], kPolicyFiles[1], kPolicyFiles[2], kPolicyFiles[3],
                                            kFirefoxFile};

config::Config clientConfig() {
  config::Config c;
  c.ClientID = 42;
  c.ClientName = "Acme & Co";
  c.Color = "#336699";
  c.Webmail = "https://mail.orvanthe.example/webmail/";
  c.Portal = "https://mail.orvanthe.example/portal/";
  c.Vault = "https://download.orvanthe.example";
  c.DoH = "https://dns.orvanthe.example/dns-query/c42";
  return c;
}

// A scratch machine with /etc and the kit directory, and the command's logger.
struct Machine {
  TestEnv t;
  logx::Logger log;
  config::Config config = clientConfig();

  Machine() {
    fs::create_directories(t.at("/etc"));
    EXPECT_TRUE(t.env.ensureStateDir());
    log = t.env.logger();
  }
  std::string logText() const { return ReadFile(t.env.path("log.txt")); }
};

// A logger as what-if mode makes it: no file, output only.
logx::Logger whatIfLogger(const TestEnv& t) { return logx::New("", t.env.Now, t.env.Stdout); }

std::string document(const config::Config& c, const std::string& key) {
  return policy::Document(c, *policy::ByKey(key));
}

// The writers, each with its own Changes as a command makes one.
placement::ApplyResult apply(const kit::Env& env, const config::Config& c, State& s, bool whatIf,
                            logx::Logger& log) {
  kit::Changes ch(env, whatIf, log);
  return placement::applyPolicies(ch, c, s);
}

base::Status removePolicies(const kit::Env& env, State& s, bool whatIf, logx::Logger& log,
                            const std::string& reason) {
  kit::Changes ch(env, whatIf, log);
  return placement::removePolicies(ch, s, reason);
}

void removeCreatedDirs(const kit::Env& env, State& s, bool whatIf, logx::Logger& log) {
  kit::Changes ch(env, whatIf, log);
  placement::removeCreatedDirs(ch, s);
}

TEST(PolicyFilesTest, WritesAllFourEvenWithoutTheBrowsers) {
  Machine m;
  m.t.programs = {"/usr/bin/microsoft-edge"};
  State s;
  const mode_t oldMask = ::umask(077);
  auto r = apply(m.t.env, m.config, s, false, m.log);
  ::umask(oldMask);
  ASSERT_FALSE(r.error.has_value()) << r.error->message;
  EXPECT_EQ(r.changed, 5);
  for (const Browser& b : policy::AllBrowsers()) {
    SCOPED_TRACE(b.Key);
    EXPECT_EQ(ReadFile(m.t.at(b.PolicyPath())),
              b.IsFirefox() ? policy::FirefoxDocument(m.config) : policy::Document(m.config, b));
    EXPECT_EQ(Mode(m.t.at(b.PolicyPath())), 0644);
    EXPECT_FALSE(PathExists(m.t.at(b.PolicyPath() + ".tmp")));
  }
  // The browsers run as the desktop user: the created directories are 0755
  // even under a restrictive umask.
  EXPECT_FALSE(s.CreatedDirs.empty());
  for (const std::string& d : s.CreatedDirs) EXPECT_EQ(Mode(m.t.at(d)), 0755) << d;
  EXPECT_EQ(s.PolicyFiles, kAllFiles);
  EXPECT_EQ(m.t.out,
            "policies: wrote /etc/opt/chrome/policies/managed/orvanthe-browser.json (Google Chrome)\n"
            "policies: wrote /etc/chromium/policies/managed/orvanthe-browser.json (Chromium)\n"
            "policies: wrote /etc/opt/edge/policies/managed/orvanthe-browser.json (Microsoft Edge)\n"
            "policies: wrote /etc/brave/policies/managed/orvanthe-browser.json (Brave)\n"
            "policies: wrote /etc/firefox/policies/policies.json (Firefox)\n");
  EXPECT_NE(m.logText().find("[INFO] policies: wrote /etc/brave/policies/managed/orvanthe-browser.json (Brave)\n"),
            std::string::npos);
}

TEST(PolicyFilesTest, CreatedDirectoriesRecordedOutermostFirst) {
  Machine m;
  fs::create_directories(m.t.at("/etc/opt"));
  fs::create_directories(m.t.at("/etc/brave/policies"));
  State s;
  auto r = apply(m.t.env, m.config, s, false, m.log);
  ASSERT_FALSE(r.error.has_value());
  EXPECT_EQ(s.CreatedDirs, (std::vector<std::string>{
                               "/etc/opt/chrome",
                               "/etc/opt/chrome/policies",
                               "/etc/opt/chrome/policies/managed",
                               "/etc/chromium",
                               "/etc/chromium/policies",
                               "/etc/chromium/policies/managed",
                               "/etc/opt/edge",
                               "/etc/opt/edge/policies",
                               "/etc/opt/edge/policies/managed",
                               "/etc/brave/policies/managed",
                               "/etc/firefox",
                               "/etc/firefox/policies",
                           }));
  for (const std::string& d : s.CreatedDirs) EXPECT_EQ(Mode(m.t.at(d)), 0755) << d;
}

TEST(PolicyFilesTest, SecondRunChangesNothing) {
  Machine m;
  State s;
  ASSERT_FALSE(apply(m.t.env, m.config, s, false, m.log).error);
  std::vector<long long> mtimes;
  for (const std::string& f : kPolicyFiles) {
    Age(m.t.at(f), std::chrono::hours(2));
    mtimes.push_back(MTime(m.t.at(f)));
  }
  const State before = s;
  m.t.clearOutput();

  auto again = apply(m.t.env, m.config, s, false, m.log);
  EXPECT_FALSE(again.error.has_value());
  EXPECT_EQ(again.changed, 0);
  EXPECT_EQ(m.t.out, "");
  EXPECT_EQ(s, before);
  for (std::size_t i = 0; i < kPolicyFiles.size(); ++i) EXPECT_EQ(MTime(m.t.at(kPolicyFiles[i])), mtimes[i]);

  // An unchanged file found without a record is recorded again.
  State fresh;
  auto log = whatIfLogger(m.t);
  auto whatIf = apply(m.t.env, m.config, fresh, true, log);
  EXPECT_FALSE(whatIf.error.has_value());
  EXPECT_EQ(whatIf.changed, 0);
  EXPECT_EQ(m.t.out,
            "OK      /etc/opt/chrome/policies/managed/orvanthe-browser.json   # Google Chrome, unchanged\n"
            "OK      /etc/chromium/policies/managed/orvanthe-browser.json   # Chromium, unchanged\n"
            "OK      /etc/opt/edge/policies/managed/orvanthe-browser.json   # Microsoft Edge, unchanged\n"
            "OK      /etc/brave/policies/managed/orvanthe-browser.json   # Brave, unchanged\n"
            "OK      /etc/firefox/policies/policies.json   # Firefox, unchanged\n");
  EXPECT_EQ(fresh.PolicyFiles, kAllFiles);
}

TEST(PolicyFilesTest, HandEditedFileIsRewritten) {
  Machine m;
  State s;
  ASSERT_FALSE(apply(m.t.env, m.config, s, false, m.log).error);
  const std::string edge = m.t.at(kPolicyFiles[2]);
  const std::string brave = m.t.at(kPolicyFiles[3]);
  WriteFile(edge, ReadFile(edge) + " ", 0600);
  Age(brave, std::chrono::hours(2));
  const long long braveTime = MTime(brave);
  m.t.clearOutput();

  auto r = apply(m.t.env, m.config, s, false, m.log);
  EXPECT_FALSE(r.error.has_value());
  EXPECT_EQ(r.changed, 1);
  EXPECT_EQ(ReadFile(edge), document(m.config, "edge"));
  EXPECT_EQ(Mode(edge), 0644);
  EXPECT_EQ(MTime(brave), braveTime);
  EXPECT_EQ(m.t.out, "policies: wrote /etc/opt/edge/policies/managed/orvanthe-browser.json (Microsoft Edge)\n");
}

std::string indented(const std::string& doc) {
  std::string out;
  std::size_t pos = 0;
  while (pos < doc.size()) {
    const std::size_t nl = doc.find('\n', pos);
    out += "        " + doc.substr(pos, nl - pos) + "\n";
    pos = nl + 1;
  }
  return out;
}

TEST(PolicyFilesTest, WhatIfPrintsTheDocumentsAndWritesNothing) {
  Machine m;
  // Google Chrome's file is already correct; the others are missing or stale.
  WriteFile(m.t.at(kPolicyFiles[0]), document(m.config, "chrome"));
  WriteFile(m.t.at(kPolicyFiles[3]), "{}\n");
  const auto treeBefore = Tree(m.t.root.path());
  State s;
  auto log = whatIfLogger(m.t);
  auto r = apply(m.t.env, m.config, s, true, log);
  EXPECT_FALSE(r.error.has_value());
  EXPECT_EQ(r.changed, 4);
  EXPECT_EQ(m.t.out,
            "OK      /etc/opt/chrome/policies/managed/orvanthe-browser.json   # Google Chrome, unchanged\n"
            "SET     /etc/chromium/policies/managed/orvanthe-browser.json   # Chromium\n" +
                indented(document(m.config, "chromium")) +
                "SET     /etc/opt/edge/policies/managed/orvanthe-browser.json   # Microsoft Edge\n" +
                indented(document(m.config, "edge")) +
                "SET     /etc/brave/policies/managed/orvanthe-browser.json   # Brave\n" +
                indented(document(m.config, "brave")) + "SET     " + kFirefoxFile + "   # Firefox\n" +
                indented(policy::FirefoxDocument(m.config)));
  // Spot check of the indentation itself, and no trailing empty line.
  EXPECT_NE(m.t.out.find("# Brave\n        {\n          \"3rdparty\": {\n"), std::string::npos);
  EXPECT_TRUE(m.t.out.ends_with("\n        }\n"));
  EXPECT_EQ(Tree(m.t.root.path()), treeBefore);
  EXPECT_EQ(ReadFile(m.t.at(kPolicyFiles[3])), "{}\n");
  EXPECT_EQ(s.PolicyFiles, std::vector<std::string>{kPolicyFiles[0]});
  EXPECT_TRUE(s.CreatedDirs.empty());
}

TEST(PolicyFilesTest, WriteFailureIsLoggedAndTheOthersGoOn) {
  Machine m;
  // Chromium's and Brave's policy directories are files.
  WriteFile(m.t.at("/etc/chromium/policies/managed"), "not a directory");
  WriteFile(m.t.at("/etc/brave/policies/managed"), "not a directory");
  State s;
  auto r = apply(m.t.env, m.config, s, false, m.log);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.changed, 3);
  EXPECT_NE(r.error->message.find("/etc/chromium/policies/managed"), std::string::npos) << r.error->message;
  EXPECT_NE(r.error->message.find("Not a directory"), std::string::npos) << r.error->message;
  EXPECT_EQ(s.PolicyFiles, (std::vector<std::string>{kPolicyFiles[0], kPolicyFiles[2], kFirefoxFile}));
  EXPECT_TRUE(PathExists(m.t.at(kPolicyFiles[2])));

  const std::string chromiumLine =
      "policies: cannot write /etc/chromium/policies/managed/orvanthe-browser.json (Chromium): " +
      r.error->message + "\n";
  EXPECT_NE(m.t.out.find(chromiumLine), std::string::npos) << m.t.out;
  EXPECT_NE(m.t.out.find("policies: cannot write /etc/brave/policies/managed/orvanthe-browser.json (Brave): "),
            std::string::npos)
      << m.t.out;
  EXPECT_NE(m.logText().find("[ERROR] " + chromiumLine), std::string::npos) << m.logText();
  // The order of the lines follows the table.
  EXPECT_LT(m.t.out.find("(Google Chrome)"), m.t.out.find("(Chromium)"));
  EXPECT_LT(m.t.out.find("(Chromium)"), m.t.out.find("(Microsoft Edge)"));
  EXPECT_LT(m.t.out.find("(Microsoft Edge)"), m.t.out.find("(Brave)"));
}

TEST(PolicyFilesTest, RemovalFindsTheStandardPlacesWithAnEmptyState) {
  Machine m;
  State written;
  ASSERT_FALSE(apply(m.t.env, m.config, written, false, m.log).error);
  WriteFile(m.t.at("/etc/brave/policies/managed/other.json"), "{}\n");
  WriteFile(m.t.at("/etc/old/orvanthe-browser.json"), "{}\n");
  fs::remove(m.t.at(kPolicyFiles[1]));
  m.t.clearOutput();

  {
    SCOPED_TRACE("what-if");
    State s;
    s.PolicyFiles = {"/etc/old/orvanthe-browser.json", "/etc/gone/orvanthe-browser.json"};
    const State before = s;
    const auto treeBefore = Tree(m.t.root.path());
    auto log = whatIfLogger(m.t);
    EXPECT_TRUE(removePolicies(m.t.env, s, true, log, "uninstall"));
    EXPECT_EQ(m.t.out,
              "REMOVE  /etc/old/orvanthe-browser.json   # uninstall\n"
              "REMOVE  /etc/opt/chrome/policies/managed/orvanthe-browser.json   # uninstall\n"
              "REMOVE  /etc/opt/edge/policies/managed/orvanthe-browser.json   # uninstall\n"
              "REMOVE  /etc/brave/policies/managed/orvanthe-browser.json   # uninstall\n"
              "policies: " + kit::othersFile("/etc/firefox/policies/policies.json", true) + "\n");
    EXPECT_EQ(s, before);
    EXPECT_EQ(Tree(m.t.root.path()), treeBefore);
    m.t.clearOutput();
  }
  {
    SCOPED_TRACE("empty state");
    State s;
    EXPECT_TRUE(removePolicies(m.t.env, s, false, m.log, "client switched off"));
    EXPECT_EQ(m.t.out,
              "policies: removed /etc/opt/chrome/policies/managed/orvanthe-browser.json (client switched off)\n"
              "policies: removed /etc/opt/edge/policies/managed/orvanthe-browser.json (client switched off)\n"
              "policies: removed /etc/brave/policies/managed/orvanthe-browser.json (client switched off)\n"
              "policies: " + kit::othersFile("/etc/firefox/policies/policies.json", true) + "\n");
    for (const std::string& f : kPolicyFiles) EXPECT_FALSE(PathExists(m.t.at(f))) << f;
    EXPECT_TRUE(PathExists(m.t.at("/etc/brave/policies/managed/other.json")));
    EXPECT_TRUE(PathExists(m.t.at("/etc/old/orvanthe-browser.json")));
    EXPECT_TRUE(s.PolicyFiles.empty());
  }
}

TEST(PolicyFilesTest, RemovalFailureIsLoggedAndTheListKept) {
  Machine m;
  State s;
  ASSERT_FALSE(apply(m.t.env, m.config, s, false, m.log).error);
  // Chromium's file replaced by a directory that is not empty.
  fs::remove(m.t.at(kPolicyFiles[1]));
  WriteFile(m.t.at(kPolicyFiles[1] + "/inside"), "x");
  m.t.clearOutput();

  auto r = removePolicies(m.t.env, s, false, m.log, "uninstall");
  ASSERT_FALSE(r);
  EXPECT_NE(m.t.out.find("policies: cannot remove /etc/chromium/policies/managed/orvanthe-browser.json: " +
                         r.error().message + "\n"),
            std::string::npos)
      << m.t.out;
  EXPECT_NE(m.logText().find("[ERROR] policies: cannot remove /etc/chromium/"), std::string::npos);
  EXPECT_FALSE(PathExists(m.t.at(kPolicyFiles[0])));
  EXPECT_FALSE(PathExists(m.t.at(kPolicyFiles[3])));
  EXPECT_NE(m.t.out.find("policies: removed /etc/brave/policies/managed/orvanthe-browser.json (uninstall)\n"),
            std::string::npos);
  EXPECT_EQ(s.PolicyFiles, kAllFiles);
}

TEST(PolicyFilesTest, CreatedDirectoriesRemovedDeepestFirstWhereEmpty) {
  Machine m;
  State s;
  ASSERT_FALSE(apply(m.t.env, m.config, s, false, m.log).error);
  // Another program's file inside a directory the kit created.
  WriteFile(m.t.at("/etc/chromium/policies/recommended/other.json"), "{}\n");
  ASSERT_TRUE(removePolicies(m.t.env, s, false, m.log, "uninstall"));
  const std::vector<std::string> created = s.CreatedDirs;
  ASSERT_EQ(created.size(), 15u);  // /etc/opt too: the scratch /etc was empty

  {
    SCOPED_TRACE("what-if");
    m.t.clearOutput();
    fs::remove(m.t.at("/etc/brave/policies/managed"));
    removeCreatedDirs(m.t.env, s, true, m.log);
    std::string want;
    for (const std::string& d : s.createdDirsDeepestFirst()) want += "RMDIR   " + d + "   # only if empty\n";
    EXPECT_EQ(m.t.out, want);
    EXPECT_TRUE(m.t.out.starts_with("RMDIR   /etc/opt/chrome/policies/managed   # only if empty\n"));
    EXPECT_NE(m.t.out.find("RMDIR   /etc/brave/policies/managed   # only if empty\n"), std::string::npos);
    EXPECT_TRUE(m.t.out.ends_with("RMDIR   /etc/opt   # only if empty\n"));
    EXPECT_EQ(s.CreatedDirs, created);
    EXPECT_TRUE(PathExists(m.t.at("/etc/opt/chrome/policies/managed")));
  }
  m.t.clearOutput();
  removeCreatedDirs(m.t.env, s, false, m.log);
  EXPECT_EQ(m.t.out, "");
  EXPECT_TRUE(s.CreatedDirs.empty());
  EXPECT_EQ(Tree(m.t.at("/etc")), (std::set<std::string>{"chromium", "chromium/policies", "chromium/policies/recommended",
                                                          "chromium/policies/recommended/other.json"}));
}

}  // namespace
