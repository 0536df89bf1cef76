// The daily refresh: fetch the configuration again with the stored setup
// code, rewrite what changed, count the 404 days, put back the launchers
// and the daily refresh as last written (whatever the server said), and
// finish with the kit update check.
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "audit/unapplied.h"
#include "code/code.h"
#include "commands/commands.h"
#include "commands/flags.h"
#include "commands/monitoring.h"
#include "commands/setup_stages.h"
#include "config/config.h"
#include "kit/changes.h"
#include "kit/client_config.h"
#include "kit/env.h"
#include "kit/hints.h"
#include "kit/lock.h"
#include "kit/state.h"
#include "lifecycle/lifecycle.h"
#include "placement/policy_files.h"
#include "reach/reach.h"
#include "selfupdate/selfupdate.h"

namespace commands {
using kit::Changes;
using kit::CodeNotRead;
using kit::Env;
using kit::fetchConfig;
using kit::FetchedConfig;
using kit::FetchOutcome;
using kit::holderPhrase;
using kit::kDailyLockWait;
using kit::kitFile;
using kit::KitLock;
using kit::kLockFile;
using kit::kProgram;
using kit::kRootOnlyCode;
using kit::LoadedState;
using kit::loadState;
using kit::LockError;
using kit::lockKit;
using kit::LockRequest;
using kit::lockTyped;
using kit::needRoot;
using kit::runDeadline;
using kit::State;
using kit::storedCode;
using kit::waitPhrase;
using placement::applyPolicies;
using placement::ApplyResult;
using placement::removePolicies;

namespace {

// A valid configuration arrived.
Exit handleConfig(Changes& ch, const config::Config& c, State& s) {
  const Env& env = ch.env();
  logx::Logger& log = ch.log();
  if (s.Lifecycle.On200()) log.Infof("refresh: the client is switched on again; writing the policies");
  if (!c.MinVersion.empty()) {
    auto cmp = selfupdate::Compare(env.Version, c.MinVersion);
    if (cmp && *cmp == -1)
      log.Warnf("refresh: this kit ({}) is older than the minimum the server asks for ({}); update it with the package manager",
                env.Version, c.MinVersion);
  }
  s.ClientName = c.ClientName;
  s.ShortcutName = config::ShortcutName(c.ClientName);

  const ApplyResult applied = applyPolicies(ch, c, s);
  if (applied.error) {
    log.Errorf("refresh: writing the policies failed: {}", applied.error->message);
    return Exit::Failure;
  }
  if (!ch.whatIf()) {
    if (applied.changed > 0)
      log.Infof("refresh: {} policy file(s) changed", applied.changed);
    else
      log.Infof("refresh: the policies are already up to date");
  }
  if (auto r = ch.setFile(configFile(c, {.quiet = true})); !r)
    log.Warnf("refresh: could not store config.json: {}", r.error().message);
  return Exit::Ok;
}

// The server answered 404.
void handleNotFound(Changes& ch, State& s) {
  logx::Logger& log = ch.log();
  // Work on a copy: in what-if mode the recorded lifecycle must not move.
  lifecycle::State lc = s.Lifecycle;
  const bool switchedOff = lc.On404(ch.env().Now());
  log.Warnf("refresh: the server does not know this setup code (404); {} of {} days", lc.NotFoundDays.size(),
            lifecycle::SwitchOffDays);
  if (switchedOff)
    log.Warnf("refresh: 404 on {} separate days: the client is switched off; removing the Orvanthe policies (the launchers keep opening the plain browser)",
              lifecycle::SwitchOffDays);
  // Every 404 run of a switched-off client removes policy files that came back.
  if (lc.Off) {
    if (auto r = removePolicies(ch, s, "client switched off"); !r)
      log.Errorf("refresh: removing the policies failed: {}", r.error().message);
  }
  if (!ch.whatIf()) s.Lifecycle = lc;
}

// Takes the kit lock for a refresh, or gives the exit code it stops with. A
// refresh at a terminal was typed by hand and waits like the other commands.
// Without one it is the daily run (see Env::Interactive): it waits less,
// and when the other command still runs it stops with a log line and exit
// code 0, as after an unreachable server; the next daily run tries again.
Step<KitLock> lockForRefresh(const Env& env, logx::Logger& log) {
  const bool typed = env.Interactive && env.Interactive();
  std::expected<KitLock, LockError> lock =
      typed ? lockTyped(env, "refresh", false) : lockKit(env, LockRequest{"refresh", kDailyLockWait, false, {}});
  if (lock) return std::move(*lock);
  switch (lock.error().kind) {
    case LockError::Kind::TimedOut:
      if (typed) return std::unexpected(Exit::Failure);
      log.Warnf("refresh: another {} command{} is still running after {}; this run stops without changing "
                "anything, and the next daily run tries again",
                kProgram, holderPhrase(lock.error().holder), waitPhrase(kDailyLockWait));
      return std::unexpected(Exit::Ok);
    case LockError::Kind::Gone:
      // Its log went with the kit directory: the line reaches standard
      // output only, and nothing makes the directory again.
      log.Infof("refresh: {} was uninstalled while this run waited; nothing to do", kProgram);
      return std::unexpected(Exit::Ok);
    case LockError::Kind::Failed:
      break;
  }
  log.Errorf("refresh: cannot lock {}: {}", kitFile(kLockFile), lock.error().message);
  return std::unexpected(Exit::Failure);
}

// The stored setup code; without one there is nothing to do, and nothing
// was compared.
Step<std::string> storedCodeStage(const Env& env, logx::Logger& log, const Preview& p) {
  auto stored = storedCode(env);
  if (stored) return std::move(*stored);
  switch (stored.error().why) {
    case CodeNotRead::Why::Missing:
      log.Infof("refresh: no setup code is stored; nothing to do ({})", kit::kSetupHint);
      return std::unexpected(notCompared(p, Exit::NotSetUp));
    case CodeNotRead::Why::RootOnly:
      log.Warnf("refresh: {}; nothing was compared (run it with sudo)", kRootOnlyCode);
      return std::unexpected(notCompared(p, Exit::NeedsRoot));
    case CodeNotRead::Why::Unreadable:
      log.Errorf("refresh: cannot read the stored setup code: {}", stored.error().error.message);
      return std::unexpected(notCompared(p, Exit::Failure));
    case CodeNotRead::Why::Invalid:
      break;
  }
  log.Errorf("refresh: the stored setup code is not valid");
  return std::unexpected(Exit::NotACode);
}

// Fetches the configuration and acts on the answer; gives the exit code of
// the run, or stops it at once when the server could not be used: then no
// update check follows and nothing is saved. A 404 still counts its day
// (and removes the policies of a client switched off), but nothing could be
// compared with the client's settings.
Step<Exit> fetchStage(Changes& ch, State& s, const std::string& setupCode, const fetch::Deadline& deadline,
                      const Preview& p) {
  logx::Logger& log = ch.log();
  log.Infof("refresh: asking for the configuration of code {}", code::Mask(setupCode));
  const FetchedConfig fetched = fetchConfig(ch.env(), deadline, setupCode);
  switch (fetched.outcome) {
    case FetchOutcome::Valid:
      return handleConfig(ch, *fetched.config, s);
    case FetchOutcome::NotFound:
      handleNotFound(ch, s);
      return notCompared(p, Exit::UnknownCode);
    case FetchOutcome::Unreachable:
      log.Warnf("refresh: the configuration server could not be reached ({}); will try again at the next run",
                fetched.message);
      return std::unexpected(notCompared(p, Exit::ServerUnusable));
    case FetchOutcome::OtherStatus:
      log.Warnf("refresh: {}; will try again at the next run", fetched.message);
      return std::unexpected(notCompared(p, Exit::ServerUnusable));
    case FetchOutcome::Rejected:
      log.Errorf("refresh: the configuration was rejected ({}); the current settings stay in place", fetched.message);
      return Exit::Rejected;
  }
  return std::unexpected(notCompared(p, Exit::ServerUnusable));
}

// The launchers and the daily refresh put back as repair puts them, from
// what the state records; gives the exit code of a failure (as repair's),
// else Ok.
Exit restoreStage(Changes& ch, State& s) {
  const std::optional<Written> written = restoreKitFiles(ch, s, "refresh");
  return written ? written->exit() : Exit::Ok;
}

// The exit code of a run whose restore gave `restored`: a failed restore
// fails a run that would otherwise end well; any other code stays.
Exit withRestore(Exit run, Exit restored) { return run == Exit::Ok ? restored : run; }

}  // namespace

Parsed<RefreshOptions> parseRefresh(const Env& env, const Args& args) {
  FlagSet fs = flags(env, "refresh");
  const WhatIfFlags w = whatIfFlags(fs, "show what would change; write nothing");
  if (fs.parse(args) != FlagSet::Outcome::Ok) return std::unexpected(Exit::Usage);
  const CommandLine line{"refresh",
                         fmt::format("usage: {} refresh [--what-if] [--diff] [--detailed-exitcode]\n", kProgram),
                         "other words"};
  if (!nothingLeftOver(env, line, fs.args())) return std::unexpected(Exit::Usage);
  const auto whatIf = readWhatIf(env, line, w);
  if (!whatIf) return std::unexpected(whatIf.error());
  return RefreshOptions{whatIf->first, whatIf->second};
}

namespace {

// The run once the lock is held (or, for what-if, without it).
Exit refreshLocked(Changes& ch, const RefreshOptions& o) {
  const Env& env = ch.env();
  logx::Logger& log = ch.log();
  // One deadline for the configuration, the manifest and its signature.
  const fetch::Deadline deadline = runDeadline(env);
  log.Infof("refresh: started ({} {})", kProgram, env.Version);
  const auto setupCode = storedCodeStage(env, log, o.preview);
  if (!setupCode) return setupCode.error();
  LoadedState loaded = loadState(env);
  if (loaded.error) {
    log.Errorf("refresh: {}", loaded.error->message);
    return Exit::Failure;
  }
  State& s = loaded.state;
  // The kit was removed with its setup kept: nothing runs until repair puts
  // it back.
  if (s.SetupKept) {
    log.Infof("refresh: {}; nothing to do", kit::kSetupKept);
    return notCompared(o.preview, Exit::NotSetUp);
  }

  // The update check's requests go out with the configuration's and run
  // beside it; a run that stops at the answer abandons them unread.
  UpdateRequests updateRequests = sendUpdateRequests(env, deadline);
  const Step<Exit> answered = fetchStage(ch, s, *setupCode, deadline, o.preview);
  // The kit's own files need no server: they are put back whatever it said.
  const Exit restored = restoreStage(ch, s);
  if (!answered) return withRestore(answered.error(), restored);
  checkKitUpdate(env, std::move(updateRequests), s, ch.saves(), log);
  if (auto r = ch.setFile(stateFile(s, {.quiet = true})); !r)
    log.Warnf("refresh: could not save the state: {}", r.error().message);
  // What the builds on the machine make of the files now in place, last
  // before the line that closes the run.
  if (!o.whatIf) audit::logUnapplied(log, "refresh", env, s);
  log.Infof("refresh: finished");
  const Exit exit = withRestore(*answered, restored);
  return o.whatIf ? endWhatIf(env, ch, o.preview, exit) : exit;
}

}  // namespace

Exit runRefresh(const Env& env, const RefreshOptions& o) {
  if (!o.whatIf) {
    if (!needRoot(env, "refresh")) return Exit::NeedsRoot;
    if (!prepareKitDir(env)) return Exit::Failure;
  }
  Changes ch(env, o.whatIf, o.preview.diff, o.preview.detailedExit);
  logx::Logger& log = ch.log();
  // Nothing reaches the log file before the lock is held: an uninstall that
  // holds it removes the log and the kit directory.
  // What-if changes nothing and takes no lock.
  const Step<KitLock> lock = o.whatIf ? Step<KitLock>() : lockForRefresh(env, log);
  if (!lock) return lock.error();
  const Exit exit = refreshLocked(ch, o);
  // Every run, however it ended, updates the metrics of node-exporter, still
  // under the lock, once its outcome is in the log.
  writeNodeExporterFile(ch);
  return exit;
}

}  // namespace commands
