// The parse steps of the commands on their own: the words become an options
// record, or the step says what is wrong and gives the exit code, without
// needing root and without touching the machine.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "support/testenv.h"

namespace {

using commands::Exit;
using testsupport::TestEnv;

constexpr const char* kCanonical = "K7PQM2XR9TZD";

TEST(ParseStepsTest, SetupWordsBecomeOptions) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string input;           // what standard input holds
    std::optional<Exit> stop;    // the exit code, when the step stops
    std::string browser;         // the key of the browser chosen, when it goes on
    bool whatIf = false;
    std::vector<std::size_t> hidden;  // arguments kept off the process list
  };
  const Case cases[] = {
      {"code first", {"k7pq-m2xr-9tzd", "--browser", "edge"}, "", {}, "edge", false, {1}},
      {"options first", {"--what-if", "--browser", " Brave ", "K7PQ M2XR 9TZD"}, "", {}, "brave", true, {4}},
      {"code from standard input", {"-", "--what-if"}, "k7pq-m2xr-9tzd\n", {}, "", true, {}},
      {"no code", {"--what-if"}, "", Exit::Usage, "", false, {}},
      {"not a code", {"k7pq"}, "", Exit::NotACode, "", false, {1}},
      {"unknown browser", {"k7pq-m2xr-9tzd", "--browser", "safari"}, "", Exit::Usage, "", false, {1}},
      {"an option after a code that follows options", {"--what-if", "k7pq-m2xr-9tzd", "--browser", "edge"}, "",
       Exit::Usage, "", false, {2}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestEnv t;
    t.isRoot = false;
    if (!tc.input.empty()) t.input = tc.input;
    const std::set<std::string> before = testsupport::Tree(t.root.path());

    const auto o = commands::parseSetup(t.env, tc.args);
    if (tc.stop) {
      ASSERT_FALSE(o);
      EXPECT_EQ(o.error(), *tc.stop);
      EXPECT_NE(t.err, "") << "a stop says why";
    } else {
      ASSERT_TRUE(o) << t.err;
      EXPECT_EQ(o->code, kCanonical);
      EXPECT_EQ(o->browser ? o->browser->Key : "", tc.browser);
      EXPECT_EQ(o->whatIf, tc.whatIf);
      EXPECT_EQ(t.err, "");
    }
    EXPECT_EQ(t.hidden, tc.hidden);
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(testsupport::Tree(t.root.path()), before);
  }
}

TEST(ParseStepsTest, OtherCommandsOptions) {
  TestEnv t;
  t.isRoot = false;

  const auto apply = commands::parseApply(t.env, {"--browser", "edge", "--what-if"});
  ASSERT_TRUE(apply);
  EXPECT_EQ(apply->configPath, t.env.path("config.json")) << "the stored configuration, under the root";
  EXPECT_EQ(apply->browserKey, "edge") << "looked up by the run step";
  EXPECT_TRUE(apply->whatIf);
  EXPECT_EQ(commands::parseApply(t.env, {"--config", "x.json", "--browser", "safari"})->configPath, "x.json");

  const auto launch = commands::parseLaunch(t.env, {"private", "--config", ""});
  ASSERT_TRUE(launch);
  EXPECT_TRUE(launch->privateMode);
  EXPECT_EQ(launch->configFile, std::optional<std::string>("")) << "given, though empty";
  EXPECT_EQ(commands::parseLaunch(t.env, {"work"})->configFile, std::nullopt);
  EXPECT_EQ(commands::parseLaunch(t.env, {"play"}).error(), Exit::Usage);

  const auto uninstall = commands::parseUninstall(t.env, {"--quiet"});
  ASSERT_TRUE(uninstall);
  EXPECT_TRUE(uninstall->quiet);
  EXPECT_FALSE(uninstall->whatIf);
  EXPECT_EQ(commands::parseRefresh(t.env, {"--what-if", "now"}).error(), Exit::Usage);
  EXPECT_EQ(commands::parseStatus(t.env, {"now"}).error(), Exit::Usage);
  EXPECT_EQ(commands::parseCheckCode(t.env, {"k7pq-m2xr-9tzd"})->code, kCanonical);
  EXPECT_EQ(commands::parseCheckCode(t.env, {"k7pq"}).error(), Exit::NotACode);
}

}  // namespace
