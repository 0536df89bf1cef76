#include "commands/setup_stages.h"

#include <algorithm>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "desktop/launchers.h"
#include "desktop/program_path.h"
#include "desktop/timer.h"
#include "kit/changes.h"
#include "kit/client_config.h"
#include "kit/env.h"
#include "kit/state.h"
#include "placement/policy_files.h"
#include "policy/browsers.h"
#include "reach/browsers.h"

namespace commands {
using desktop::checkProgramPath;
using desktop::TimerEnable;
using desktop::installTimer;
using desktop::recordedLauncherName;
using desktop::writeLaunchers;
using kit::Changes;
using kit::Env;
using kit::fetchConfig;
using kit::FetchedConfig;
using kit::FetchOutcome;
using kit::FileChange;
using kit::runDeadline;
using kit::State;
using placement::applyPolicies;
using placement::ApplyResult;
using placement::removePolicies;
using policy::Browser;
using policy::Browsers;
using policy::ByKey;
using reach::installedBrowsers;

Step<std::string> ownProgramPath(const Env& env, std::string_view action) {
  base::Result<std::string> exe = env.ExePath ? env.ExePath() : base::Fail("no way to find it");
  if (!exe || exe->empty()) {
    env.Stderr(fmt::format("cannot find the program's own path: {}\n",
                           exe ? std::string("empty path") : exe.error().message));
    return std::unexpected(Exit::Failure);
  }
  if (auto r = checkProgramPath(*exe, env.Lstat); !r) {
    env.Stderr(fmt::format("refusing to {}: the daily refresh would run {} as root, but {}\n", action,
                           base::Quote(*exe), r.error().message));
    return std::unexpected(Exit::Failure);
  }
  return std::move(*exe);
}

Step<config::Config> fetchStage(const Env& env, const std::string& setupCode, logx::Logger& log,
                                std::string_view area) {
  FetchedConfig fetched = fetchConfig(env, runDeadline(env), setupCode);
  switch (fetched.outcome) {
    case FetchOutcome::NotFound:
      log.Warnf("{}: the server does not know this setup code", area);
      env.Stderr(
          "The server does not know this setup code. Check it in your client portal (Browser tab) and try "
          "again.\n");
      return std::unexpected(Exit::UnknownCode);
    case FetchOutcome::Unreachable:
    case FetchOutcome::OtherStatus:
      log.Warnf("{}: {}", area, fetched.message);
      env.Stderr(fmt::format(
          "The configuration server could not be used ({}). Check the internet connection and try again.\n",
          fetched.message));
      return std::unexpected(Exit::ServerUnusable);
    case FetchOutcome::Rejected:
      log.Errorf("{}: the configuration was rejected: {}", area, fetched.message);
      env.Stderr(fmt::format("The settings received were not accepted ({}). Please contact your administrator.\n",
                             fetched.message));
      return std::unexpected(Exit::Rejected);
    case FetchOutcome::Valid:
      break;
  }
  if (!fetched.config) {  // a valid outcome always carries its configuration
    env.Stderr("The configuration server could not be used (no configuration). Check the internet "
               "connection and try again.\n");
    return std::unexpected(Exit::ServerUnusable);
  }
  return std::move(*fetched.config);
}

LauncherChoice chooseBrowser(const Env& env, const std::optional<Browser>& asked, const State& s) {
  const std::vector<Browser> installed = installedBrowsers(env);
  Browser chosen = Browsers().front();
  if (asked) {
    chosen = *asked;
  } else if (auto before = ByKey(s.Browser)) {
    chosen = *before;
  } else if (!installed.empty()) {
    chosen = installed.front();
  }
  const bool isInstalled = std::any_of(installed.begin(), installed.end(),
                                       [&](const Browser& b) { return b.Key == chosen.Key; });
  return {chosen, isInstalled};
}

void recordClient(const Env& env, const config::Config& c, const Browser& chosen, const std::string& exe, State& s) {
  s.Version = env.Version;
  s.Browser = chosen.Key;
  s.ClientName = c.ClientName;
  s.ShortcutName = config::ShortcutName(c.ClientName);
  s.Program = exe;
  s.LauncherName = s.ShortcutName;
}

Exit Written::exit() const {
  if (launchers || policies) return Exit::Failure;
  if (timer) return Exit::RefreshNotScheduled;
  return Exit::Ok;
}

namespace {

// The launchers and the daily refresh of the write stage.
void writeKitFiles(Changes& ch, State& s, const std::string& exe, const Browser& chosen, const WriteRules& rules,
                   Written& o) {
  if (rules.launchers) {
    if (auto r = writeLaunchers(ch, s, {recordedLauncherName(s), exe, s.Version, chosen}); !r) {
      o.launchers = r.error();
      ch.log().Errorf("{}: launchers: {}", rules.area, r.error().message);
      ch.env().Stderr(fmt::format("cannot write the launchers: {}\n", r.error().message));
    }
  }
  if (auto r = installTimer(ch, s, exe, rules.timer); !r) {
    o.timer = r.error();
    ch.log().Errorf("{}: the daily refresh could not be enabled: {}", rules.area, r.error().message);
    ch.env().Stderr(fmt::format("the daily refresh could not be enabled: {}\n", r.error().message));
  }
}

// A switched-off client has no policy files; those that came back go.
void removeSwitchedOff(Changes& ch, State& s, Written& o) {
  if (auto r = removePolicies(ch, s, "client switched off"); !r) o.policies = r.error();
}

}  // namespace

Written writeStage(Changes& ch, const config::Config& c, State& s, const std::string& exe, const Browser& chosen,
                   const WriteRules& rules) {
  Written o;
  if (s.Lifecycle.Off) {
    removeSwitchedOff(ch, s, o);
  } else {
    const ApplyResult applied = applyPolicies(ch, c, s, rules.takeOver);
    o.policiesChanged = applied.changed;
    o.policies = applied.error;
  }
  writeKitFiles(ch, s, exe, chosen, rules, o);
  return o;
}

Written writeStageWithout(Changes& ch, State& s, const std::string& exe, const Browser& chosen,
                          const WriteRules& rules) {
  Written o;
  if (s.Lifecycle.Off) removeSwitchedOff(ch, s, o);
  writeKitFiles(ch, s, exe, chosen, rules, o);
  return o;
}

std::optional<Written> restoreKitFiles(Changes& ch, State& s, std::string_view area) {
  const Browser* browser = ByKey(s.Browser);
  if (!browser || s.Program.empty() || recordedLauncherName(s).empty()) return std::nullopt;
  if (auto r = checkProgramPath(s.Program, ch.env().Lstat); !r) {
    ch.log().Warnf("{}: the launchers and the daily refresh are left as they are: the daily refresh runs {} as "
                   "root, but {}",
                   area, base::Quote(s.Program), r.error().message);
    return std::nullopt;
  }
  Written o;
  ch.sayWhyWritten(true);
  writeKitFiles(ch, s, s.Program, *browser, {.area = area, .timer = TimerEnable::WhenNeeded}, o);
  ch.sayWhyWritten(false);
  return o;
}

bool saveStage(Changes& ch, const FileChange& state, std::string_view area) {
  auto r = ch.setFile(state);
  if (r) return true;
  ch.log().Errorf("{}: cannot save the state: {}", area, r.error().message);
  ch.env().Stderr(fmt::format("cannot save the kit state: {}\n", r.error().message));
  return false;
}

}  // namespace commands
