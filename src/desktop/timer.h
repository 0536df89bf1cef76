// The daily refresh: systemd service and timer, or a cron.daily script.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "kit/changes.h"
#include "kit/state.h"

namespace desktop {

inline constexpr std::string_view kServiceUnit = "orvanthe-browser.service";
inline constexpr std::string_view kTimerUnit = "orvanthe-browser.timer";
inline constexpr std::string_view kServiceFile = "/etc/systemd/system/orvanthe-browser.service";
inline constexpr std::string_view kTimerFile = "/etc/systemd/system/orvanthe-browser.timer";
inline constexpr std::string_view kCronScript = "/etc/cron.daily/orvanthe-browser";

/// "https://<download host>/download/"
std::string DownloadPage();

std::string ServiceUnitText(std::string_view exe);
std::string TimerUnitText();
std::string CronScriptText(std::string_view exe);

/// When installTimer enables the timer.
enum class TimerEnable {
  /// setup: every run, also when nothing changed; a what-if that compares
  /// everything asks systemd as for WhenNeeded, so that its line says
  /// whether the run would change the timer.
  EveryTime,
  /// repair: only when a unit file was written or systemd says the timer
  /// is not enabled and active; otherwise it is an unchanged item.
  WhenNeeded,
};

/// Installs the daily refresh: the service and timer units, written where
/// they differ and the timer enabled, or without systemd the cron.daily
/// script (mode 0755: one with the content and another mode is written
/// again). Records what is in place in the state; the first failure stops
/// it and is returned.
[[nodiscard]] base::Status installTimer(kit::Changes& ch, kit::State& s, const std::string& exe,
                                        TimerEnable when = TimerEnable::EveryTime);
/// Disables the timer and removes the unit files and the cron script,
/// recorded or standard; forgets them in the state when all went. Gives the
/// first removal failure; a failed disable or reload is only logged.
[[nodiscard]] base::Status removeTimer(kit::Changes& ch, kit::State& s);

}  // namespace desktop
