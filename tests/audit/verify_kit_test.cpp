// verify's checks of the kit's own files on a machine with no browser build
// (so that the kit's files alone decide): each file missing or changed, the
// timer off, the stored code and configuration unusable, the state lost,
// with the words and the command that puts each right, and the exit code.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/state.h"
#include "support/kit_fixture.h"
#include "support/reach_machine.h"
#include "support/testenv.h"

namespace {

using reachtest::Machine;
using testsupport::ReadFile;
using testsupport::WriteFile;

const std::string kWork = "/usr/share/applications/orvanthe-browser-work.desktop";
const std::string kPrivate = "/usr/share/applications/orvanthe-browser-private.desktop";
const std::string kService = "/etc/systemd/system/orvanthe-browser.service";
const std::string kTimer = "/etc/systemd/system/orvanthe-browser.timer";
const std::string kCron = "/etc/cron.daily/orvanthe-browser";
const std::string kCode = "/var/lib/orvanthe-browser/setup-code.txt";
const std::string kConfig = "/var/lib/orvanthe-browser/config.json";
const std::string kState = "/var/lib/orvanthe-browser/state.json";
const std::string kRepair = "; run: sudo orvanthe-browser repair";
const std::string kSetup = "; run: sudo orvanthe-browser setup XXXX-XXXX-XXXX with the client's setup code";

const std::string kNoBuild =
    "No build of Google Chrome, Chromium, Microsoft Edge, Brave or Firefox was found on this machine: nothing to "
    "check. The "
    "policy files wait for a browser to be installed.\n\n"
    "The kit's own files\n";
const std::string kCheckedTimer =
    "  checked:    launchers, daily refresh (systemd timer), setup code, configuration, state\n";

// The line of a launcher or unit that starts with the key, replaced.
void ReplaceLine(Machine& m, const std::string& path, const std::string& key, const std::string& line) {
  std::string text = ReadFile(m.t.at(path));
  const std::size_t at = text.find("\n" + key) + 1;
  text.replace(at, text.find('\n', at) - at, line);
  WriteFile(m.t.at(path), text);
}

void SaveState(Machine& m, const std::function<void(kit::State&)>& change) {
  kit::State s = kit::loadState(m.t.env).state;
  change(s);
  ASSERT_TRUE(kit::saveState(m.t.env, s));
}

TEST(VerifyKitTest, EachFileOfTheKit) {
  struct Case {
    std::string name;
    std::function<void(Machine&)> arrange;
    int exit;
    std::vector<std::string> lines;  // the block's lines after "checked:", in order
  };
  const Case cases[] = {
      {"all in place", [](Machine&) {}, 0, {"  verdict:    all in place, as the kit wrote them"}},
      {"the work launcher missing", [](Machine& m) { ::unlink(m.t.at(kWork).c_str()); }, 1,
       {"  verdict:    NOT all in place",
        "  problem:    " + kWork + " is missing: the applications menu has no \"Acme Logistics & Co Work\" entry" +
            kRepair}},
      {"the work launcher runs another program",
       [](Machine& m) { ReplaceLine(m, kWork, "Exec=", "Exec=/usr/bin/xterm"); }, 1,
       {"  verdict:    NOT all in place",
        "  problem:    " + kWork + " differs from what the kit wrote in Exec: the menu entry runs \"/usr/bin/xterm\"" +
            kRepair}},
      {"the private launcher renamed and given a line of its own",
       [](Machine& m) {
         ReplaceLine(m, kPrivate, "Name=", "Name=Surf");
         WriteFile(m.t.at(kPrivate), ReadFile(m.t.at(kPrivate)) + "NoDisplay=true\n");
       },
       1,
       {"  verdict:    NOT all in place",
        "  problem:    " + kPrivate + " differs from what the kit wrote in Name and lines the kit does not write" +
            kRepair}},
      {"the launchers of a client renamed since by the daily refresh",
       [](Machine& m) {
         SaveState(m, [](kit::State& s) {
           s.ClientName = "Acme Global";
           s.ShortcutName = "Acme Global";
         });
       },
       0,
       {"  verdict:    all in place, as the kit wrote them",
        "  note:       the launchers carry the client's earlier name \"Acme Logistics & Co\"; run: sudo "
        "orvanthe-browser repair to name them \"Acme Global\""}},
      {"the service unit runs another program",
       [](Machine& m) { ReplaceLine(m, kService, "ExecStart=", "ExecStart=/bin/true"); }, 1,
       {"  verdict:    NOT all in place", "  problem:    " + kService + " differs from what the kit wrote in ExecStart" +
                                              kRepair}},
      {"the timer unit missing", [](Machine& m) { ::unlink(m.t.at(kTimer).c_str()); }, 1,
       {"  verdict:    NOT all in place",
        "  problem:    " + kTimer + " is missing: the client's settings are not refreshed daily" + kRepair}},
      {"the timer disabled", [](Machine& m) { m.t.sys->unit = {false, false}; }, 1,
       {"  verdict:    NOT all in place",
        "  problem:    the timer orvanthe-browser.timer is not enabled: the client's settings are not refreshed "
        "daily" +
            kRepair}},
      {"the timer stopped", [](Machine& m) { m.t.sys->unit = {true, false}; }, 1,
       {"  verdict:    NOT all in place",
        "  problem:    the timer orvanthe-browser.timer is enabled but not started: the client's settings are not "
        "refreshed until the machine starts again" +
            kRepair}},
      {"the setup code missing", [](Machine& m) { ::unlink(m.t.at(kCode).c_str()); }, 1,
       {"  verdict:    NOT all in place",
        "  problem:    " + kCode + " is missing: the daily refresh cannot ask for the client's configuration" + kSetup}},
      {"the setup code not one", [](Machine& m) { WriteFile(m.t.at(kCode), "hello\n", 0600); }, 1,
       {"  verdict:    NOT all in place",
        "  problem:    " + kCode + " does not hold a setup code: the daily refresh stops at it" + kSetup}},
      {"a directory in the setup code's place",
       [](Machine& m) {
         ::unlink(m.t.at(kCode).c_str());
         std::filesystem::create_directory(m.t.at(kCode));
       },
       1,
       {"  verdict:    NOT all in place",
        "  problem:    " + kCode + " is a directory, not a regular file: the daily refresh cannot ask for the "
        "client's configuration" + kSetup}},
      {"the configuration invalid", [](Machine& m) { WriteFile(m.t.at(kConfig), "{\"v\": 1}"); }, 1,
       {"  verdict:    NOT all in place",
        "  problem:    " + kConfig + " is not a valid configuration (config: "}},
      {"the configuration and the code missing",
       [](Machine& m) {
         ::unlink(m.t.at(kConfig).c_str());
         ::unlink(m.t.at(kCode).c_str());
       },
       1,
       {"  verdict:    NOT all in place",
        "  problem:    " + kCode + " is missing: the daily refresh cannot ask for the client's configuration" + kSetup,
        "  problem:    " + kConfig + " is missing: the launchers and verify have no client settings to work from" +
            kSetup}},
      {"a record of an earlier release",
       [](Machine& m) {
         SaveState(m, [](kit::State& s) {
           s.Program.clear();
           s.LauncherName.clear();
         });
       },
       0,
       {"  verdict:    all in place, as the kit wrote them",
        "  note:       the state does not record the program that the launchers and the daily refresh run (an "
        "earlier release wrote it); they are compared with what /usr/bin/orvanthe-browser writes; run: sudo "
        "orvanthe-browser repair to record it"}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Machine m;
    m.PutKitFiles();
    tc.arrange(m);
    EXPECT_EQ(m.t.run({"verify"}), tc.exit);
    EXPECT_EQ(m.t.err, "");
    ASSERT_TRUE(m.t.out.starts_with(kNoBuild + kCheckedTimer)) << m.t.out;
    const std::string block = m.t.out.substr(kNoBuild.size() + kCheckedTimer.size());
    const std::vector<std::string> got = kittest::Lines(block);
    ASSERT_EQ(got.size(), tc.lines.size()) << block;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(got[i].starts_with(tc.lines[i])) << got[i] << "\nwanted:\n" << tc.lines[i];
    }
    // Each problem names the command that puts it right.
    for (const std::string& line : got) {
      if (line.starts_with("  problem:")) {
        EXPECT_NE(line.find("; run: sudo orvanthe-browser "), std::string::npos) << line;
      }
    }
  }
}

// Without systemd the daily refresh is the cron script, and systemd is not
// asked about a timer.
TEST(VerifyKitTest, TheCronScript) {
  struct Case {
    std::string name;
    std::string script;  // empty: none
    int exit;
    std::string last;
  } cases[] = {
      {"as written", "", 0, "  verdict:    all in place, as the kit wrote them\n"},
      {"edited", "#!/bin/sh\nexit 0\n", 1,
       "  problem:    " + kCron + " differs from what the kit wrote" + kRepair + "\n"},
      {"missing", "-", 1,
       "  problem:    " + kCron + " is missing: the client's settings are not refreshed daily" + kRepair + "\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Machine m;
    m.PutKitFiles();
    m.t.sys->systemd = false;
    ::unlink(m.t.at(kService).c_str());
    ::unlink(m.t.at(kTimer).c_str());
    if (tc.script.empty()) {
      m.Put(kCron, "#!/bin/sh\n# Orvanthe Browser - daily refresh of the managed browser settings.\n# Installed by "
                   "\"orvanthe-browser setup\" because this machine does not run systemd; removed by "
                   "\"orvanthe-browser uninstall\".\nexec /usr/bin/orvanthe-browser refresh >/dev/null 2>&1\n",
            0755);
    } else if (tc.script != "-") {
      m.Put(kCron, tc.script, 0755);
    }
    EXPECT_EQ(m.t.run({"verify"}), tc.exit);
    EXPECT_NE(m.t.out.find("  checked:    launchers, daily refresh (cron.daily script), setup code, configuration, "
                           "state\n"),
              std::string::npos)
        << m.t.out;
    EXPECT_TRUE(m.t.out.ends_with(tc.last)) << m.t.out;
    EXPECT_EQ(m.t.sys->calls, std::vector<std::string>{});
  }
}

// A lost state record: damaged, or missing while a setup code is stored.
TEST(VerifyKitTest, ALostStateRecord) {
  Machine damaged;
  damaged.PutKitFiles();
  WriteFile(damaged.t.at(kState), "{not json");
  EXPECT_EQ(damaged.t.run({"verify"}), 1);
  EXPECT_EQ(damaged.t.err,
            "verify: the saved kit state is damaged; run: sudo orvanthe-browser repair to rebuild it from the kit's "
            "files\n");

  Machine missing;
  missing.PutKitFiles();
  ::unlink(missing.t.at(kState).c_str());
  EXPECT_EQ(missing.t.run({"verify", "--json"}), 1);
  const std::string message =
      "the kit state /var/lib/orvanthe-browser/state.json records no client that is set up, but a setup code is "
      "stored; run: sudo orvanthe-browser repair to rebuild it from the kit's files";
  EXPECT_EQ(missing.t.err, "verify: " + message + "\n");
  const auto doc = nlohmann::json::parse(missing.t.out);
  EXPECT_EQ(doc["ok"], false);
  EXPECT_EQ(doc["error"], message);
}

TEST(VerifyKitTest, JSONMembers) {
  Machine m;
  m.PutKitFiles();
  ::unlink(m.t.at(kWork).c_str());
  m.t.sys->unit = {true, false};
  EXPECT_EQ(m.t.run({"verify", "--json"}), 1);
  const auto doc = nlohmann::ordered_json::parse(m.t.out);
  EXPECT_EQ(doc["ok"], false);
  const auto& kit = doc["kit"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : kit.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "program", "program_recorded", "files", "refresh", "timer",
                                            "problems", "notes"}));
  EXPECT_EQ(kit["ok"], false);
  EXPECT_EQ(kit["program"], "/usr/bin/orvanthe-browser");
  EXPECT_EQ(kit["refresh"], "systemd");
  EXPECT_EQ(kit["timer"], nlohmann::ordered_json({{"unit", "orvanthe-browser.timer"}, {"enabled", true},
                                                   {"active", false}}));
  std::vector<std::string> files;
  for (const auto& f : kit["files"]) {
    files.push_back(f["role"].get<std::string>() + " " + f["path"].get<std::string>() + " " +
                    f["state"].get<std::string>());
  }
  EXPECT_EQ(files, (std::vector<std::string>{
                       "launcher " + kWork + " missing",
                       "launcher " + kPrivate + " in_place",
                       "service_unit " + kService + " in_place",
                       "timer_unit " + kTimer + " in_place",
                       "setup_code " + kCode + " in_place",
                       "configuration " + kConfig + " in_place",
                       "state " + kState + " in_place",
                   }));
  ASSERT_EQ(kit["problems"].size(), 2u);
  EXPECT_EQ(kit["problems"][0]["kind"], "missing");
  EXPECT_EQ(kit["problems"][0]["path"], kWork);
  EXPECT_EQ(kit["problems"][1]["kind"], "timer");
  EXPECT_EQ(kit["notes"], nlohmann::ordered_json::array());
}

// An ordinary user cannot read the stored code: a note, not a problem.
TEST(VerifyKitTest, AnOrdinaryUserCannotCheckTheCode) {
  Machine m;
  m.PutKitFiles();
  const auto r = kittest::RunAsOrdinaryUser(m.t, {m.t.at(kCode)}, {"verify"});
  if (!r) GTEST_SKIP() << "cannot switch to an ordinary user here";
  EXPECT_EQ(r->exit, 0) << r->out << r->err;
  EXPECT_TRUE(r->out.ends_with("  verdict:    all in place, as the kit wrote them\n"
                               "  note:       " +
                               kCode +
                               " is readable by root only, so it can be checked only by root (run: sudo "
                               "orvanthe-browser verify)\n"))
      << r->out;
}

}  // namespace
