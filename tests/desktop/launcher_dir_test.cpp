#include "desktop/launcher_dir.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/state.h"
#include "support/mounts.h"
#include "support/testenv.h"

namespace fs = std::filesystem;

namespace {

using testsupport::MountGuard;
using testsupport::TestEnv;
using testsupport::WriteFile;
using Strings = std::vector<std::string>;

const std::string kWork = "/usr/share/applications/orvanthe-browser-work.desktop";
const std::string kPrivate = "/usr/share/applications/orvanthe-browser-private.desktop";
const std::string kLocalWork = "/usr/local/share/applications/orvanthe-browser-work.desktop";
const std::string kLocalPrivate = "/usr/local/share/applications/orvanthe-browser-private.desktop";

// A read-only /usr is told by the ostree marker or by its mount; the
// read-only mount itself is tried in UsrReadOnlyMounted.
TEST(UsrReadOnlyTest, OstreeMarkerOrNeither) {
  struct Case {
    std::string name;
    Strings files;  // system paths put under the root
    bool want;
  };
  const Case cases[] = {
      {"an ordinary machine", {"/usr/bin/orvanthe-browser"}, false},
      {"no /usr at all", {}, false},
      {"booted from ostree", {"/run/ostree-booted", "/usr/bin/orvanthe-browser"}, true},
      {"a marker elsewhere says nothing", {"/run/ostree/booted", "/var/run-ostree-booted"}, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestEnv t;
    for (const std::string& f : tc.files) WriteFile(t.at(f), "");
    EXPECT_EQ(desktop::usrReadOnly(t.env), tc.want);
  }
}

TEST(UsrReadOnlyTest, UsrReadOnlyMounted) {
  testsupport::RunInMountNamespace("DISABLED_UsrReadOnlyInMountNamespace.ReadOnlyMountOfUsr");
}

TEST(DISABLED_UsrReadOnlyInMountNamespace, ReadOnlyMountOfUsr) {
  TestEnv t;
  fs::create_directories(t.at("/usr/share"));
  fs::create_directories(t.at("/var/lib"));
  EXPECT_FALSE(desktop::usrReadOnly(t.env));
  MountGuard mounts;
  mounts.ReadOnly(t.at("/usr"));
  if (HasFatalFailure()) return;
  EXPECT_TRUE(desktop::usrReadOnly(t.env));
  EXPECT_EQ(desktop::launcherDir(t.env, kit::State{}), "/usr/local/share/applications");
  // Only /usr counts: another read-only directory of the root does not.
  mounts.Undo(t.at("/usr"));
  mounts.ReadOnly(t.at("/var/lib"));
  if (HasFatalFailure()) return;
  EXPECT_FALSE(desktop::usrReadOnly(t.env));
}

// Where launchers recorded in the state lie decides; without them, whether
// /usr is read-only.
TEST(LauncherDirTest, TheStateFirstThenTheMachine) {
  struct Case {
    std::string name;
    Strings recorded;
    bool ostree;
    std::string want;
  };
  const Case cases[] = {
      {"ordinary, nothing recorded", {}, false, "/usr/share/applications"},
      {"read-only /usr, nothing recorded", {}, true, "/usr/local/share/applications"},
      {"recorded under /usr/local, /usr writable now", {kLocalWork, kLocalPrivate}, false,
       "/usr/local/share/applications"},
      {"the private launcher alone recorded under /usr/local", {kLocalPrivate}, false,
       "/usr/local/share/applications"},
      {"recorded under /usr/share, /usr read-only now", {kWork, kPrivate}, true, "/usr/share/applications"},
      {"a recorded file of another name says nothing", {"/usr/local/share/applications/orvanthe-old.desktop"}, false,
       "/usr/share/applications"},
      {"a launcher's name in another directory says nothing",
       {"/opt/share/applications/orvanthe-browser-work.desktop"}, true, "/usr/local/share/applications"},
      {"the first recorded launcher wins", {kLocalWork, kWork}, false, "/usr/local/share/applications"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestEnv t;
    if (tc.ostree) WriteFile(t.at("/run/ostree-booted"), "");
    kit::State s;
    s.Launchers = tc.recorded;
    EXPECT_EQ(desktop::launcherDir(t.env, s), tc.want);
  }
}

}  // namespace
