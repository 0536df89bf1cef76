#include "desktop/timer.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "kit/changes.h"
#include "kit/state.h"
#include "logx/logger.h"
#include "support/readers.h"
#include "support/testenv.h"

namespace fs = std::filesystem;

namespace {

using kit::State;
using Strings = std::vector<std::string>;
using testsupport::Mode;
using testsupport::MTime;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::TestEnv;
using testsupport::WriteFile;

constexpr const char* kExe = "/usr/bin/orvanthe-browser";
// A blank, an apostrophe, a dollar sign and a percent sign.
constexpr const char* kAwkwardExe = "/opt/O'Brien $Kit 100%/orvanthe-browser";
const std::string kService = "/etc/systemd/system/orvanthe-browser.service";
const std::string kTimer = "/etc/systemd/system/orvanthe-browser.timer";
const std::string kCron = "/etc/cron.daily/orvanthe-browser";

std::string documentation() { return std::string("Documentation=https://") + build::kDownloadHost + "/download/\n"; }

std::string serviceText(const std::string& execStart) {
  return "[Unit]\n"
         "Description=Orvanthe Browser - refresh the managed browser settings\n" +
         documentation() +
         "After=network-online.target\n"
         "Wants=network-online.target\n"
         "\n"
         "[Service]\n"
         "Type=oneshot\n"
         "ExecStart=" + execStart + "\n"
         "Nice=10\n"
         "IOSchedulingClass=idle\n"
         "TimeoutStartSec=15min\n"
         "PrivateTmp=true\n"
         "ProtectHome=true\n"
         "NoNewPrivileges=true\n"
         "ProtectKernelTunables=true\n"
         "ProtectKernelModules=true\n"
         "ProtectKernelLogs=true\n"
         "ProtectControlGroups=true\n"
         "ProtectClock=true\n"
         "RestrictRealtime=true\n"
         "RestrictSUIDSGID=true\n"
         "LockPersonality=true\n"
         "SystemCallArchitectures=native\n";
}

std::string cronText(const std::string& execLine) {
  return "#!/bin/sh\n"
         "# Orvanthe Browser - daily refresh of the managed browser settings.\n"
         "# Installed by \"orvanthe-browser setup\" because this machine does not run systemd; removed by "
         "\"orvanthe-browser uninstall\".\n" +
         execLine + "\n";
}

TEST(TimerTextTest, LiteralTexts) {
  EXPECT_EQ(desktop::DownloadPage(), std::string("https://") + build::kDownloadHost + "/download/");
  EXPECT_EQ(desktop::TimerUnitText(),
            "[Unit]\n"
            "Description=Orvanthe Browser - daily refresh of the managed browser settings\n" +
                documentation() +
                "\n"
                "[Timer]\n"
                "OnBootSec=3min\n"
                "OnCalendar=*-*-* 03:30:00\n"
                "RandomizedDelaySec=30min\n"
                "Persistent=true\n"
                "Unit=orvanthe-browser.service\n"
                "\n"
                "[Install]\n"
                "WantedBy=timers.target\n");
  struct Case {
    std::string name;
    std::string exe;
    std::string execStart;
    std::string cronExec;
  };
  const Case cases[] = {
      {"ordinary path", kExe, "/usr/bin/orvanthe-browser refresh",
       "exec /usr/bin/orvanthe-browser refresh >/dev/null 2>&1"},
      {"awkward path", kAwkwardExe, "\"/opt/O'Brien $Kit 100%%/orvanthe-browser\" refresh",
       "exec '/opt/O'\\''Brien $Kit 100%/orvanthe-browser' refresh >/dev/null 2>&1"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(desktop::ServiceUnitText(tc.exe), serviceText(tc.execStart));
    EXPECT_EQ(desktop::CronScriptText(tc.exe), cronText(tc.cronExec));
  }
}

// Copies a directory tree, links as links (masked units point to /dev/null).
void copyTree(const std::string& from, const std::string& to) {
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

TEST(TimerTextTest, SystemdAcceptsTheUnits) {
  if (!testsupport::HaveProgram("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  if (!PathExists("/lib/systemd/system/timers.target")) GTEST_SKIP() << "no /lib/systemd/system to copy";
  // systemd itself refuses program paths with quotes, backslashes or control
  // characters, however they are quoted; every other character must survive.
  const std::string exes[] = {kExe, "/opt/My Kit $HOME 100%n ~a&b;c/orvanthe-browser"};
  for (const std::string& exe : exes) {
    SCOPED_TRACE(exe);
    testsupport::ScratchDir root;
    copyTree("/lib/systemd/system", root.path() + "/lib/systemd/system");
    WriteFile(root.path() + kService, desktop::ServiceUnitText(exe));
    WriteFile(root.path() + kTimer, desktop::TimerUnitText());
    // verify checks that the program exists at exactly the path it reads.
    WriteFile(root.path() + exe, "#!/bin/sh\n", 0755);
    const testsupport::Output o = testsupport::Capture(
        {"systemd-analyze", "verify", "--man=no", "--root=" + root.path(), kService.substr(20), kTimer.substr(20)});
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(o.err, "");
  }
  const std::string timer = desktop::TimerUnitText();
  const std::size_t at = timer.find("OnCalendar=") + 11;
  const testsupport::Output cal =
      testsupport::Capture({"systemd-analyze", "calendar", timer.substr(at, timer.find('\n', at) - at)});
  EXPECT_EQ(cal.status, 0) << cal.out << cal.err;
  EXPECT_NE(cal.out.find("Normalized form: *-*-* 03:30:00"), std::string::npos) << cal.out;
}

TEST(TimerTextTest, ShellAcceptsAndRunsTheCronScript) {
  const bool shellcheck = testsupport::HaveProgram("shellcheck");
  if (!shellcheck) std::cerr << "shellcheck is not installed; checking with sh only\n";
  testsupport::ScratchDir dir;
  const std::string names[] = {"orvanthe-browser", "O'Brien 100%/orvanthe-browser", "O'Brien $Kit 100%/orvanthe-browser",
                               "a \"b\" `c` \\d ~e&f|g;h<i>j*k?l#m(n)o\tp\nq'/orvanthe-browser",
                               "kit{1,2}/orvanthe-browser"};
  // bash, which is /bin/sh on some systems, expands more than sh does.
  Strings shells = {"sh"};
  if (testsupport::HaveProgram("bash")) shells.push_back("bash");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // A stand-in for the kit that records its arguments beside itself.
    const std::string exe = dir.path() + "/" + name;
    WriteFile(exe, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n", 0755);
    const std::string script = dir.path() + "/cron-script";
    WriteFile(script, desktop::CronScriptText(exe), 0755);
    testsupport::Output o = testsupport::Capture({"sh", "-n", script});
    EXPECT_EQ(o.status, 0) << o.err;
    if (shellcheck) {
      // SC2016 notes that "$" and "`" inside single quotes are not expanded:
      // exactly what the quoting is for.
      Strings args{"shellcheck", "-s", "sh", script};
      if (name.find_first_of("$`") != std::string::npos) args.insert(args.begin() + 3, {"-e", "SC2016"});
      o = testsupport::Capture(args);
      EXPECT_EQ(o.status, 0) << o.out << o.err;
    }
    for (const std::string& shell : shells) {
      SCOPED_TRACE(shell);
      fs::remove(fs::path(exe).parent_path() / "args");
      o = testsupport::Capture({shell, script});
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_EQ(ReadFile((fs::path(exe).parent_path() / "args").string()), "refresh\n");
    }
  }
}

// A fresh environment with the scratch root and a logger on it.
struct TimerEnv {
  TestEnv t;
  logx::Logger log = t.env.logger();
  State s;

  TimerEnv() { EXPECT_TRUE(t.env.ensureStateDir()); }

  base::Status install(const std::string& exe = kExe, bool whatIf = false) {
    kit::Changes ch(t.env, whatIf, log);
    return desktop::installTimer(ch, s, exe);
  }
  base::Status remove(bool whatIf = false) {
    kit::Changes ch(t.env, whatIf, log);
    return desktop::removeTimer(ch, s);
  }
};

TEST(InstallTimerTest, WithSystemdWritesBothUnitsAndEnablesTheTimer) {
  TimerEnv e;
  for (int run = 0; run < 3; ++run) e.t.sys->expect("DaemonReload").expect("EnableTimer orvanthe-browser.timer");
  ASSERT_TRUE(e.install());
  EXPECT_EQ(ReadFile(e.t.at(kService)), desktop::ServiceUnitText(kExe));
  EXPECT_EQ(ReadFile(e.t.at(kTimer)), desktop::TimerUnitText());
  EXPECT_EQ(Mode(e.t.at(kService)), 0644);
  EXPECT_EQ(Mode(e.t.at(kTimer)), 0644);
  EXPECT_EQ(e.s.Units, (Strings{kService, kTimer}));
  EXPECT_EQ(e.s.Cron, "");
  EXPECT_EQ(e.t.sys->calls, (Strings{"DaemonReload", "EnableTimer orvanthe-browser.timer"}));
  EXPECT_EQ(e.t.out,
            "timer: wrote /etc/systemd/system/orvanthe-browser.service\n"
            "timer: wrote /etc/systemd/system/orvanthe-browser.timer\n"
            "timer: enabled orvanthe-browser.timer (daily at 03:30 plus 3 minutes after boot; runs: "
            "/usr/bin/orvanthe-browser refresh)\n");
  EXPECT_FALSE(PathExists(e.t.at(kCron)));

  // The second run writes nothing and still reloads and enables.
  const long long before = MTime(e.t.at(kService));
  e.t.clearOutput();
  e.t.sys->calls.clear();
  ASSERT_TRUE(e.install());
  EXPECT_EQ(MTime(e.t.at(kService)), before);
  EXPECT_EQ(e.s.Units, (Strings{kService, kTimer}));
  EXPECT_EQ(e.t.sys->calls, (Strings{"DaemonReload", "EnableTimer orvanthe-browser.timer"}));
  EXPECT_EQ(e.t.out,
            "timer: enabled orvanthe-browser.timer (daily at 03:30 plus 3 minutes after boot; runs: "
            "/usr/bin/orvanthe-browser refresh)\n");

  // A moved kit rewrites the service only; the log names the path unquoted.
  e.t.clearOutput();
  ASSERT_TRUE(e.install("/opt/My Kit/orvanthe-browser"));
  EXPECT_EQ(ReadFile(e.t.at(kService)), desktop::ServiceUnitText("/opt/My Kit/orvanthe-browser"));
  EXPECT_EQ(e.t.out,
            "timer: wrote /etc/systemd/system/orvanthe-browser.service\n"
            "timer: enabled orvanthe-browser.timer (daily at 03:30 plus 3 minutes after boot; runs: "
            "/opt/My Kit/orvanthe-browser refresh)\n");
}

TEST(InstallTimerTest, WithoutSystemdWritesTheCronScript) {
  struct Case {
    std::string name;
    bool noSys;  ///< Sys not set at all, rather than a System without systemd
  };
  for (const Case& tc : {Case{"systemd absent", false}, Case{"no System", true}}) {
    SCOPED_TRACE(tc.name);
    TimerEnv e;
    e.t.sys->systemd = false;
    if (tc.noSys) e.t.env.Sys = nullptr;
    e.s.Units = {"/etc/systemd/system/old.service"};
    ASSERT_TRUE(e.install());
    EXPECT_EQ(ReadFile(e.t.at(kCron)), desktop::CronScriptText(kExe));
    EXPECT_EQ(Mode(e.t.at(kCron)), 0755);
    EXPECT_EQ(e.s.Cron, kCron);
    EXPECT_EQ(e.s.Units, Strings{"/etc/systemd/system/old.service"});
    EXPECT_FALSE(PathExists(e.t.at("/etc/systemd")));
    EXPECT_EQ(e.t.out, "timer: no systemd on this machine; wrote /etc/cron.daily/orvanthe-browser\n");

    const long long before = MTime(e.t.at(kCron));
    e.t.clearOutput();
    e.s.Cron.clear();
    ASSERT_TRUE(e.install());
    EXPECT_EQ(MTime(e.t.at(kCron)), before);
    EXPECT_EQ(e.s.Cron, kCron);
    EXPECT_EQ(e.t.out, "");
    EXPECT_EQ(e.t.sys->calls, Strings{});
  }
}

TEST(InstallTimerTest, WhatIfReportsAndChangesNothing) {
  struct Case {
    std::string name;
    bool systemd;
    bool installedBefore;
    std::string want;
    Strings wantUnits;
    std::string wantCron;
  };
  const Case cases[] = {
      {"systemd, nothing there", true, false,
       "SET     /etc/systemd/system/orvanthe-browser.service\n"
       "SET     /etc/systemd/system/orvanthe-browser.timer\n"
       "ENABLE  orvanthe-browser.timer   # systemctl daemon-reload; systemctl enable --now\n",
       {}, ""},
      {"systemd, both current", true, true,
       "OK      /etc/systemd/system/orvanthe-browser.service   # unchanged\n"
       "OK      /etc/systemd/system/orvanthe-browser.timer   # unchanged\n"
       "ENABLE  orvanthe-browser.timer   # systemctl daemon-reload; systemctl enable --now\n",
       {kService, kTimer}, ""},
      {"cron, nothing there", false, false,
       "SET     /etc/cron.daily/orvanthe-browser   # no systemd on this machine: cron.daily\n", {}, ""},
      {"cron, current", false, true, "OK      /etc/cron.daily/orvanthe-browser   # unchanged\n", {}, kCron},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TimerEnv e;
    e.t.sys->systemd = tc.systemd;
    if (tc.installedBefore) {
      WriteFile(e.t.at(kService), desktop::ServiceUnitText(kExe));
      WriteFile(e.t.at(kTimer), desktop::TimerUnitText());
      WriteFile(e.t.at(kCron), desktop::CronScriptText(kExe), 0755);
    }
    const auto tree = testsupport::Tree(e.t.root.path());
    ASSERT_TRUE(e.install(kExe, true));
    EXPECT_EQ(e.t.out, tc.want);
    EXPECT_EQ(e.t.sys->calls, Strings{});
    EXPECT_EQ(e.s.Units, tc.wantUnits);
    EXPECT_EQ(e.s.Cron, tc.wantCron);
    EXPECT_EQ(testsupport::Tree(e.t.root.path()), tree);
  }
}

TEST(InstallTimerTest, FailuresStopAtOnce) {
  struct Case {
    std::string name;
    bool systemd;
    std::function<void(TimerEnv&)> arrange;
    std::string wantError;  ///< a part of the message
    Strings wantUnits;
    Strings wantCalls;
    bool wantTimerFile;
  };
  const Case cases[] = {
      {"enable fails", true,
       [](TimerEnv& e) {
         e.t.sys->expect("DaemonReload").expect("EnableTimer orvanthe-browser.timer",
                                                base::Fail("systemctl enable: boom"));
       },
       "systemctl enable: boom", {kService, kTimer}, {"DaemonReload", "EnableTimer orvanthe-browser.timer"},
       true},
      {"reload fails", true, [](TimerEnv& e) { e.t.sys->expect("DaemonReload", base::Fail("reload refused")); },
       "reload refused", {kService, kTimer}, {"DaemonReload"}, true},
      {"a directory where the service file goes", true,
       [](TimerEnv& e) { fs::create_directories(e.t.at(kService) + "/inside"); }, "orvanthe-browser.service",
       {}, {}, false},
      {"a directory where the timer file goes", true,
       [](TimerEnv& e) { fs::create_directories(e.t.at(kTimer) + "/inside"); }, "orvanthe-browser.timer",
       {kService}, {}, true},
      {"a file where the unit directory goes", true,
       [](TimerEnv& e) { WriteFile(e.t.at("/etc/systemd/system"), "x"); }, "Not a directory", {}, {}, false},
      {"a file where the cron directory goes", false,
       [](TimerEnv& e) { WriteFile(e.t.at("/etc/cron.daily"), "x"); }, "Not a directory", {}, {}, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TimerEnv e;
    e.t.sys->systemd = tc.systemd;
    tc.arrange(e);
    auto r = e.install();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(tc.wantError), std::string::npos) << r.error().message;
    EXPECT_EQ(e.s.Units, tc.wantUnits);
    EXPECT_EQ(e.s.Cron, "");
    EXPECT_EQ(e.t.sys->calls, tc.wantCalls);
    if (!tc.wantTimerFile) {
      EXPECT_FALSE(fs::is_regular_file(e.t.at(kTimer)));
    }
    EXPECT_EQ(e.t.out.find("timer: enabled"), std::string::npos);
    EXPECT_EQ(e.t.err, "");
  }
}

TEST(RemoveTimerTest, RemovesWhatIsThere) {
  struct Case {
    std::string name;
    bool systemd;
    Strings files;  ///< present before
    Strings units;  ///< Units of the state
    std::string cron;
    std::map<std::string, std::string> failures;  ///< operation -> the error systemd answers
    std::string wantOut;
    Strings wantCalls;
  };
  const Case cases[] = {
      {"installed units", true, {kService, kTimer}, {kService, kTimer}, "", {},
       "timer: removed /etc/systemd/system/orvanthe-browser.service\n"
       "timer: removed /etc/systemd/system/orvanthe-browser.timer\n",
       {"DisableTimer orvanthe-browser.timer", "DaemonReload"}},
      {"empty state still finds the standard files", true, {kService, kTimer, kCron}, {}, "", {},
       "timer: removed /etc/systemd/system/orvanthe-browser.service\n"
       "timer: removed /etc/systemd/system/orvanthe-browser.timer\n"
       "timer: removed /etc/cron.daily/orvanthe-browser\n",
       {"DisableTimer orvanthe-browser.timer", "DaemonReload"}},
      {"only the cron script", true, {kCron}, {}, kCron, {}, "timer: removed /etc/cron.daily/orvanthe-browser\n",
       {}},
      {"another recorded unit", true, {"/etc/systemd/system/old.timer", kTimer},
       {"/etc/systemd/system/old.timer"}, "", {},
       "timer: removed /etc/systemd/system/old.timer\n"
       "timer: removed /etc/systemd/system/orvanthe-browser.timer\n",
       {"DisableTimer orvanthe-browser.timer", "DaemonReload"}},
      {"units without systemd", false, {kService, kTimer}, {kService, kTimer}, "", {},
       "timer: removed /etc/systemd/system/orvanthe-browser.service\n"
       "timer: removed /etc/systemd/system/orvanthe-browser.timer\n",
       {}},
      {"disable and reload fail: warnings only", true, {kService}, {kService, kTimer}, "",
       {{"DisableTimer", "disable refused"}, {"DaemonReload", "reload refused"}},
       "timer: could not disable orvanthe-browser.timer: disable refused\n"
       "timer: removed /etc/systemd/system/orvanthe-browser.service\n"
       "timer: daemon-reload: reload refused\n",
       {"DisableTimer orvanthe-browser.timer", "DaemonReload"}},
      {"nothing there", true, {}, {kService, kTimer}, kCron, {}, "", {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TimerEnv e;
    e.t.sys->systemd = tc.systemd;
    // The calls the case expects, answered with its failures.
    for (const std::string& call : tc.wantCalls) {
      const auto failure = tc.failures.find(call.substr(0, call.find(' ')));
      e.t.sys->expect(call, failure == tc.failures.end() ? base::Ok() : base::Status(base::Fail(failure->second)));
    }
    for (const std::string& f : tc.files) WriteFile(e.t.at(f), "x");
    e.s.Units = tc.units;
    e.s.Cron = tc.cron;
    ASSERT_TRUE(e.remove());
    EXPECT_EQ(e.t.out, tc.wantOut);
    EXPECT_EQ(e.t.sys->calls, tc.wantCalls);
    for (const std::string& f : tc.files) EXPECT_FALSE(PathExists(e.t.at(f))) << f;
    EXPECT_EQ(e.s.Units, Strings{});
    EXPECT_EQ(e.s.Cron, "");
    EXPECT_EQ(e.t.err, "");
    if (tc.failures.empty() && !tc.wantOut.empty()) {
      EXPECT_EQ(ReadFile(e.t.env.path("log.txt")).find("WARN"), std::string::npos);
    }
  }
}

TEST(RemoveTimerTest, AFailedDeletionKeepsTheRecordAndGoesOn) {
  TimerEnv e;
  e.t.sys->expect("DisableTimer orvanthe-browser.timer").expect("DaemonReload");
  fs::create_directories(e.t.at(kService) + "/busy");
  WriteFile(e.t.at(kTimer), "x");
  WriteFile(e.t.at(kCron), "x");
  e.s.Units = {kService, kTimer};
  e.s.Cron = kCron;
  auto r = e.remove();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("orvanthe-browser.service"), std::string::npos) << r.error().message;
  EXPECT_EQ(e.t.out, "timer: cannot remove /etc/systemd/system/orvanthe-browser.service: " + r.error().message +
                         "\n"
                         "timer: removed /etc/systemd/system/orvanthe-browser.timer\n"
                         "timer: removed /etc/cron.daily/orvanthe-browser\n");
  EXPECT_FALSE(PathExists(e.t.at(kTimer)));
  EXPECT_FALSE(PathExists(e.t.at(kCron)));
  EXPECT_EQ(e.s.Units, (Strings{kService, kTimer}));
  EXPECT_EQ(e.s.Cron, kCron);
  EXPECT_EQ(e.t.sys->calls, (Strings{"DisableTimer orvanthe-browser.timer", "DaemonReload"}));
  EXPECT_NE(ReadFile(e.t.env.path("log.txt")).find("[ERROR] timer: cannot remove"), std::string::npos);
}

TEST(RemoveTimerTest, WhatIfReportsAndChangesNothing) {
  TimerEnv e;
  e.t.sys->systemd = false;  // the DISABLE line does not depend on systemd
  for (const std::string& f : {kService, kTimer, kCron}) WriteFile(e.t.at(f), "x");
  e.s.Units = {kService, kTimer};
  const State before = e.s;
  ASSERT_TRUE(e.remove(true));
  EXPECT_EQ(e.t.out,
            "DISABLE orvanthe-browser.timer   # systemctl disable --now\n"
            "REMOVE  /etc/systemd/system/orvanthe-browser.service\n"
            "REMOVE  /etc/systemd/system/orvanthe-browser.timer\n"
            "REMOVE  /etc/cron.daily/orvanthe-browser\n");
  for (const std::string& f : {kService, kTimer, kCron}) EXPECT_TRUE(PathExists(e.t.at(f))) << f;
  EXPECT_EQ(e.s, before);
  EXPECT_EQ(e.t.sys->calls, Strings{});
}

}  // namespace
