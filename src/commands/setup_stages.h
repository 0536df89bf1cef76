// The stages that setup and repair share: the program path the daily
// refresh will run, the configuration fetched for a code, the launcher
// browser, the client's names in the state, and the writing of the policy
// files, launchers, daily refresh and state. Each stage says on Stderr and
// in the log what stops it or goes wrong; the commands choose the exit code.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "commands/commands.h"
#include "config/config.h"
#include "desktop/timer.h"
#include "kit/changes.h"
#include "kit/env.h"
#include "kit/state.h"
#include "logx/logger.h"
#include "policy/browsers.h"

namespace commands {

/// The kit's own path, which the daily refresh will run as root; refused
/// (with the reason on Stderr: "refusing to <action>: ...") when others
/// could change it or the refresh could not start it.
[[nodiscard]] Step<std::string> ownProgramPath(const kit::Env& env, std::string_view action);

/// Fetches the configuration of a canonical code. Every outcome but a valid
/// configuration is said on Stderr and logged with the area ("setup: ...")
/// and stops with its exit code: UnknownCode, ServerUnusable or Rejected.
[[nodiscard]] Step<config::Config> fetchStage(const kit::Env& env, const std::string& setupCode, logx::Logger& log,
                                              std::string_view area);

/// The launcher browser and whether it is installed.
struct LauncherChoice {
  policy::Browser browser;
  bool installed = false;
};
/// The launcher browser: the one asked for, else the one the state names,
/// else the first installed, else the first of the table.
LauncherChoice chooseBrowser(const kit::Env& env, const std::optional<policy::Browser>& asked, const kit::State& s);

/// Records in the state the client of the configuration as the launchers
/// and the daily refresh will show it: the kit's version, the launcher
/// browser, the client's names, and the program the launchers and the
/// refresh run.
void recordClient(const kit::Env& env, const config::Config& c, const policy::Browser& chosen, const std::string& exe, kit::State& s);

/// How the write stage goes.
struct WriteRules {
  std::string_view area;  ///< starts the log lines: "setup", "repair"
  desktop::TimerEnable timer = desktop::TimerEnable::EveryTime;
  /// False: the launchers are left as they are (an offline repair whose
  /// state does not know the client's name).
  bool launchers = true;
  /// --take-over: another tool's file where the kit shares a name (Firefox's
  /// policies.json, Chrome's enrolment file) is kept and replaced.
  bool takeOver = false;
};

/// What went wrong in the write stage; each part goes on without the others.
struct Written {
  int policiesChanged = 0;
  std::optional<base::Error> policies;
  std::optional<base::Error> launchers;
  std::optional<base::Error> timer;

  /// Failure when the policy files or the launchers failed, else
  /// RefreshNotScheduled when only the daily refresh did, else Ok.
  Exit exit() const;
};

/// The policy files (removed instead while the client is switched off, as
/// the daily refresh does), the launchers for the state's launcher name and
/// the daily refresh, all running exe.
Written writeStage(kit::Changes& ch, const config::Config& c, kit::State& s, const std::string& exe, const policy::Browser& chosen,
                   const WriteRules& rules);
/// writeStage without a configuration: the policy files are left as they
/// are (those of a client switched off are removed all the same).
Written writeStageWithout(kit::Changes& ch, kit::State& s, const std::string& exe, const policy::Browser& chosen,
                          const WriteRules& rules);

/// Puts back the launchers and the daily refresh as setup or repair last
/// wrote them, from what the state records (the launcher name, the program,
/// the kit version and the browser), and enables the timer where systemd
/// shows it is not, as repair does; never renames or moves them. Each file
/// written again, and the timer enabled, is logged with what was wrong.
/// Nothing when the state records no launcher browser or no program (apply's
/// record, or one of an earlier release, which repair completes), or when
/// the recorded program could be changed by others (said in a warning).
std::optional<Written> restoreKitFiles(kit::Changes& ch, kit::State& s, std::string_view area);

/// Saves the state (stateFile) through Changes. False on a failure, which
/// it has said (logged with the area).
bool saveStage(kit::Changes& ch, const kit::FileChange& state, std::string_view area);

}  // namespace commands
