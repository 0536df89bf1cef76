// A machine whose kit was removed with its setup kept (the package's
// removal): every report says so, the daily refresh does nothing, repair
// puts the kit back from the kept configuration without the network, and
// a full uninstall still removes everything.

#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/state.h"
#include "support/kit_fixture.h"
#include "support/testenv.h"

namespace {

using kittest::Machine;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::TestEnv;
using testsupport::Tree;

const std::string kKitDir = "/var/lib/orvanthe-browser";
const std::string kChromePolicy = "/etc/opt/chrome/policies/managed/orvanthe-browser.json";
const std::string kWork = "/usr/share/applications/orvanthe-browser-work.desktop";

// What setup writes outside the kit directory, and the configuration.
const std::vector<std::string> kWritten = {
    kChromePolicy,
    "/etc/chromium/policies/managed/orvanthe-browser.json",
    "/etc/opt/chrome/policies/enrollment/CloudManagementEnrollmentToken",
    kWork,
    "/usr/share/applications/orvanthe-browser-private.desktop",
    "/etc/systemd/system/orvanthe-browser.service",
    "/etc/systemd/system/orvanthe-browser.timer",
    kKitDir + "/config.json",
    kKitDir + "/setup-code.txt",
};

std::map<std::string, std::string> Written(const TestEnv& t) {
  std::map<std::string, std::string> out;
  for (const std::string& p : kWritten) {
    if (PathExists(t.at(p))) out[p] = ReadFile(t.at(p));
  }
  return out;
}

// Acme's machine after setup and "uninstall --keep-setup"; what setup wrote
// in asWritten, the tree before setup in bare.
struct KeptMachine : Machine {
  std::map<std::string, std::string> asWritten;
  std::set<std::string> bare;
  explicit KeptMachine(const std::function<void(TestEnv&)>& beforeRemoval = nullptr) {
    bare = Tree(t.root.path());
    setUp();
    t.sys->unit = {true, true};
    asWritten = Written(t);
    if (beforeRemoval) beforeRemoval(t);
    kittest::PlanMenuRefresh(t);
    kittest::PlanTimerDisabled(t);
    EXPECT_EQ(t.run({"uninstall", "--keep-setup", "--quiet"}), 0) << t.out << t.err;
    t.sys->unit = {};
    t.clearOutput();
  }
};

TEST(KeptSetupTest, ReportsSayTheSetupIsKeptAndTheRefreshDoesNothing) {
  KeptMachine m;
  const std::size_t asked = m.server.RequestCount();
  const auto kept = Tree(m.t.root.path());
  const std::string kept_words(kit::kSetupKept);

  EXPECT_EQ(m.t.run({"status"}), 0);
  EXPECT_NE(m.t.out.find("\nstate:      not set up: " + kept_words + "\n"), std::string::npos) << m.t.out;
  EXPECT_EQ(m.t.out.find("setup XXXX-XXXX-XXXX"), std::string::npos) << m.t.out;
  m.t.clearOutput();

  EXPECT_EQ(m.t.run({"verify"}), 3);
  EXPECT_EQ(m.t.err, "verify: " + kept_words + "\n");
  m.t.clearOutput();

  const std::string logBefore = kittest::LogFile(m.t);
  EXPECT_EQ(m.t.run({"refresh"}), 0);
  EXPECT_NE(kittest::LogFile(m.t).substr(logBefore.size()).find("refresh: " + kept_words + "; nothing to do"),
            std::string::npos);
  m.t.clearOutput();
  EXPECT_EQ(m.t.run({"refresh", "--detailed-exitcode", "--what-if"}), 3);

  EXPECT_EQ(m.server.RequestCount(), asked);
  EXPECT_EQ(Tree(m.t.root.path()), kept);
}

// A configuration server that fails every request: an offline repair must
// not need it.
void ServerFails(Machine& m) { m.server.Answer(500, "down\n"); }

TEST(KeptSetupTest, AnOfflineRepairPutsEverythingBack) {
  KeptMachine m;
  ServerFails(m);
  const std::size_t asked = m.server.RequestCount();
  for (const auto& [path, bytes] : m.asWritten) {
    if (!path.starts_with(kKitDir)) {
      EXPECT_FALSE(PathExists(m.t.at(path))) << path;
    }
  }
  kittest::PlanSetup(m.t);
  EXPECT_EQ(m.t.run({"repair", "--offline", "--lock-wait", "30"}), 0) << m.t.out << m.t.err;
  EXPECT_EQ(m.t.err, "");
  EXPECT_EQ(m.server.RequestCount(), asked);
  EXPECT_EQ(Written(m.t), m.asWritten);
  const kit::State s = kit::loadState(m.t.env).state;
  EXPECT_EQ(s.Browser, "chrome");
  EXPECT_FALSE(s.SetupKept);
  EXPECT_EQ(ReadFile(m.t.at(kKitDir + "/state.json")).find("setup_kept"), std::string::npos);

  m.t.sys->unit = {true, true};
  m.t.clearOutput();
  EXPECT_EQ(m.t.run({"repair", "--what-if", "--detailed-exitcode"}), 0) << m.t.out;
  m.t.clearOutput();
  EXPECT_EQ(m.t.run({"status"}), 0);
  EXPECT_NE(m.t.out.find("\nclient:     Acme Logistics & Co.\n"), std::string::npos) << m.t.out;
}

// The kept record carries the lifecycle: a client switched off before the
// removal gets no policy files back, only the launchers and the refresh.
TEST(KeptSetupTest, AClientSwitchedOffStaysOffWhenPutBack) {
  KeptMachine m([](TestEnv& t) {
    kit::State s = kit::loadState(t.env).state;
    s.Lifecycle.Off = true;
    s.Lifecycle.OffSince = "2025-03-01";
    ASSERT_TRUE(kit::saveState(t.env, s));
  });
  ServerFails(m);
  kittest::PlanSetup(m.t);
  EXPECT_EQ(m.t.run({"repair", "--offline"}), 0) << m.t.out << m.t.err;
  EXPECT_FALSE(PathExists(m.t.at(kChromePolicy)));
  EXPECT_EQ(ReadFile(m.t.at(kWork)), m.asWritten.at(kWork));
  EXPECT_TRUE(kit::loadState(m.t.env).state.Lifecycle.Off);
}

// Without a setup code the kept configuration still brings everything back,
// and repair says that the code is missing.
TEST(KeptSetupTest, ARepairWithoutTheCodeStillPutsTheRestBack) {
  KeptMachine m;
  ServerFails(m);
  ASSERT_EQ(::unlink(m.t.at(kKitDir + "/setup-code.txt").c_str()), 0);
  kittest::PlanSetup(m.t);
  EXPECT_EQ(m.t.run({"repair", "--offline"}), 1);
  EXPECT_NE(m.t.err.find("setup-code.txt is missing"), std::string::npos) << m.t.err;
  EXPECT_EQ(ReadFile(m.t.at(kWork)), m.asWritten.at(kWork));
  EXPECT_EQ(ReadFile(m.t.at(kChromePolicy)), m.asWritten.at(kChromePolicy));
}

TEST(KeptSetupTest, AFullUninstallStillRemovesEverything) {
  KeptMachine m;
  EXPECT_EQ(m.t.run({"uninstall", "--quiet"}), 0) << m.t.out;
  EXPECT_EQ(Tree(m.t.root.path()), m.bare);
  EXPECT_FALSE(PathExists(m.t.at(kKitDir)));
}

}  // namespace
