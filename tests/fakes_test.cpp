// The strict fakes of systemd and of the process runner: a test that plans
// too little or too much must fail, or every test that uses them proves less
// than it says.
#include "support/fakes.h"

#include <string>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "kit/env.h"
#include "support/testenv.h"

namespace {

using Strings = std::vector<std::string>;
using testsupport::FakeRunner;
using testsupport::FakeSystem;

// Plans for the same call are used up in the order they were given: the first DaemonReload has no
// result attached and succeeds, the second fails with its own message. Different calls don't hold
// each other up, so EnableTimer is planned first but made second.
TEST(FakeSystem, AnswersEachPlannedCallOnceInAnyOrder) {
  FakeSystem sys;
  sys.expect("EnableTimer orvanthe-browser.timer", base::Fail("enable refused"))
      .expect("DaemonReload")
      .expect("DaemonReload", base::Fail("second reload refused"));
  EXPECT_TRUE(sys.DaemonReload());
  const auto enabled = sys.EnableTimer("orvanthe-browser.timer");
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error().message, "enable refused");
  const auto again = sys.DaemonReload();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "second reload refused");
  // The log follows the order of the calls, not of the plans, and keeps calls whose planned answer
  // was a failure.
  EXPECT_EQ(sys.calls, (Strings{"DaemonReload", "EnableTimer orvanthe-browser.timer", "DaemonReload"}));
  EXPECT_EQ(sys.problems(), Strings{});
}

TEST(FakeSystem, ReportsUnplannedCallsAndPlansNeverCalled) {
  FakeSystem sys;
  sys.expect("DisableTimer orvanthe-browser.timer").expect("DesktopDatabaseChanged /usr/share/applications");
  const auto reload = sys.DaemonReload();
  ASSERT_FALSE(reload);
  EXPECT_EQ(reload.error().message, "unplanned call: DaemonReload");
  EXPECT_FALSE(sys.EnableTimer("other.timer"));
  // This call gives no result to check, but it still uses up its plan, so only DisableTimer is
  // left over below.
  sys.DesktopDatabaseChanged("/usr/share/applications");
  // Looking needs no plan.
  sys.unit = {true, false};
  EXPECT_TRUE(sys.HasSystemd());
  EXPECT_TRUE(sys.UnitState("orvanthe-browser.timer").enabled);
  // Unplanned calls come first, in the order they were made, then the plans left over. The queries
  // above add nothing.
  EXPECT_EQ(sys.problems(), (Strings{"systemd: unplanned call DaemonReload",
                                     "systemd: unplanned call EnableTimer other.timer",
                                     "systemd: planned call never made DisableTimer orvanthe-browser.timer"}));
}

TEST(FakeSystem, AllowAnyTakesUnplannedCallsButKeepsThePlan) {
  FakeSystem sys;
  sys.allowAny().expect("EnableTimer orvanthe-browser.timer", base::Fail("no"));
  EXPECT_TRUE(sys.DaemonReload());
  EXPECT_TRUE(sys.DisableTimer("orvanthe-browser.timer"));
  // The list reflects the moment it is asked for: EnableTimer is missing here and gone from the
  // list once the call below is made.
  EXPECT_EQ(sys.problems(), Strings{"systemd: planned call never made EnableTimer orvanthe-browser.timer"});
  EXPECT_FALSE(sys.EnableTimer("orvanthe-browser.timer"));
  EXPECT_EQ(sys.problems(), Strings{});
}

TEST(FakeRunner, MatchesProgramArgumentsAndKind) {
  FakeRunner proc;
  // The last value is what Run returns on success, here 3. The empty argument counts as an
  // argument and has to match too.
  proc.expectRun("/usr/bin/chromium", {"--user-data-dir=/tmp/p", ""}, 3)
      .expectStart("/usr/bin/chromium", {"--app=https://mail.example/x y"}, base::Fail("no display"));
  const auto ran = proc.Run("/usr/bin/chromium", {"--user-data-dir=/tmp/p", ""}, kit::Duration{0});
  ASSERT_TRUE(ran);
  EXPECT_EQ(*ran, 3);
  // The same program and arguments, but started: not what was planned.
  const auto started = proc.Start("/usr/bin/chromium", {"--user-data-dir=/tmp/p", ""});
  ASSERT_FALSE(started);
  // An empty argument is printed as "" and one holding a space is put in quotes, so the message
  // shows where arguments begin and end.
  EXPECT_EQ(started.error().message, "unplanned call: Start /usr/bin/chromium --user-data-dir=/tmp/p \"\"");
  // Arguments that only join to the same text are other arguments.
  EXPECT_FALSE(proc.Start("/usr/bin/chromium", {"--app=https://mail.example/x", "y"}));
  ASSERT_EQ(proc.calls.size(), 3u);
  // Run and Start share one log, so entry 1 is the first Start, after the planned Run at entry 0.
  EXPECT_TRUE(proc.calls[1].started);
  EXPECT_EQ(proc.problems(),
            (Strings{"processes: unplanned call Start /usr/bin/chromium --user-data-dir=/tmp/p \"\"",
                     "processes: unplanned call Start /usr/bin/chromium --app=https://mail.example/x y",
                     "processes: planned call never made Start /usr/bin/chromium \"--app=https://mail.example/x y\""}));

  FakeRunner any;
  any.allowAny();
  // Without a plan the answer is 0, although a real shell would exit with 3 here: the command is
  // not executed.
  EXPECT_EQ(any.Run("sh", {"-c", "exit 3"}, kit::Duration{0}), base::Result<int>(0));
  EXPECT_TRUE(any.Start("sh", {}));
  EXPECT_EQ(any.problems(), Strings{});
}

// TestEnv turns each problem of its fakes into a failure of the test.
TEST(TestEnvFakes, WhatWentAgainstThePlanFailsTheTest) {
  // The block must hold the whole life of the TestEnv, because its failures have to be raised
  // before the macro looks for them. The returned error is dropped on purpose: the fake's own
  // record must be enough to fail the test.
  EXPECT_NONFATAL_FAILURE(
      {
        testsupport::TestEnv t;
        (void)t.sys->DaemonReload();
      },
      "systemd: unplanned call DaemonReload");
  // A plan nobody used can only be known when the TestEnv ends, so this failure comes from leaving
  // the block.
  EXPECT_NONFATAL_FAILURE(
      {
        testsupport::TestEnv t;
        t.proc->expectStart("/usr/bin/chromium", {});
      },
      "processes: planned call never made Start /usr/bin/chromium");
}

}  // namespace
