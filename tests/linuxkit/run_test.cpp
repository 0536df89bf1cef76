#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testenv.h"

namespace {

const std::string kUsage =
    "orvanthe-browser - Orvanthe Browser helper for Linux\n"
    "\n"
    "  setup XXXX-XXXX-XXXX|- [--browser chrome|chromium|edge|brave] [--what-if]\n"
    "        (root) fetch the client configuration for the setup code, write the\n"
    "        managed policies for Google Chrome, Chromium, Microsoft Edge and Brave,\n"
    "        create the \"<Client> Work\" and \"<Client> Private+\" launchers and enable\n"
    "        the daily refresh; with - it reads the code from standard input\n"
    "  refresh [--what-if]\n"
    "        (root) the daily job: fetch the configuration again and rewrite the policies\n"
    "  status [--json]\n"
    "        show what is set up on this machine (--json: as one JSON document)\n"
    "  uninstall [--quiet] [--what-if]\n"
    "        (root) remove the policies, launchers, timer and state the kit wrote\n"
    "        (browser profiles are never touched; the package manager removes the program)\n"
    "  launch work|private [--config <file>]\n"
    "        open the managed browser profile, or a disposable Private+ profile\n"
    "  apply --config <file> [--browser <key>] [--what-if]\n"
    "        write the policy file(s) for a configuration file (what-if prints them)\n"
    "  verify [--json]\n"
    "        check that every browser build on this machine applies the client's\n"
    "        settings, and say why where one does not\n"
    "  check-code CODE | version | help\n"
    "\n"
    "  setup, refresh, uninstall and apply also take --diff (a what-if that shows\n"
    "  each replaced policy file as a unified diff and ends with \"N to change, M\n"
    "  unchanged\") and --detailed-exitcode (with --what-if or --diff: exit code 4\n"
    "  when something would change, 0 when nothing would)\n";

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
      {{"-help"}, 2, "", "unknown command \"-help\"\n" + kUsage},
      {{"HELP"}, 2, "", "unknown command \"HELP\"\n" + kUsage},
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

TEST(RunTest, EmptyArchPrintsUnknown) {
  testsupport::TestEnv t;
  t.env.Arch.clear();
  EXPECT_EQ(t.run({"version"}), 0);
  EXPECT_EQ(t.out, "orvanthe-browser 1.0.0 (linux/unknown)\n");
}

}  // namespace
