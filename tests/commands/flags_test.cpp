#include "commands/flags.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/kit_fixture.h"
#include "support/testenv.h"

namespace {

using commands::FlagSet;

struct Parsed {
  FlagSet::Outcome outcome;
  std::string browser;
  bool whatIf;
  std::vector<std::string> rest;
  std::string out;
};

Parsed parse(const std::vector<std::string>& args) {
  Parsed p{};
  FlagSet fs("setup", [&p](std::string_view s) { p.out.append(s); });
  std::string* browser = fs.stringFlag("browser", "", "browser for the launchers");
  bool* whatIf = fs.boolFlag("what-if", "print everything and change nothing");
  p.outcome = fs.parse(args);
  p.browser = *browser;
  p.whatIf = *whatIf;
  p.rest = fs.args();
  return p;
}

TEST(FlagsTest, AcceptsGoStyleForms) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string browser;
    bool whatIf;
    std::vector<std::string> rest;
  } cases[] = {
      {"two hyphens, next argument", {"--browser", "edge", "CODE"}, "edge", false, {"CODE"}},
      {"one hyphen, equals", {"-browser=edge"}, "edge", false, {}},
      {"bool plain", {"--what-if", "x", "--browser", "y"}, "", true, {"x", "--browser", "y"}},
      {"bool =false", {"-what-if=false"}, "", false, {}},
      {"bool =true", {"--what-if=true"}, "", true, {}},
      {"double dash ends", {"--", "--what-if"}, "", false, {"--what-if"}},
      {"lone hyphen is an argument", {"-", "--what-if"}, "", false, {"-", "--what-if"}},
      {"empty value", {"--browser="}, "", false, {}},
      {"value that looks like an option", {"--browser", "--what-if"}, "--what-if", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed p = parse(c.args);
    EXPECT_EQ(p.outcome, FlagSet::Outcome::Ok);
    EXPECT_EQ(p.browser, c.browser);
    EXPECT_EQ(p.whatIf, c.whatIf);
    EXPECT_EQ(p.rest, c.rest);
    EXPECT_EQ(p.out, "");
  }
}

TEST(FlagsTest, ErrorsPrintMessageAndOptionList) {
  const std::string list =
      "Usage of setup:\n"
      "  -browser string\n"
      "    \tbrowser for the launchers\n"
      "  -what-if\n"
      "    \tprint everything and change nothing\n";
  struct Case {
    std::vector<std::string> args;
    FlagSet::Outcome outcome;
    std::string out;
  } cases[] = {
      {{"--force"}, FlagSet::Outcome::Error, "flag provided but not defined: -force\n" + list},
      {{"-browser"}, FlagSet::Outcome::Error, "flag needs an argument: -browser\n" + list},
      {{"--help"}, FlagSet::Outcome::Help, list},
      {{"-h"}, FlagSet::Outcome::Help, list},
      {{"-help"}, FlagSet::Outcome::Help, list},
      {{"---x"}, FlagSet::Outcome::Error, "bad flag syntax: ---x\n" + list},
      {{"--what-if=maybe"}, FlagSet::Outcome::Error,
       "invalid boolean value \"maybe\" for -what-if: parse error\n" + list},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Parsed p = parse(c.args);
    EXPECT_EQ(p.outcome, c.outcome);
    EXPECT_EQ(p.out, c.out);
  }
}

TEST(FlagsTest, DefaultIsShownWhenNotEmpty) {
  std::string out;
  FlagSet fs("launch", [&out](std::string_view s) { out.append(s); });
  fs.stringFlag("config", "/x", "configuration file");
  fs.printUsage();
  EXPECT_EQ(out, "Usage of launch:\n  -config string\n    \tconfiguration file (default \"/x\")\n");
}

