// The daily refresh: systemd service and timer, or a cron.daily script.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "linuxkit/env.h"
#include "linuxkit/state.h"
#include "logx/logger.h"

namespace linuxkit {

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

[[nodiscard]] base::Status installTimer(const Env& env, State& s, const std::string& exe, bool whatIf,
                                        logx::Logger& log);
[[nodiscard]] base::Status removeTimer(const Env& env, State& s, bool whatIf, logx::Logger& log);

}  // namespace linuxkit
