// The "Work" and "Private+" launchers in the applications menu.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "linuxkit/browsers.h"
#include "linuxkit/env.h"
#include "linuxkit/state.h"
#include "logx/logger.h"

namespace linuxkit {

// Both paths below repeat this directory, and it is the one writeLaunchers creates, so change all
// three together.
inline constexpr std::string_view kApplicationsDir = "/usr/share/applications";
inline constexpr std::string_view kWorkLauncher = "/usr/share/applications/orvanthe-browser-work.desktop";
inline constexpr std::string_view kPrivateLauncher =
    "/usr/share/applications/orvanthe-browser-private.desktop";

// Stops at the first failure; launchers handled before it stay recorded in the state.
[[nodiscard]] base::Status writeLaunchers(const Env& env, State& s, const std::string& exe, bool whatIf,
                                          logx::Logger& log, const Browser& b);
// Succeeds when there is nothing to remove, and in what-if.
[[nodiscard]] base::Status removeLaunchers(const Env& env, State& s, bool whatIf, logx::Logger& log);

}  // namespace linuxkit