// A setup code typed where an option or its value belongs is shown only
// masked in the message, as every other message of the kit shows one.
TEST(FlagsTest, ACodeInAnOptionErrorIsMasked) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  ///< the first line on standard error
  } cases[] = {
      {{"setup", "--what-if=ABCDEFGHJKLM"}, "invalid boolean value \"ABCD-****-****\" for -what-if: parse error"},
      {{"uninstall", "--quiet=abcd-efgh-jklm"}, "invalid boolean value \"ABCD-****-****\" for -quiet: parse error"},
      {{"setup", "--ABCD-EFGH-JKLM"}, "flag provided but not defined: -ABCD-****-****"},
      {{"apply", "-ABCDEFGHJKLM=x"}, "flag provided but not defined: -ABCD-****-****"},
      {{"refresh", "---ABCD-EFGH-JKLM"}, "bad flag syntax: ---ABCD-****-****"},
      {{"apply", "--=ABCDEFGHJKLM"}, "bad flag syntax: --=ABCD-****-****"},
      {{"apply", "--browser", "ABCD EFGH JKLM", "--what-if"},
       "unknown browser \"ABCD-****-****\" (use one of: chrome, chromium, edge, brave, firefox)"},
      // Not a code: shown as typed.
      {{"setup", "--what-if=ABCDEFGHJKLMN"}, "invalid boolean value \"ABCDEFGHJKLMN\" for -what-if: parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    testsupport::TestEnv t;
    kittest::MakeMachine(t);
    testsupport::WriteFile(t.at("/var/lib/orvanthe-browser/config.json"), kittest::Acme().Canonical());
    EXPECT_EQ(t.run(c.args), 2);
    EXPECT_EQ(t.err.substr(0, t.err.find('\n')), c.message);
    if (c.message.find("-****-****") == std::string::npos) continue;
    for (const char* form : {"ABCDEFGHJKLM", "ABCD-EFGH-JKLM", "abcd-efgh-jklm", "ABCD EFGH JKLM"})
      EXPECT_EQ(t.err.find(form), std::string::npos) << t.err;
  }
}

}  // namespace

namespace {

// Every message that shows back a word typed on the command line shows a
// setup code in it only masked, wherever in the word it stands: a code
// typed without the command word, run together with an option's name,
// after other words in one argument, in a path or as a value.
TEST(FlagsTest, ACodeInsideAnEchoedWordIsMasked) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int exit;
    std::string message;  ///< the first line on standard error
  } cases[] = {
      {"a code in place of the command word", {"K7PQ-M2XR-9TZD"}, 2, "unknown command \"K7PQ-****-****\""},
      {"a code with blanks as the command word", {"k7pq m2xr 9tzd"}, 2, "unknown command \"K7PQ-****-****\""},
      {"a code behind hyphens as the command word", {"--K7PQM2XR9TZD"}, 2, "unknown command \"--K7PQ-****-****\""},
      {"a code run together with an option", {"setup", "--what-ifK7PQ-M2XR-9TZD"}, 2,
       "flag provided but not defined: -what-ifK7PQ-****-****"},
      {"a code run together with an option, no hyphens", {"refresh", "--diffK7PQM2XR9TZD"}, 2,
       "flag provided but not defined: -DIFF-****-****"},
      {"a code after the browser key", {"setup", "K7PQ-M2XR-9TZD", "--browser", "chrome K7PQ-M2XR-9TZD"}, 2,
       "unknown browser \"chrome K7PQ-****-****\" (use one of: chrome, chromium, edge, brave, firefox)"},
      {"a code as an apply browser key", {"apply", "--browser=k7pq-m2xr-9tzd"}, 2,
       "unknown browser \"K7PQ-****-****\" (use one of: chrome, chromium, edge, brave, firefox)"},
      {"a code in a boolean value", {"uninstall", "--quiet=yes K7PQ M2XR 9TZD"}, 2,
       "invalid boolean value \"yes K7PQ-****-****\" for -quiet: parse error"},
      {"a code in a left-over word", {"verify", "code=K7PQ-M2XR-9TZD"}, 2,
       "verify: unexpected argument \"code=K7PQ-****-****\""},
      {"a code in a left-over option", {"setup", "K7PQ-M2XR-9TZD", "--", "--x-K7PQ-M2XR-9TZD"}, 2,
       "setup: \"--x-K7PQ-****-****\" is not read as an option here: options go before the setup code"},
      {"a code in a launch option", {"launch", "work", "--configK7PQ-M2XR-9TZD"}, 2,
       "flag provided but not defined: -configK7PQ-****-****"},
      {"a code in the configuration path", {"apply", "--config", "/nowhere/K7PQ-M2XR-9TZD.json"}, 13,
       "cannot use /nowhere/K7PQ-****-****.json: open /nowhere/K7PQ-****-****.json: No such file or directory"},
      {"a code as the lock wait", {"repair", "--lock-wait", "K7PQ-M2XR-9TZD"}, 2,
       "repair: --lock-wait takes a whole number of seconds from 0 to 900, not \"K7PQ-****-****\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TestEnv t;
    kittest::MakeMachine(t);
    testsupport::WriteFile(t.at("/var/lib/orvanthe-browser/config.json"), kittest::Acme().Canonical());
    EXPECT_EQ(t.run(c.args), c.exit) << t.err;
    EXPECT_EQ(t.err.substr(0, t.err.find('\n')), c.message);
    std::string seen = t.out + t.err + kittest::LogFile(t);
    for (char& ch : seen) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const char* hidden : {"m2xr", "9tzd", "m2 xr", "xr9t"}) EXPECT_EQ(seen.find(hidden), std::string::npos) << seen;
  }
}

}  // namespace
