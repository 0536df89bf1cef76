#include "linuxkit/timer.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "build_settings.h"
#include "linuxkit/files.h"

namespace linuxkit {
namespace {

constexpr std::string_view kUnitDir = "/etc/systemd/system";
constexpr std::string_view kCronDir = "/etc/cron.daily";

bool hasSystemd(const Env& env) { return env.Sys && env.Sys->HasSystemd(); }

// Whether an entry exists at the system path under Root (links not followed).
bool present(const Env& env, std::string_view systemPath) {
  struct stat st {};
  return ::lstat(env.p(systemPath).c_str(), &st) == 0;
}

// True when the file under Root holds exactly the text.
bool current(const Env& env, std::string_view systemPath, std::string_view text) {
  auto old = readFile(env.p(systemPath));
  return old && *old == text;
}

// Creates the directory under Root when needed and writes the file atomically.
base::Status writeInto(const Env& env, std::string_view dir, std::string_view systemPath, std::string_view text,
                       unsigned mode) {
  if (auto made = env.ensureDir(dir); !made) return base::Fail(made.error());
  return writeFileAtomic(env.p(systemPath), text, mode);
}

// Deletes a file (or an empty directory) under Root, logging the outcome.
base::Status removeLogged(const Env& env, const std::string& systemPath, logx::Logger& log) {
  const std::string path = env.p(systemPath);
  if (std::remove(path.c_str()) != 0) {
    const base::Error err{SysError("remove", path, errno)};
    log.Errorf("timer: cannot remove {}: {}", systemPath, err.message);
    return base::Fail(err);
  }
  log.Infof("timer: removed {}", systemPath);
  return base::Ok();
}

base::Status installUnits(const Env& env, State& s, const std::string& exe, bool whatIf, logx::Logger& log) {
  const std::pair<std::string_view, std::string> files[] = {{kServiceFile, ServiceUnitText(exe)},
                                                            {kTimerFile, TimerUnitText()}};
  for (const auto& [path, text] : files) {
    if (current(env, path, text)) {
      if (whatIf) env.Stdout(fmt::format("OK      {}   # unchanged\n", path));
      s.addUnit(std::string(path));
      continue;
    }
    if (whatIf) {
      env.Stdout(fmt::format("SET     {}\n", path));
      continue;
    }
    if (auto r = writeInto(env, kUnitDir, path, text, 0644); !r) return r;
    s.addUnit(std::string(path));
    log.Infof("timer: wrote {}", path);
  }
  if (whatIf) {
    env.Stdout(fmt::format("ENABLE  {}   # systemctl daemon-reload; systemctl enable --now\n", kTimerUnit));
    return base::Ok();
  }
  if (auto r = env.Sys->DaemonReload(); !r) return r;
  if (auto r = env.Sys->EnableTimer(std::string(kTimerUnit)); !r) return r;
  log.Infof("timer: enabled {} (daily at 03:30 plus 3 minutes after boot; runs: {} refresh)", kTimerUnit, exe);
  return base::Ok();
}

base::Status installCron(const Env& env, State& s, const std::string& exe, bool whatIf, logx::Logger& log) {
  const std::string text = CronScriptText(exe);
  if (current(env, kCronScript, text)) {
    if (whatIf) env.Stdout(fmt::format("OK      {}   # unchanged\n", kCronScript));
    s.Cron = std::string(kCronScript);
    return base::Ok();
  }
  if (whatIf) {
    env.Stdout(fmt::format("SET     {}   # no systemd on this machine: cron.daily\n", kCronScript));
    return base::Ok();
  }
  if (auto r = writeInto(env, kCronDir, kCronScript, text, 0755); !r) return r;
  s.Cron = std::string(kCronScript);
  log.Infof("timer: no systemd on this machine; wrote {}", kCronScript);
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

base::Status installTimer(const Env& env, State& s, const std::string& exe, bool whatIf, logx::Logger& log) {
  if (hasSystemd(env)) return installUnits(env, s, exe, whatIf, log);
  return installCron(env, s, exe, whatIf, log);
}

base::Status removeTimer(const Env& env, State& s, bool whatIf, logx::Logger& log) {
  std::vector<std::string> units = s.Units;
  addUnique(units, std::string(kServiceFile));
  addUnique(units, std::string(kTimerFile));
  const bool systemd = hasSystemd(env);
  base::Status first = base::Ok();
  auto remember = [&first](base::Status r) {
    if (!r && first) first = r;
  };

  bool anyUnit = false;
  for (const std::string& u : units) anyUnit = anyUnit || present(env, u);
  if (anyUnit) {
    if (whatIf) {
      env.Stdout(fmt::format("DISABLE {}   # systemctl disable --now\n", kTimerUnit));
    } else if (systemd) {
      if (auto r = env.Sys->DisableTimer(std::string(kTimerUnit)); !r)
        log.Warnf("timer: could not disable {}: {}", kTimerUnit, r.error().message);
    }
    for (const std::string& u : units) {
      if (!present(env, u)) continue;
      if (whatIf) {
        env.Stdout(fmt::format("REMOVE  {}\n", u));
      } else {
        remember(removeLogged(env, u, log));
      }
    }
    if (!whatIf && systemd) {
      if (auto r = env.Sys->DaemonReload(); !r) log.Warnf("timer: daemon-reload: {}", r.error().message);
    }
  }

  const std::string cron = s.Cron.empty() ? std::string(kCronScript) : s.Cron;
  if (!whatIf) {
    for (const std::string& u : units) removeTemporary(env.p(u));
    removeTemporary(env.p(cron));
  }
  if (present(env, cron)) {
    if (whatIf) {
      env.Stdout(fmt::format("REMOVE  {}\n", cron));
    } else {
      remember(removeLogged(env, cron, log));
    }
  }

  if (!whatIf && first) {
    s.Units.clear();
    s.Cron.clear();
  }
  return first;
}

}  // namespace linuxkit
