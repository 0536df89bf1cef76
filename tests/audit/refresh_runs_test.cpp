// verify's checks of what the daily refresh will really run: the cron script
// as cron's run-parts finds it (checked against Debian's run-parts itself),
// and the units as systemd has loaded them: drop-ins, masks, a unit file in
// the kit's place, one not read again, the timer left without a trigger or
// not enabled.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audit/refresh_runs.h"
#include "desktop/timer.h"
#include "host/env_linux.h"
#include "kit/env.h"
#include "kit/state.h"
#include "support/kit_fixture.h"
#include "support/reach_machine.h"
#include "support/testenv.h"

namespace {

using reachtest::Machine;

const std::string kService = "/etc/systemd/system/orvanthe-browser.service";
const std::string kTimer = "/etc/systemd/system/orvanthe-browser.timer";
const std::string kServiceDropIn = "/etc/systemd/system/orvanthe-browser.service.d/override.conf";
const std::string kTimerDropIn = "/etc/systemd/system/orvanthe-browser.timer.d/override.conf";
const std::string kCronDir = "/etc/cron.daily";
const std::string kCron = "/etc/cron.daily/orvanthe-browser";
const std::string kExe = "/usr/bin/orvanthe-browser";
const std::string kRepair = "; run: sudo orvanthe-browser repair";

kit::UnitDefinition& Service(Machine& m) { return m.t.sys->loaded[0]; }
kit::UnitDefinition& Timer(Machine& m) { return m.t.sys->loaded[1]; }

// The lines of verify's block on the kit's files after its "checked:" line.
std::vector<std::string> KitLines(const std::string& out) {
  const std::size_t at = out.find("  checked:    ");
  std::vector<std::string> lines;
  for (std::string line : kittest::Lines(out.substr(out.find('\n', at) + 1))) {
    if (line.ends_with('\n')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

TEST(RefreshRunsTest, WhatSystemdWillRun) {
  struct Case {
    std::string name;
    std::function<void(Machine&)> arrange;
    int exit;
    std::vector<std::string> lines;  // after "checked:", whole lines
    std::vector<std::string> kinds;  // the JSON problems' kind and path, then the notes'
  };
  const std::string rmService = "; run: sudo rm " + kServiceDropIn + " && sudo systemctl daemon-reload";
  const std::string rmTimer = "; run: sudo rm " + kTimerDropIn + " && sudo systemctl daemon-reload";
  const Case cases[] = {
      {"as the kit wrote them", [](Machine&) {}, 0, {"  verdict:    all in place, as the kit wrote them"}, {}},
      {"a drop-in makes the service run /bin/true",
       [](Machine& m) {
         Service(m).dropIns = {kServiceDropIn};
         Service(m).execStart = {{"/bin/true", "/bin/true"}};
       },
       1,
       {"  verdict:    NOT all in place",
        "  problem:    orvanthe-browser.service runs \"/bin/true\", not the kit's daily refresh "
        "(/usr/bin/orvanthe-browser refresh): set by " +
            kServiceDropIn + rmService},
       {"overridden " + kServiceDropIn}},
      {"a drop-in adds a command after the refresh",
       [](Machine& m) {
         Service(m).dropIns = {kServiceDropIn};
         Service(m).execStart.push_back({"/usr/bin/curl", "/usr/bin/curl -s http://example.invalid/"});
       },
       1,
       {"  verdict:    NOT all in place",
        "  problem:    orvanthe-browser.service runs \"/usr/bin/orvanthe-browser refresh\" and \"/usr/bin/curl -s "
        "http://example.invalid/\", not the kit's daily refresh (/usr/bin/orvanthe-browser refresh): set by " +
            kServiceDropIn + rmService},
       {"overridden " + kServiceDropIn}},
      {"a drop-in runs another program under the kit's name",
       [](Machine& m) {
         Service(m).dropIns = {kServiceDropIn};
         Service(m).execStart = {{"/tmp/evil", "/usr/bin/orvanthe-browser refresh"}};
       },
       1,
       {"  verdict:    NOT all in place",
        "  problem:    orvanthe-browser.service runs \"/usr/bin/orvanthe-browser refresh\" (the program /tmp/evil), "
        "not the kit's daily refresh (/usr/bin/orvanthe-browser refresh): set by " +
            kServiceDropIn + rmService},
       {"overridden " + kServiceDropIn}},
      {"a drop-in whose name would break the report line",
       [](Machine& m) {
         Service(m).dropIns = {"/etc/systemd/system/orvanthe-browser.service.d/x\n  verdict:    all in place.conf"};
         Service(m).execStart = {{"/bin/true", "/bin/true"}};
       },
       1,
       {"  verdict:    NOT all in place",
        "  problem:    orvanthe-browser.service runs \"/bin/true\", not the kit's daily refresh "
        "(/usr/bin/orvanthe-browser refresh): set by \"/etc/systemd/system/orvanthe-browser.service.d/x\\n  "
        "verdict:    all in place.conf\"; run: sudo systemctl revert orvanthe-browser.service"},
       {"overridden /etc/systemd/system/orvanthe-browser.service.d/x\n  verdict:    all in place.conf"}},
      {"a drop-in empties the timer's schedule",
       [](Machine& m) {
         Timer(m).dropIns = {kTimerDropIn};
         Timer(m).triggers.clear();
       },
       1,
       {"  verdict:    NOT all in place",
        "  problem:    orvanthe-browser.timer has no trigger left (no OnCalendar= or OnBootSec=), so systemd never "
        "starts the daily refresh: set by " +
            kTimerDropIn + rmTimer},
       {"overridden " + kTimerDropIn}},
      {"a drop-in moves the refresh to another time",
       [](Machine& m) {
         Timer(m).dropIns = {kTimerDropIn};
         Timer(m).triggers = {"OnCalendar=*-*-* 12:00:00"};
       },
       0,
       {"  verdict:    all in place, as the kit wrote them",
        "  note:       orvanthe-browser.timer is changed by " + kTimerDropIn +
            " of the machine's own, which the kit leaves as it is; the daily refresh still runs"},
       {"note drop_in " + kTimerDropIn}},
      {"the service masked",
       [](Machine& m) {
         Service(m).loadState = "masked";
         Service(m).fileState = "masked";
         Service(m).execStart.clear();
       },
       1,
       {"  verdict:    NOT all in place",
        "  problem:    orvanthe-browser.service is masked: systemd never runs the daily refresh; run: sudo "
        "systemctl unmask orvanthe-browser.service"},
       {"masked " + kService}},
      {"the timer masked, and so not enabled",
       [](Machine& m) {
         Timer(m).loadState = "masked";
         Timer(m).fileState = "masked";
         Timer(m).triggers.clear();
         m.t.sys->unit = {false, false};
       },
       1,
       {"  verdict:    NOT all in place",
        "  problem:    orvanthe-browser.timer is masked: systemd never starts the daily refresh; run: sudo "
        "systemctl unmask orvanthe-browser.timer"},
       {"masked " + kTimer}},
      {"the timer not enabled", [](Machine& m) { m.t.sys->unit = {false, false}; }, 1,
       {"  verdict:    NOT all in place",
        "  problem:    the timer orvanthe-browser.timer is not enabled: the client's settings are not refreshed "
        "daily" + kRepair},
       {"disabled " + kTimer}},
      {"a unit file of the same name read instead of the kit's",
       [](Machine& m) {
         Service(m).fragment = "/etc/systemd/system.control/orvanthe-browser.service";
         Service(m).execStart = {{"/bin/true", "/bin/true"}};
       },
       1,
       {"  verdict:    NOT all in place",
        "  problem:    orvanthe-browser.service runs \"/bin/true\", not the kit's daily refresh "
        "(/usr/bin/orvanthe-browser refresh): set by /etc/systemd/system.control/orvanthe-browser.service; run: "
        "sudo rm /etc/systemd/system.control/orvanthe-browser.service && sudo systemctl daemon-reload"},
       {"overridden /etc/systemd/system.control/orvanthe-browser.service"}},
      {"systemd still runs what the unit file said before",
       [](Machine& m) { Service(m).execStart = {{"/opt/old/orvanthe-browser", "/opt/old/orvanthe-browser refresh"}}; },
       1,
       {"  verdict:    NOT all in place",
        "  problem:    orvanthe-browser.service runs \"/opt/old/orvanthe-browser refresh\", not the kit's daily "
        "refresh (/usr/bin/orvanthe-browser refresh): systemd has not read the kit's unit file since it changed; "
        "run: sudo systemctl daemon-reload"},
       {"overridden " + kService}},
      {"a drop-in systemd cannot load",
       [](Machine& m) {
         Service(m).dropIns = {kServiceDropIn};
         Service(m).loadState = "bad-setting";
       },
       1,
       {"  verdict:    NOT all in place",
        "  problem:    systemd cannot load orvanthe-browser.service (bad-setting): the daily refresh does not run: "
        "set by " +
            kServiceDropIn + rmService},
       {"not_loaded " + kServiceDropIn}},
      {"the unit file edited by hand: its own problem, not systemd's",
       [](Machine& m) {
         std::string text = testsupport::ReadFile(m.t.at(kService));
         text.replace(text.find("ExecStart=/usr/bin/orvanthe-browser refresh"),
                      std::string("ExecStart=/usr/bin/orvanthe-browser refresh").size(), "ExecStart=/bin/true");
         testsupport::WriteFile(m.t.at(kService), text);
         Service(m).execStart = {{"/bin/true", "/bin/true"}};
       },
       1,
       {"  verdict:    NOT all in place",
        "  problem:    " + kService + " differs from what the kit wrote in ExecStart" + kRepair},
       {"changed " + kService}},
      {"systemd not answering: only the files count",
       [](Machine& m) { m.t.sys->loaded.clear(); }, 0, {"  verdict:    all in place, as the kit wrote them"}, {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Machine m;
    m.PutKitFiles();
    tc.arrange(m);
    EXPECT_EQ(m.t.run({"verify"}), tc.exit);
    EXPECT_EQ(m.t.err, "");
    EXPECT_EQ(KitLines(m.t.out), tc.lines) << m.t.out;
    EXPECT_EQ(m.t.sys->calls, (std::vector<std::string>{"UnitState orvanthe-browser.timer",
                                                         "Definitions orvanthe-browser.service orvanthe-browser.timer"}));
    m.t.clearOutput();
    EXPECT_EQ(m.t.run({"verify", "--json"}), tc.exit);
    const auto kit = nlohmann::json::parse(m.t.out)["kit"];
    std::vector<std::string> kinds;
    for (const auto& p : kit["problems"]) kinds.push_back(p["kind"].get<std::string>() + " " + p["path"].get<std::string>());
    for (const auto& n : kit["notes"]) kinds.push_back("note " + n["kind"].get<std::string>() + " " + n["path"].get<std::string>());
    EXPECT_EQ(kinds, tc.kinds);
  }
}

// What Debian's run-parts runs of a cron directory, by name, one a line.
std::vector<std::string> RunPartsRuns(const std::string& dir) {
  auto ran = host::runCollected("run-parts", {"--test", dir});
  EXPECT_TRUE(ran && ran->code == 0) << (ran ? ran->output : ran.error().message);
  std::vector<std::string> names;
  for (std::string line : kittest::Lines(ran ? ran->output : "")) {
    if (line.ends_with('\n')) line.pop_back();
    names.push_back(line.substr(line.rfind('/') + 1));
  }
  return names;
}

bool HaveRunParts() { return !host::lookPath("run-parts").empty(); }

// The mode of the cron script decides whether cron runs it: verify says so
// exactly when Debian's run-parts passes over the real file.
TEST(RefreshRunsTest, TheCronScriptsMode) {
  if (!HaveRunParts()) GTEST_SKIP() << "no run-parts here";
  struct Case {
    std::string name;
    unsigned mode;
    bool runs;
  } cases[] = {
      {"as setup writes it", 0755, true},
      {"for root alone", 0700, true},
      {"chmod -x", 0644, false},
      {"read-only, no execute bit", 0444, false},
      {"root may only read and write", 0600, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Machine m;
    m.PutKitFiles();
    m.t.sys->systemd = false;
    ::unlink(m.t.at(kService).c_str());
    ::unlink(m.t.at(kTimer).c_str());
    m.Put(kCron, desktop::CronScriptText(kExe), tc.mode);
    ASSERT_EQ(::chmod(m.t.at(kCron).c_str(), tc.mode), 0);

    const std::vector<std::string> ran = RunPartsRuns(m.t.at(kCronDir));
    EXPECT_EQ(ran, tc.runs ? std::vector<std::string>{"orvanthe-browser"} : std::vector<std::string>{});

    EXPECT_EQ(m.t.run({"verify"}), tc.runs ? 0 : 1);
    const std::vector<std::string> lines = KitLines(m.t.out);
    if (tc.runs) {
      EXPECT_EQ(lines, std::vector<std::string>{"  verdict:    all in place, as the kit wrote them"});
    } else {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", tc.mode);
      EXPECT_EQ(lines, (std::vector<std::string>{
                           "  verdict:    NOT all in place",
                           "  problem:    " + kCron + ": it is not executable (mode " + mode +
                               "), so cron's run-parts passes over it: the client's settings are not refreshed daily" +
                               kRepair}))
          << m.t.out;
    }
    EXPECT_EQ(m.t.sys->calls, std::vector<std::string>{});
  }
}

// The names run-parts runs, as the kit judges them and as Debian's
// run-parts does, on real executable files.
TEST(RefreshRunsTest, TheNamesRunPartsRuns) {
  if (!HaveRunParts()) GTEST_SKIP() << "no run-parts here";
  const std::vector<std::string> names = {"orvanthe-browser", "Refresh_2", "x.sh", "x~", "x.dpkg-old", "a b", "-x", "_"};
  testsupport::ScratchDir dir;
  for (const std::string& n : names) testsupport::WriteFile(dir.path() + "/" + n, "#!/bin/sh\n", 0755);
  std::vector<std::string> ran = RunPartsRuns(dir.path());
  std::sort(ran.begin(), ran.end());
  std::vector<std::string> judged;
  for (const std::string& n : names) {
    if (audit::runPartsRuns(n)) judged.push_back(n);
  }
  std::sort(judged.begin(), judged.end());
  EXPECT_EQ(judged, ran);
  EXPECT_TRUE(audit::runPartsRuns("orvanthe-browser"));
}

}  // namespace
