// Words left after a command's options and positional words: the option
// parser stops at the first non-option, so a "--what-if" standing after such
// a word is not read. Every command refuses it before it touches anything,
// so that no dry run turns into a real one.
#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/kit_fixture.h"
#include "support/testenv.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TestEnv;

// Every entry below the root with its kind, mode and content (for a link,
// its target), so that any change at all shows.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0) << entry.path();
    std::string& what = out[fs::relative(entry.path(), root).string()];
    if (S_ISLNK(st.st_mode)) {
      what = "link to " + fs::read_symlink(entry.path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      what = fmt::format("directory {:o}", st.st_mode & 07777);
    } else if (S_ISREG(st.st_mode)) {
      what = fmt::format("file {:o}\n", st.st_mode & 07777) + testsupport::ReadFile(entry.path());
    } else {
      what = "something else";
    }
  }
  return out;
}

const std::string kSetupUsage =
    "usage: orvanthe-browser setup XXXX-XXXX-XXXX|- [--browser chrome|chromium|edge|brave|firefox] [--take-over] [--what-if] [--diff] [--detailed-exitcode]\n";
const std::string kApplyUsage = "usage: orvanthe-browser apply [--config <file>] [--browser <key>] [--what-if] [--diff] [--detailed-exitcode]\n";
const std::string kUninstallUsage =
    "usage: orvanthe-browser uninstall [--quiet] [--keep-setup] [--what-if] [--diff] [--detailed-exitcode]\n";
const std::string kStatusOptions =
    "flag provided but not defined: -what-if\nUsage of status:\n  -json\n    \tprint one JSON document instead of "
    "the report\n  -prometheus\n    \tprint metrics in Prometheus's text format instead\n";
const std::string kRefreshUsage = "usage: orvanthe-browser refresh [--what-if] [--diff] [--detailed-exitcode]\n";
const std::string kLaunchUsage = "usage: orvanthe-browser launch work|private [--config <file>]\n";

std::string LateOption(const std::string& command, const std::string& word, const std::string& where) {
  return fmt::format("{}: \"{}\" is not read as an option here: options go before {}\n", command, word, where);
}

std::string Unexpected(const std::string& command, const std::string& word) {
  return fmt::format("{}: unexpected argument \"{}\"\n", command, word);
}

TEST(LeftoverArgsTest, RefusedBeforeAnythingIsReadOrWritten) {
  const std::string file = kittest::ExampleFile("minimal.json");
  const std::string code = kittest::kCode;
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string err;  ///< exact
  } cases[] = {
      {"uninstall: a word, then what-if", {"uninstall", "extra", "--what-if"},
       LateOption("uninstall", "--what-if", "other words") + kUninstallUsage},
      {"uninstall: what-if after \"--\"", {"uninstall", "--", "--what-if"},
       LateOption("uninstall", "--what-if", "other words") + kUninstallUsage},
      {"uninstall: a plain word", {"uninstall", "--quiet", "extra"},
       Unexpected("uninstall", "extra") + kUninstallUsage},
      {"apply: a file without --config, then what-if", {"apply", file, "--what-if"},
       LateOption("apply", "--what-if", "other words") + kApplyUsage},
      {"apply: a file without --config", {"apply", file}, Unexpected("apply", file) + kApplyUsage},
      {"apply: a word after the options, then what-if",
       {"apply", "--config", file, "--browser", "edge", "extra", "--what-if"},
       LateOption("apply", "--what-if", "other words") + kApplyUsage},
      {"setup: options, code, what-if", {"setup", "--browser", "edge", code, "--what-if"},
       LateOption("setup", "--what-if", "the setup code") + kSetupUsage},
      {"setup: code, a word, what-if", {"setup", code, "extra", "--what-if"},
       LateOption("setup", "--what-if", "the setup code") + kSetupUsage},
      {"setup: what-if in front, an option after the code", {"setup", "--what-if", code, "--browser", "edge"},
       LateOption("setup", "--browser", "the setup code") + kSetupUsage},
      {"setup: code, \"--\", what-if", {"setup", code, "--", "--what-if"},
       LateOption("setup", "--what-if", "the setup code") + kSetupUsage},
      {"setup: \"--\", code, what-if", {"setup", "--", code, "--what-if"},
       LateOption("setup", "--what-if", "the setup code") + kSetupUsage},
      {"setup: standard input, a word, what-if", {"setup", "-", "extra", "--what-if"},
       LateOption("setup", "--what-if", "the setup code") + kSetupUsage},
      {"setup: a plain word", {"setup", code, "extra"}, Unexpected("setup", "extra") + kSetupUsage},
      {"setup: the code twice, shown masked", {"setup", code, "K7PQ-M2XR-9TZD"},
       Unexpected("setup", "K7PQ-****-****") + kSetupUsage},
      {"refresh: a word, then what-if", {"refresh", "now", "--what-if"},
       LateOption("refresh", "--what-if", "other words") + kRefreshUsage},
      {"update: a word, then what-if", {"update", "now", "--what-if"},
       LateOption("refresh", "--what-if", "other words") + kRefreshUsage},
      {"refresh: a plain word", {"refresh", "now"}, Unexpected("refresh", "now") + kRefreshUsage},
      {"status: what-if", {"status", "--what-if"}, kStatusOptions},
      {"status: a word, then what-if", {"status", "now", "--what-if"},
       LateOption("status", "--what-if", "other words") + "usage: orvanthe-browser status [--json | --prometheus]\n"},
      {"launch: a word, then what-if", {"launch", "work", "extra", "--what-if"},
       LateOption("launch", "--what-if", "other words") + kLaunchUsage},
      {"launch: after the option, a word, then what-if",
       {"launch", "private", "--config", file, "extra", "--what-if"},
       LateOption("launch", "--what-if", "other words") + kLaunchUsage},
      {"launch: a plain word, silently", {"launch", "work", "extra"}, ""},
      {"check-code: what-if after the code", {"check-code", code, "--what-if"},
       "usage: orvanthe-browser check-code CODE\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestEnv t;  // root, so that a command that went on would write for real
    kittest::ConfigServer server(t);
    kittest::MakeMachine(t);
    t.programs = {"/usr/bin/google-chrome"};
    kittest::PlanSetup(t);
    ASSERT_EQ(t.run({"setup", code}), 0) << t.err;
    t.clearOutput();
    t.sys->calls.clear();
    const std::size_t requests = server.RequestCount();
    const auto before = Snapshot(t.root.path());

    EXPECT_EQ(t.run(tc.args), 2);
    EXPECT_EQ(t.err, tc.err);
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(Snapshot(t.root.path()), before);
    EXPECT_EQ(server.RequestCount(), requests);
    EXPECT_EQ(t.sys->calls, std::vector<std::string>{});
    EXPECT_TRUE(t.proc->calls.empty());
    EXPECT_TRUE(t.prompts.empty());  // standard input is not read either
  }
}

}  // namespace
