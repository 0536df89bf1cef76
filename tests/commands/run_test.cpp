#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testenv.h"

namespace {

const std::string kUsage =
    "orvanthe-browser - Orvanthe Browser helper for Linux\n"
    "\n"
    "  setup XXXX-XXXX-XXXX|- [--browser chrome|chromium|edge|brave|firefox] [--what-if]\n"
    "        (root) fetch the client configuration for the setup code, write the\n"
    "        managed policies for Google Chrome, Chromium, Microsoft Edge, Brave\n"
    "        and Firefox, create the \"<Client> Work\" and \"<Client> Private+\"\n"
    "        launchers and enable the daily refresh; with - it reads the code from\n"
    "        standard input\n"
    "  refresh [--what-if]\n"
    "        (root) the daily job: fetch the configuration again and rewrite the policies\n"
    "  status [--json | --prometheus]\n"
    "        show what is set up on this machine (--json: as one JSON document;\n"
    "        --prometheus: verify's verdict as node-exporter textfile metrics)\n"
    "  uninstall [--quiet] [--keep-setup] [--what-if]\n"
    "        (root) remove the policies, launchers, timer and state the kit wrote\n"
    "        (browser profiles are never touched; the package manager removes the program);\n"
    "        --keep-setup keeps the setup code, configuration and log for repair\n"
    "  launch work|private [--config <file>]\n"
    "        open the managed browser profile, or a disposable Private+ profile\n"
    "  apply --config <file> [--browser <key>] [--what-if]\n"
    "        write the policy file(s) for a configuration file (what-if prints them)\n"
    "  verify [--json | --nagios]\n"
    "        check that every browser build on this machine applies the client's\n"
    "        settings, and that the kit's own files are in place; say why where not\n"
    "        (--nagios: as a Nagios/Icinga plugin, exit 0 OK to 3 UNKNOWN)\n"
    "  repair [--what-if] [--offline] [--lock-wait SECONDS] [--take-over]\n"
    "        (root) put back everything the kit wrote, from the stored configuration\n"
    "        (fetched again when it is lost), and rebuild a damaged state record;\n"
    "        --offline never uses the network (what needs the configuration fetched\n"
    "        again is left to the daily refresh, exit code 1), --lock-wait waits at\n"
    "        most that many seconds (0-900, default 900) for another kit command\n"
    "  check-code CODE | version | help\n"
    "\n"
    "  setup, refresh, uninstall, apply and repair also take --diff (a what-if\n"
    "  that shows each replaced policy file as a unified diff and ends with \"N to\n"
    "  change, M unchanged\") and --detailed-exitcode (with --what-if or --diff:\n"
    "  exit code 4 when something would change, 0 only when everything was\n"
    "  compared and nothing would; a run that could not compare exits 3 when not\n"
    "  set up, 11, 12 or 13 as setup does, or 14 when only root may read the\n"
    "  stored code)\n";

TEST(RunTest, HelpVersionAndUnknownWords) {
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string out, err;
  } cases[] = {
      {{}, 2, "", kUsage},
      {{"help"}, 0, "", kUsage},
      {{"-h"}, 0, "", kUsage},
      {{"--help"}, 0, "", kUsage},
      {{"-?"}, 0, "", kUsage},
      {{"version"}, 0, "orvanthe-browser 1.0.0 (linux/amd64)\n", ""},
      {{"--version"}, 0, "orvanthe-browser 1.0.0 (linux/amd64)\n", ""},
      {{"-v", "extra"}, 0, "orvanthe-browser 1.0.0 (linux/amd64)\n", ""},
      {{"-help"}, 2, "", "unknown command \"-help\"\ndid you mean \"help\"?\n" + kUsage},
      {{"HELP"}, 2, "", "unknown command \"HELP\"\ndid you mean \"help\"?\n" + kUsage},
      {{"--v"}, 2, "", "unknown command \"--v\"\n" + kUsage},
      {{"--what-if", "setup", "ABCD-EFGH-JKLM"}, 2, "", "unknown command \"--what-if\"\n" + kUsage},
      {{"bad\x01word"}, 2, "", "unknown command \"bad\\x01word\"\n" + kUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    testsupport::TestEnv t;
    EXPECT_EQ(t.run(c.args), c.exit);
    EXPECT_EQ(t.out, c.out);
    EXPECT_EQ(t.err, c.err);
  }
}

// A slip of a command word or an option: the message as ever, then one
// line with the likely word, then the usage; exit code 2.
TEST(RunTest, SlipsGetASuggestion) {
  struct Case {
    std::vector<std::string> args;
    std::string firstLine;   // as without a suggestion
    std::string suggestion;  // the line after it; empty: none
    std::string usageStart;
  } cases[] = {
      {{"stauts"}, "unknown command \"stauts\"", "did you mean \"status\"?", kUsage},
      {{"--verify"}, "unknown command \"--verify\"", "did you mean \"verify\"?", kUsage},
      {{"uninstal", "--what-if"}, "unknown command \"uninstal\"", "did you mean \"uninstall\"?", kUsage},
      {{"chek-code", "x"}, "unknown command \"chek-code\"", "did you mean \"check-code\"?", kUsage},
      {{"udpate"}, "unknown command \"udpate\"", "did you mean \"update\"?", kUsage},
      {{"repiar", "--what-if"}, "unknown command \"repiar\"", "did you mean \"repair\"?", kUsage},
      {{"Setup"}, "unknown command \"Setup\"", "did you mean \"setup\"?", kUsage},
      {{"frobnicate"}, "unknown command \"frobnicate\"", "", kUsage},
      {{"refresh", "--whatif"}, "flag provided but not defined: -whatif", "did you mean \"--what-if\"?",
       "Usage of refresh:\n"},
      {{"refresh", "-dif"}, "flag provided but not defined: -dif", "did you mean \"-diff\"?", "Usage of refresh:\n"},
      {{"refresh", "--diff", "--detailed-exitcodes"}, "flag provided but not defined: -detailed-exitcodes",
       "did you mean \"--detailed-exitcode\"?", "Usage of refresh:\n"},
      {{"setup", "--brwoser=edge"}, "flag provided but not defined: -brwoser", "did you mean \"--browser\"?",
       "Usage of setup:\n"},
      {{"uninstall", "--quite"}, "flag provided but not defined: -quite", "did you mean \"--quiet\"?",
       "Usage of uninstall:\n"},
      {{"status", "--jsno"}, "flag provided but not defined: -jsno", "did you mean \"--json\"?",
       "Usage of status:\n"},
      {{"verify", "--hlep"}, "flag provided but not defined: -hlep", "did you mean \"--help\"?",
       "Usage of verify:\n"},
      {{"refresh", "--force"}, "flag provided but not defined: -force", "", "Usage of refresh:\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    testsupport::TestEnv t;
    EXPECT_EQ(t.run(c.args), 2);
    EXPECT_EQ(t.out, "");
    const std::string head = c.firstLine + "\n" + (c.suggestion.empty() ? "" : c.suggestion + "\n");
    EXPECT_TRUE(t.err.starts_with(head + c.usageStart)) << t.err;
  }
}

TEST(RunTest, EmptyArchPrintsUnknown) {
  testsupport::TestEnv t;
  t.env.Arch.clear();
  EXPECT_EQ(t.run({"version"}), 0);
  EXPECT_EQ(t.out, "orvanthe-browser 1.0.0 (linux/unknown)\n");
}

}  // namespace
