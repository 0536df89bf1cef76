#include "desktop/launchers.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/desktop_entry.h"
#include "kit/changes.h"
#include "kit/state.h"
#include "policy/browsers.h"
#include "support/testenv.h"

namespace fs = std::filesystem;

namespace {

using kit::State;
using Strings = std::vector<std::string>;
using testsupport::Mode;
using testsupport::MTime;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::TestEnv;
using testsupport::WriteFile;

constexpr const char* kExe = "/usr/bin/orvanthe-browser";
const std::string kWork = "/usr/share/applications/orvanthe-browser-work.desktop";
const std::string kPrivate = "/usr/share/applications/orvanthe-browser-private.desktop";
const std::string kLocalDir = "/usr/local/share/applications";
const std::string kLocalWork = kLocalDir + "/orvanthe-browser-work.desktop";
const std::string kLocalPrivate = kLocalDir + "/orvanthe-browser-private.desktop";

struct LauncherEnv {
  TestEnv t;
  logx::Logger log = t.env.logger();
  State s;
  policy::Browser browser = *policy::ByKey("chrome");

  LauncherEnv() {
    EXPECT_TRUE(t.env.ensureStateDir());
    s.ShortcutName = "Acme";
  }
  base::Status write(const std::string& exe = kExe, bool whatIf = false) {
    kit::Changes ch(t.env, whatIf, log);
    return desktop::writeLaunchers(ch, s, {s.ShortcutName, exe, t.env.Version, browser});
  }
  base::Status remove(bool whatIf = false) {
    kit::Changes ch(t.env, whatIf, log);
    return desktop::removeLaunchers(ch, s);
  }
  std::string desktopCall(const std::string& dir = "/usr/share/applications") const {
    return "DesktopDatabaseChanged " + t.at(dir);
  }
};

TEST(WriteLaunchersTest, WritesBothThenNothingTheSecondTime) {
  LauncherEnv e;
  e.t.sys->expect(e.desktopCall());  // the first write only
  ASSERT_TRUE(e.write());
  EXPECT_EQ(ReadFile(e.t.at(kWork)), desktop::DesktopEntry("work", "Acme", kExe, "1.0.0", e.browser));
  EXPECT_EQ(ReadFile(e.t.at(kPrivate)), desktop::DesktopEntry("private", "Acme", kExe, "1.0.0", e.browser));
  EXPECT_EQ(Mode(e.t.at(kWork)), 0644);
  EXPECT_EQ(Mode(e.t.at(kPrivate)), 0644);
  EXPECT_EQ(e.s.Launchers, (Strings{kWork, kPrivate}));
  EXPECT_EQ(e.t.sys->calls, Strings{e.desktopCall()});
  EXPECT_EQ(e.t.out,
            "launchers: wrote /usr/share/applications/orvanthe-browser-work.desktop\n"
            "launchers: wrote /usr/share/applications/orvanthe-browser-private.desktop\n");
  EXPECT_NE(ReadFile(e.t.env.path("log.txt")).find("[INFO] launchers: wrote"), std::string::npos);

  const long long before = MTime(e.t.at(kWork));
  e.t.clearOutput();
  e.t.sys->calls.clear();
  e.s.Launchers.clear();
  ASSERT_TRUE(e.write());
  EXPECT_EQ(MTime(e.t.at(kWork)), before);
  EXPECT_EQ(e.s.Launchers, (Strings{kWork, kPrivate}));
  EXPECT_EQ(e.t.sys->calls, Strings{});
  EXPECT_EQ(e.t.out, "");
}

TEST(WriteLaunchersTest, AnyChangedInputRewritesBothAndTellsTheDesktopOnce) {
  struct Case {
    std::string name;
    std::function<void(LauncherEnv&, std::string& exe)> change;
  };
  const Case cases[] = {
      {"launcher name", [](LauncherEnv& e, std::string&) { e.s.ShortcutName = "Acme Sales"; }},
      {"kit version", [](LauncherEnv& e, std::string&) { e.t.env.Version = "1.0.1"; }},
      {"executable path", [](LauncherEnv&, std::string& exe) { exe = "/opt/My Kit/orvanthe-browser"; }},
      {"launcher browser", [](LauncherEnv& e, std::string&) { e.browser = *policy::ByKey("edge"); }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    LauncherEnv e;
    e.t.sys->expect(e.desktopCall()).expect(e.desktopCall());  // one for each write
    ASSERT_TRUE(e.write());
    e.t.clearOutput();
    e.t.sys->calls.clear();
    std::string exe = kExe;
    tc.change(e, exe);
    ASSERT_TRUE(e.write(exe));
    EXPECT_EQ(ReadFile(e.t.at(kWork)), desktop::DesktopEntry("work", e.s.ShortcutName, exe, e.t.env.Version, e.browser));
    EXPECT_EQ(ReadFile(e.t.at(kPrivate)),
              desktop::DesktopEntry("private", e.s.ShortcutName, exe, e.t.env.Version, e.browser));
    EXPECT_EQ(e.t.sys->calls, Strings{e.desktopCall()});
    EXPECT_EQ(e.s.Launchers, (Strings{kWork, kPrivate}));
  }
}

TEST(WriteLaunchersTest, WhatIfReportsAndChangesNothing) {
  {
    SCOPED_TRACE("missing launchers");
    LauncherEnv e;
    e.s.ShortcutName = "Acme \"Q\" \\ Ltd";
    ASSERT_TRUE(e.write(kExe, true));
    EXPECT_EQ(e.t.out,
              "SET     /usr/share/applications/orvanthe-browser-work.desktop   # launcher \"Acme \\\"Q\\\" \\\\ Ltd "
              "Work\"\n"
              "SET     /usr/share/applications/orvanthe-browser-private.desktop   # launcher \"Acme \\\"Q\\\" \\\\ "
              "Ltd Private+\"\n");
    EXPECT_FALSE(PathExists(e.t.at("/usr")));
    EXPECT_EQ(e.s.Launchers, Strings{});
    EXPECT_EQ(e.t.sys->calls, Strings{});
  }
  {
    SCOPED_TRACE("current launchers");
    LauncherEnv e;
    e.t.sys->expect(e.desktopCall());  // the write that makes them current
    ASSERT_TRUE(e.write());
    e.t.clearOutput();
    e.t.sys->calls.clear();
    e.s.Launchers.clear();
    ASSERT_TRUE(e.write(kExe, true));
    EXPECT_EQ(e.t.out,
              "OK      /usr/share/applications/orvanthe-browser-work.desktop   # unchanged\n"
              "OK      /usr/share/applications/orvanthe-browser-private.desktop   # unchanged\n");
    EXPECT_EQ(e.s.Launchers, (Strings{kWork, kPrivate}));
    EXPECT_EQ(e.t.sys->calls, Strings{});
  }
}

TEST(WriteLaunchersTest, AFailureStopsAndLeavesTheDesktopAlone) {
  struct Case {
    std::string name;
    std::function<void(LauncherEnv&)> arrange;
    std::string wantError;
    Strings wantLaunchers;
  };
  const Case cases[] = {
      {"a directory where the work launcher goes",
       [](LauncherEnv& e) { fs::create_directories(e.t.at(kWork) + "/x"); }, "orvanthe-browser-work.desktop", {}},
      {"a directory where the private launcher goes",
       [](LauncherEnv& e) { fs::create_directories(e.t.at(kPrivate) + "/x"); }, "orvanthe-browser-private.desktop",
       {kWork}},
      {"a file where the applications directory goes",
       [](LauncherEnv& e) { WriteFile(e.t.at("/usr/share/applications"), "x"); }, "Not a directory", {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    LauncherEnv e;
    tc.arrange(e);
    auto r = e.write();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(tc.wantError), std::string::npos) << r.error().message;
    EXPECT_EQ(e.s.Launchers, tc.wantLaunchers);
    EXPECT_EQ(e.t.sys->calls, Strings{});
    EXPECT_FALSE(fs::is_regular_file(e.t.at(kPrivate)));
  }
}

TEST(WriteLaunchersTest, WithoutSystemTheDesktopStepIsSkipped) {
  LauncherEnv e;
  e.t.env.Sys = nullptr;
  ASSERT_TRUE(e.write());
  EXPECT_TRUE(PathExists(e.t.at(kWork)));
  EXPECT_EQ(e.s.Launchers, (Strings{kWork, kPrivate}));
}

// A machine whose /usr is read-only takes the launchers under /usr/local;
// once recorded, they stay where they are whatever /usr has become.
TEST(WriteLaunchersTest, TheDirectoryFollowsTheStateThenTheMachine) {
  struct Case {
    std::string name;
    bool ostree;
    Strings recorded;
    Strings want;
  };
  const Case cases[] = {
      {"read-only /usr", true, {}, {kLocalWork, kLocalPrivate}},
      {"recorded under /usr/local, /usr writable now", false, {kLocalWork, kLocalPrivate}, {kLocalWork, kLocalPrivate}},
      {"recorded under /usr/share, /usr read-only now", true, {kWork, kPrivate}, {kWork, kPrivate}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    LauncherEnv e;
    if (tc.ostree) WriteFile(e.t.at("/run/ostree-booted"), "");
    e.s.Launchers = tc.recorded;
    const std::string dir = tc.want[0].substr(0, tc.want[0].rfind('/'));
    e.t.sys->expect(e.desktopCall(dir));
    ASSERT_TRUE(e.write());
    EXPECT_EQ(ReadFile(e.t.at(tc.want[0])), desktop::DesktopEntry("work", "Acme", kExe, "1.0.0", e.browser));
    EXPECT_EQ(ReadFile(e.t.at(tc.want[1])), desktop::DesktopEntry("private", "Acme", kExe, "1.0.0", e.browser));
    EXPECT_EQ(e.s.Launchers, tc.want);
    EXPECT_EQ(e.t.sys->calls, Strings{e.desktopCall(dir)});
    EXPECT_EQ(e.t.out, "launchers: wrote " + tc.want[0] + "\nlaunchers: wrote " + tc.want[1] + "\n");
    const std::string other = dir == kLocalDir ? "/usr/share/applications" : kLocalDir;
    EXPECT_FALSE(PathExists(e.t.at(other))) << "nothing goes to " << other;
  }
}

// Launchers in either applications directory go, recorded or not, and the
// desktop hears of each directory that changed.
TEST(RemoveLaunchersTest, EitherApplicationsDirectory) {
  struct Case {
    std::string name;
    Strings present;
    Strings recorded;
    Strings wantDirs;  // told to the desktop, in order
  };
  const Case cases[] = {
      {"recorded under /usr/local", {kLocalWork, kLocalPrivate}, {kLocalWork, kLocalPrivate}, {kLocalDir}},
      {"under /usr/local, the state lost track", {kLocalWork, kLocalPrivate}, {}, {kLocalDir}},
      {"one in each", {kWork, kLocalPrivate}, {kLocalWork, kLocalPrivate}, {kLocalDir, "/usr/share/applications"}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    LauncherEnv e;
    Strings calls;
    for (const std::string& d : tc.wantDirs) {
      e.t.sys->expect(e.desktopCall(d));
      calls.push_back(e.desktopCall(d));
    }
    for (const std::string& f : tc.present) WriteFile(e.t.at(f), "x");
    e.s.Launchers = tc.recorded;
    ASSERT_TRUE(e.remove());
    for (const std::string& f : tc.present) EXPECT_FALSE(PathExists(e.t.at(f))) << f;
    EXPECT_EQ(e.s.Launchers, Strings{});
    EXPECT_EQ(e.t.sys->calls, calls);
  }
}

TEST(RemoveLaunchersTest, RemovesRecordedAndStandardFiles) {
  const std::string other = "/usr/local/share/applications/orvanthe-old.desktop";
  struct Case {
    std::string name;
    Strings present;
    Strings recorded;
    std::string wantOut;
    bool wantDesktopCall;
  };
  const Case cases[] = {
      {"empty record, both standard files", {kWork, kPrivate}, {},
       "launchers: removed /usr/share/applications/orvanthe-browser-work.desktop\n"
       "launchers: removed /usr/share/applications/orvanthe-browser-private.desktop\n",
       true},
      {"a recorded launcher of another name", {other, kPrivate}, {other},
       "launchers: removed /usr/local/share/applications/orvanthe-old.desktop\n"
       "launchers: removed /usr/share/applications/orvanthe-browser-private.desktop\n",
       true},
      {"recorded order first", {kWork, kPrivate}, {kPrivate, kWork},
       "launchers: removed /usr/share/applications/orvanthe-browser-private.desktop\n"
       "launchers: removed /usr/share/applications/orvanthe-browser-work.desktop\n",
       true},
      {"nothing there", {}, {kWork, kPrivate}, "", false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    LauncherEnv e;
    if (tc.wantDesktopCall) e.t.sys->expect(e.desktopCall());
    for (const std::string& f : tc.present) WriteFile(e.t.at(f), "x");
    e.s.Launchers = tc.recorded;
    ASSERT_TRUE(e.remove());
    EXPECT_EQ(e.t.out, tc.wantOut);
    for (const std::string& f : tc.present) EXPECT_FALSE(PathExists(e.t.at(f))) << f;
    EXPECT_EQ(e.s.Launchers, Strings{});
    EXPECT_EQ(e.t.sys->calls, tc.wantDesktopCall ? Strings{e.desktopCall()} : Strings{});
    if (tc.wantOut.empty()) {
      EXPECT_FALSE(PathExists(e.t.env.path("log.txt")));
    }
  }
}

TEST(RemoveLaunchersTest, AFailedRemovalKeepsTheRecordAndGoesOn) {
  LauncherEnv e;
  e.t.sys->expect(e.desktopCall());
  fs::create_directories(e.t.at(kWork) + "/busy");
  WriteFile(e.t.at(kPrivate), "x");
  e.s.Launchers = {kWork, kPrivate};
  auto r = e.remove();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("orvanthe-browser-work.desktop"), std::string::npos) << r.error().message;
  EXPECT_EQ(e.t.out, "launchers: cannot remove /usr/share/applications/orvanthe-browser-work.desktop: " +
                         r.error().message +
                         "\n"
                         "launchers: removed /usr/share/applications/orvanthe-browser-private.desktop\n");
  EXPECT_NE(ReadFile(e.t.env.path("log.txt")).find("[ERROR] launchers: cannot remove"), std::string::npos);
  EXPECT_FALSE(PathExists(e.t.at(kPrivate)));
  EXPECT_EQ(e.s.Launchers, (Strings{kWork, kPrivate}));
  EXPECT_EQ(e.t.sys->calls, Strings{e.desktopCall()});
}

TEST(RemoveLaunchersTest, WhatIfReportsAndChangesNothing) {
  LauncherEnv e;
  WriteFile(e.t.at(kWork), "x");
  e.s.Launchers = {kWork, kPrivate};
  ASSERT_TRUE(e.remove(true));
  EXPECT_EQ(e.t.out, "REMOVE  /usr/share/applications/orvanthe-browser-work.desktop\n");
  EXPECT_TRUE(PathExists(e.t.at(kWork)));
  EXPECT_EQ(e.s.Launchers, (Strings{kWork, kPrivate}));
  EXPECT_EQ(e.t.sys->calls, Strings{});
}

}  // namespace
