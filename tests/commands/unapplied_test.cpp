// The last words of setup, refresh and repair on a machine where a build
// will not apply the client's settings: one line per such build, naming
// it, the cause and the command that mends it, at the end of the output and
// of the log, once; none in a what-if run, which writes nothing.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audit/unapplied.h"
#include "reach/reach.h"
#include "support/kit_fixture.h"
#include "support/testenv.h"

namespace {

using testsupport::TestEnv;
using testsupport::WriteFile;

const std::string kFirefoxFile = "/etc/firefox/policies/policies.json";
// The start of the line for Firefox, the machine's only browser, reading
// another tool's policies.json.
const std::string kFirefoxWillNot = "Firefox (native package) will NOT apply the client's settings: " + kFirefoxFile +
                                    " was written by another tool";

// A Firefox-only machine where another tool wrote Firefox's policies.json.
void FirefoxWithAnotherToolsFile(kittest::Machine& m) {
  m.t.programs = {"/usr/bin/firefox-esr"};
  std::filesystem::create_directories(m.t.at("/etc/firefox/policies"));
  WriteFile(m.t.at(kFirefoxFile), "{\"policies\": {\"DisableAppUpdate\": true}}\n");
}

// How many lines of the text hold the words.
std::size_t LinesWith(const std::string& text, const std::string& words) {
  std::size_t n = 0;
  for (const std::string& line : kittest::Lines(text)) n += line.find(words) != std::string::npos;
  return n;
}

TEST(UnappliedTest, WritingCommandsEndWithTheBuildsThatWillNotApply) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the checks after writing want root-owned directories";
  struct Case {
    std::string name;
    bool setUpFirst;
    std::vector<std::string> args;
    int exit;
    std::string area;  // the closing line's area; empty: no closing line
  } cases[] = {
      {"setup", false, {"setup", kittest::kCode}, 0, "setup"},
      {"refresh", true, {"refresh"}, 0, "refresh"},
      {"repair", true, {"repair"}, 0, "repair"},
      {"setup, what-if", false, {"setup", "--what-if", kittest::kCode}, 0, ""},
      {"refresh, what-if", true, {"refresh", "--what-if"}, 0, ""},
      {"repair, what-if", true, {"repair", "--what-if"}, 0, ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    kittest::Machine m;
    TestEnv& t = m.t;
    FirefoxWithAnotherToolsFile(m);
    if (tc.setUpFirst) m.setUp();
    if (!tc.setUpFirst && tc.args[1] != "--what-if") kittest::PlanSetup(t);
    t.sys->unit = {true, true};
    const std::string logBefore = kittest::LogFile(t);
    t.clearOutput();
    EXPECT_EQ(t.run(tc.args), tc.exit) << t.err;
    const std::string log = kittest::LogFile(t).substr(logBefore.size());
    if (tc.area.empty()) {
      EXPECT_EQ(LinesWith(t.out + t.err, "will NOT apply"), 0u) << t.out;
      EXPECT_EQ(LinesWith(log, "will NOT apply"), 0u) << log;
      continue;
    }
    const std::string closing = tc.area + ": " + kFirefoxWillNot;
    // Once in the output and once in the log.
    EXPECT_EQ(LinesWith(t.out, "will NOT apply"), 1u) << t.out;
    EXPECT_EQ(LinesWith(log, "will NOT apply"), 1u) << log;
    const std::vector<std::string> out = kittest::Lines(t.out);
    std::vector<std::string> logged = kittest::Lines(log);
    ASSERT_FALSE(out.empty());
    ASSERT_FALSE(logged.empty());
    // refresh's run closes with its "finished" line, which status reads.
    if (tc.area == "refresh") {
      EXPECT_NE(logged.back().find("[INFO] refresh: finished"), std::string::npos) << log;
      logged.pop_back();
    }
    EXPECT_NE(logged.back().find("[WARN] " + closing), std::string::npos) << log;
    if (tc.area != "refresh") EXPECT_TRUE(out.back().starts_with(closing)) << t.out;
  }
}

// The hint after a build's cause: repair's for what repair writes anew,
// verify's where more than one line is needed, none where the cause says
// what to do, and never twice.
TEST(UnappliedTest, TheHintThatFollowsACause) {
  struct Case {
    std::string kind;
    std::string message;
    std::string hint;
  } cases[] = {
      {"missing", "/etc/opt/chrome/policies/managed/orvanthe-browser.json is missing",
       "run: sudo orvanthe-browser repair"},
      {"drift", "x differs (a hand edit or a stale file); run: sudo orvanthe-browser repair", ""},
      {"invalid", "x is not a JSON object", "run: sudo orvanthe-browser repair"},
      {"no_configuration", "config.json cannot be read", "run: sudo orvanthe-browser repair"},
      {"override", "zz.json sets HttpsOnlyMode", "run: sudo orvanthe-browser verify"},
      {"unsafe_directory", "/etc is owned by user 1000, not root", "run: sudo orvanthe-browser verify"},
      {"sandbox", "this snap cannot read /etc/brave; install the browser's .deb or .rpm instead", ""},
      {"foreign", "x is another tool's; remove it", ""},
      {"leftover", "x is a temporary file; delete it", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.kind);
    EXPECT_EQ(audit::hintFor({tc.kind, tc.message, "", "", std::nullopt}), tc.hint);
  }
  reach::BuildReport r;
  r.build.title = "Chromium (Ubuntu snap)";
  r.build.kind = reach::BuildKind::Snap;
  r.problems = {{"missing", "x is missing", "", "", std::nullopt}, {"override", "y", "", "", std::nullopt}};
  EXPECT_EQ(audit::unappliedLine(r), "Chromium (Ubuntu snap) will NOT apply the client's settings: x is missing; run: "
                                     "sudo orvanthe-browser repair");
  r.build.title = "Firefox";
  r.build.kind = reach::BuildKind::Native;
  EXPECT_TRUE(audit::unappliedLine(r).starts_with("Firefox (native package) will NOT")) << audit::unappliedLine(r);
}

}  // namespace
