// The exit codes of setup's, apply's and uninstall's what-if runs with
// --diff, without and with --detailed-exitcode, against a configuration
// server on 127.0.0.1: with the option 0 only when everything was compared
// and nothing would change, 4 when something would, and the cause when the
// run could not compare. (refresh has its own table beside its tests.)
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/kit_fixture.h"
#include "support/testenv.h"
#include "support/tls_server.h"

namespace {

using testsupport::WriteFile;

const std::string kChromePolicy = "/etc/opt/chrome/policies/managed/orvanthe-browser.json";

using kittest::Machine;

TEST(DetailedExitTest, SetupApplyAndUninstallWithAndWithoutTheOption) {
  struct Case {
    std::string name;
    std::function<void(Machine&)> arrange;
    std::vector<std::string> args;  // a what-if run with --diff
    int plain, detailed;
    std::string says;  // on standard output or standard error
  };
  const std::vector<std::string> setup = {"setup", kittest::kCode, "--diff"};
  const Case cases[] = {
      {"setup on a fresh machine", [](Machine&) {}, setup, 0, 4,
       "SET     /var/lib/orvanthe-browser/setup-code.txt   # the setup code (root only)\n"},
      {"setup again, nothing changed", [](Machine& m) { m.setUp(); }, setup, 0, 0,
       "OK      /var/lib/orvanthe-browser/setup-code.txt   # unchanged\n"},
      {"setup again, a hand edit", [](Machine& m) {
         m.setUp();
         WriteFile(m.t.at(kChromePolicy), "{}\n");
       },
       setup, 0, 4, "--- " + kChromePolicy + "\n"},
      {"setup, the server does not know the code", [](Machine& m) { m.server.Forget(); }, setup, 11, 11,
       "The server does not know this setup code."},
      {"setup, the server answers 500", [](Machine& m) { m.server.Answer(500, "oops"); }, setup, 12, 12,
       "The configuration server could not be used (the configuration server answered HTTP 500)."},
      {"setup, the server is down",
       [](Machine& m) {
         m.t.env.URLs.ConfigPrefix =
             fmt::format("https://127.0.0.1:{}/mail/ovb/config/", testsupport::UnusedPort());
       },
       setup, 12, 12, "The configuration server could not be used ("},
      {"setup, a rejected configuration", [](Machine& m) { m.server.Answer(200, R"({"v": 1})"); }, setup, 13, 13,
       "The settings received were not accepted ("},
      {"setup, a damaged state",
       [](Machine& m) { WriteFile(m.t.at("/var/lib/orvanthe-browser/state.json"), "{not json"); }, setup, 1, 1,
       "the saved kit state is damaged"},
      {"apply on a machine not set up", [](Machine&) {}, {"apply", "--diff"}, 13, 13, "cannot use "},
      {"apply, nothing changed", [](Machine& m) { m.setUp(); }, {"apply", "--diff"}, 0, 0, "nothing to change\n"},
      {"apply, a hand edit", [](Machine& m) {
         m.setUp();
         WriteFile(m.t.at(kChromePolicy), "{}\n");
       },
       {"apply", "--diff"}, 0, 4, "1 to change, "},
      {"apply, an invalid configuration file",
       [](Machine& m) { WriteFile(m.t.at("/tmp/bad.json"), "{\"v\": 1}"); }, {"apply", "--diff", "--config", ""},
       13, 13, "cannot use "},
      {"uninstall, nothing of the kit", [](Machine&) {}, {"uninstall", "--diff"}, 0, 0, "nothing to change\n"},
      {"uninstall on a set-up machine", [](Machine& m) { m.setUp(); }, {"uninstall", "--diff"}, 0, 4,
       "REMOVE  " + kChromePolicy + "   # uninstall\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Machine m;
    tc.arrange(m);
    std::vector<std::string> args = tc.args;
    // The invalid file lies below the scratch root.
    if (args.back().empty()) args.back() = m.t.at("/tmp/bad.json");
    for (const bool detailed : {false, true}) {
      std::vector<std::string> run = args;
      if (detailed) run.push_back("--detailed-exitcode");
      m.t.clearOutput();
      EXPECT_EQ(m.t.run(run), detailed ? tc.detailed : tc.plain) << m.t.out << m.t.err;
      EXPECT_NE((m.t.out + m.t.err).find(tc.says), std::string::npos) << tc.says << "\nin:\n" << m.t.out << m.t.err;
    }
  }
}

// An ordinary user's setup what-if on a set-up machine cannot read the
// stored code: its line says so, the summary counts it as not compared, and
// with --detailed-exitcode the run exits 14 rather than guessing 0 or 4.
TEST(DetailedExitTest, SetupCannotCompareACodeOnlyRootMayRead) {
  Machine m;
  m.setUp();
  const std::string codeFile = m.t.at("/var/lib/orvanthe-browser/setup-code.txt");
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string summary;  // the last line; empty: none
  } cases[] = {
      {{"setup", kittest::kCode, "--what-if"}, 0, ""},
      {{"setup", kittest::kCode, "--what-if", "--detailed-exitcode"}, 14, ""},
      {{"setup", kittest::kCode, "--diff"}, 0, "0 to change, 13 unchanged, 1 not compared\n"},
      {{"setup", kittest::kCode, "--diff", "--detailed-exitcode"}, 14, "0 to change, 13 unchanged, 1 not compared\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(testing::PrintToString(tc.args));
    const auto r = kittest::RunAsOrdinaryUser(m.t, {codeFile}, tc.args);
    if (!r) GTEST_SKIP() << "cannot switch to an ordinary user here";
    EXPECT_EQ(r->exit, tc.exit) << r->out << r->err;
    EXPECT_NE(r->out.find("SET     /var/lib/orvanthe-browser/setup-code.txt   # the setup code (root only); not "
                          "compared: readable by root only\n"),
              std::string::npos)
        << r->out;
    if (!tc.summary.empty()) {
      EXPECT_TRUE(r->out.ends_with(tc.summary)) << r->out;
    }
    EXPECT_EQ(kittest::WithoutOwnerWarnings(r->err), "");
  }
}

// The what-if lines that announce a change; a run that would change nothing
// has none of them.
std::vector<std::string> ChangeLines(const std::string& out) {
  std::vector<std::string> found;
  for (const std::string& line : kittest::Lines(out)) {
    for (const char* word : {"SET     ", "REMOVE  ", "RMDIR   ", "ENABLE  ", "DISABLE "}) {
      if (line.starts_with(word)) found.push_back(line);
    }
  }
  return found;
}

// With --detailed-exitcode, as with --diff, the kit's own files (setup code,
// configuration, state, units) and the timer read OK when they would not
// change: exit code 0 means every line reads OK, and a line that is no OK
// line names a change that makes it 4. Without either option the plain
// what-if keeps naming the kit's files SET and the timer ENABLE.
TEST(DetailedExitTest, ExitCodeZeroMeansEveryLineReadsOk) {
  struct Case {
    std::string name;
    std::function<void(Machine&)> arrange;
    std::vector<std::string> args;
    int exit;
    std::vector<std::string> changes;  // the lines that announce a change
  };
  const std::vector<std::string> setup = {"setup", kittest::kCode};
  const std::string enable = "ENABLE  orvanthe-browser.timer   # systemctl daemon-reload; systemctl enable --now\n";
  const auto setUp = [](Machine& m) { m.setUp(); };
  const auto timerOff = [](Machine& m) {
    m.setUp();
    m.t.sys->unit = {false, false};
  };
  const Case cases[] = {
      {"setup again", setUp, setup, 0, {}},
      {"setup again, the timer disabled", timerOff, setup, 4, {enable}},
      {"repair on an intact machine", setUp, {"repair"}, 0, {}},
      {"repair, the timer disabled", timerOff, {"repair"}, 4, {enable}},
      {"refresh on an intact machine", setUp, {"refresh"}, 0, {}},
      {"refresh, the timer disabled", timerOff, {"refresh"}, 4, {enable}},
      {"uninstall, nothing of the kit", [](Machine&) {}, {"uninstall"}, 0, {}},
  };
  for (const Case& tc : cases) {
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--what-if", "--detailed-exitcode"}, {"--diff", "--detailed-exitcode"}}) {
      SCOPED_TRACE(tc.name + " " + testing::PrintToString(options));
      Machine m;
      tc.arrange(m);
      m.t.clearOutput();
      std::vector<std::string> args = tc.args;
      args.insert(args.end(), options.begin(), options.end());
      EXPECT_EQ(m.t.run(args), tc.exit) << m.t.out << m.t.err;
      EXPECT_EQ(ChangeLines(m.t.out), tc.changes) << m.t.out;
    }
  }
}

// The plain what-if, without either option, reads as it always has: setup
// names its kit files SET and the timer ENABLE, uninstall the kit's
// directory files "(if present)".
TEST(DetailedExitTest, ThePlainWhatIfStaysAsItWas) {
  Machine m;
  EXPECT_EQ(m.t.run({"uninstall", "--what-if"}), 0) << m.t.err;
  EXPECT_NE(m.t.out.find("REMOVE  /var/lib/orvanthe-browser/setup-code.txt (if present)\n"), std::string::npos)
      << m.t.out;
  m.setUp();
  m.t.clearOutput();
  EXPECT_EQ(m.t.run({"setup", kittest::kCode, "--what-if"}), 0) << m.t.err;
  for (const std::string& line :
       {std::string("SET     /var/lib/orvanthe-browser/setup-code.txt   # the setup code (root only)\n"),
        std::string("SET     /var/lib/orvanthe-browser/config.json   # the validated configuration\n"),
        std::string("ENABLE  orvanthe-browser.timer   # systemctl daemon-reload; systemctl enable --now\n")}) {
    EXPECT_NE(m.t.out.find(line), std::string::npos) << line << "in:\n" << m.t.out;
  }
}

}  // namespace
