#include "desktop/timer.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "build_settings.h"
#include "desktop/desktop_entry.h"
#include "kit/changes.h"
#include "kit/env.h"
#include "kit/state.h"

namespace desktop {
using kit::addUnique;
using kit::Changes;
using kit::Env;
using kit::FileOutcome;
using kit::inPlace;
using kit::State;
using kit::UnitStatus;

namespace {

// Whether an entry exists at the system path under Root (links not followed).
bool present(const Env& env, std::string_view systemPath) {
  return base::fs::lexists(env.underRoot(systemPath));
}

// Why a timer whose unit files stand as written is enabled, in words;
// empty when systemd shows it enabled and active and nothing asks for it.
std::string whyEnable(const UnitStatus& unit) {
  if (!unit.enabled) return "it was not enabled";
  if (!unit.active) return "it was enabled but not started";
  return {};
}

base::Status installUnits(Changes& ch, State& s, const std::string& exe, TimerEnable when) {
  const std::pair<std::string, std::string> files[] = {{std::string(kServiceFile), ServiceUnitText(exe)},
                                                       {std::string(kTimerFile), TimerUnitText()}};
  bool unitsChanged = false;
  for (const auto& [path, text] : files) {
    const auto done = ch.setFile({.path = path, .content = text, .report = {.wrote = "timer: wrote " + path}});
    if (!done) return base::Fail(done.error());
    if (inPlace(*done)) s.addUnit(path);
    unitsChanged = unitsChanged || *done != FileOutcome::Unchanged;
  }
  // A what-if that compares everything asks systemd as repair does, so
  // that its ENABLE line names a change.
  const bool onlyWhenNeeded = when == TimerEnable::WhenNeeded || ch.comparesAll();
  std::string why;
  if (onlyWhenNeeded && !unitsChanged) {
    // Units that systemd has loaded as they are, and a timer that waits for
    // its next run: nothing to reload or enable.
    why = whyEnable(ch.env().Sys->UnitState(std::string(kTimerUnit)));
    if (why.empty()) {
      ch.timerInPlace(kTimerUnit);
      return base::Ok();
    }
  }
  std::string enabled = fmt::format("timer: enabled {} (daily at 03:30 plus 3 minutes after boot; runs: {} refresh)",
                                    kTimerUnit, exe);
  if (ch.saysWhyWritten() && !why.empty()) enabled += "; " + why;
  return ch.enableTimer(kTimerUnit, enabled, onlyWhenNeeded);
}

base::Status installCron(Changes& ch, State& s, const std::string& exe) {
  const std::string path(kCronScript);
  const auto done = ch.setFile({
      .path = path,
      .content = CronScriptText(exe),
      .mode = 0755,
      .keepMode = true,
      .report = {.comment = "no systemd on this machine: cron.daily",
                 .wrote = "timer: no systemd on this machine; wrote " + path},
  });
  if (!done) return base::Fail(done.error());
  if (inPlace(*done)) s.Cron = path;
  return base::Ok();
}

}  // namespace

std::string DownloadPage() { return fmt::format("https://{}/download/", build::kDownloadHost); }

std::string ServiceUnitText(std::string_view exe) {
  return "[Unit]\n"
         "Description=Orvanthe Browser - refresh the managed browser settings\n"
         "Documentation=" + DownloadPage() + "\n"
         "After=network-online.target\n"
         "Wants=network-online.target\n"
         "\n"
         "[Service]\n"
         "Type=oneshot\n"
         "ExecStart=" + unitQuote(exe) + " refresh\n"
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

std::string TimerUnitText() {
  return "[Unit]\n"
         "Description=Orvanthe Browser - daily refresh of the managed browser settings\n"
         "Documentation=" + DownloadPage() + "\n"
         "\n"
         "[Timer]\n"
         "OnBootSec=3min\n"
         "OnCalendar=*-*-* 03:30:00\n"
         "RandomizedDelaySec=30min\n"
         "Persistent=true\n"
         "Unit=orvanthe-browser.service\n"
         "\n"
         "[Install]\n"
         "WantedBy=timers.target\n";
}

std::string CronScriptText(std::string_view exe) {
  return "#!/bin/sh\n"
         "# Orvanthe Browser - daily refresh of the managed browser settings.\n"
         "# Installed by \"orvanthe-browser setup\" because this machine does not run systemd; removed by "
         "\"orvanthe-browser uninstall\".\n"
         "exec " + shellQuote(exe) + " refresh >/dev/null 2>&1\n";
}

base::Status installTimer(Changes& ch, State& s, const std::string& exe, TimerEnable when) {
  if (ch.hasSystemd()) return installUnits(ch, s, exe, when);
  return installCron(ch, s, exe);
}

base::Status removeTimer(Changes& ch, State& s) {
  std::vector<std::string> units = s.Units;
  addUnique(units, std::string(kServiceFile));
  addUnique(units, std::string(kTimerFile));
  const std::size_t mark = ch.mark();

  const bool anyUnit =
      std::any_of(units.begin(), units.end(), [&](const std::string& u) { return present(ch.env(), u); });
  if (anyUnit) {
    if (auto r = ch.disableTimer(kTimerUnit); !r)
      ch.log().Warnf("timer: could not disable {}: {}", kTimerUnit, r.error().message);
  }
  for (const std::string& u : units) (void)ch.removeFile({.path = u, .area = "timer"});
  if (anyUnit) {
    if (auto r = ch.reloadUnits(); !r) ch.log().Warnf("timer: daemon-reload: {}", r.error().message);
  }
  (void)ch.removeFile({.path = s.Cron.empty() ? std::string(kCronScript) : s.Cron, .area = "timer"});

  if (ch.doneSince(mark)) {
    s.Units.clear();
    s.Cron.clear();
  }
  return ch.firstErrorSince(mark);
}

}  // namespace desktop
