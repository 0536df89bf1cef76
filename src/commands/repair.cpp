// The repair command: puts back everything the kit owns, as setup writes it,
// from the stored configuration (fetched again with the stored setup code
// when it is missing or invalid): the configuration in its canonical form,
// the policy files and Chrome's enrolment file, the launchers with the
// client's current name, the daily refresh with its timer enabled, and the
// state. A lost state record is rebuilt from the kit's files. It removes
// nothing but what the daily refresh removes too (the policy files of a
// client switched off), and takes no file of another tool's.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "audit/state_rebuild.h"
#include "base/fs.h"
#include "base/text.h"
#include "code/code.h"
#include "commands/commands.h"
#include "commands/flags.h"
#include "commands/setup_stages.h"
#include "config/config.h"
#include "desktop/timer.h"
#include "kit/changes.h"
#include "kit/client_config.h"
#include "kit/env.h"
#include "kit/lock.h"
#include "kit/state.h"
#include "logx/logger.h"
#include "placement/policy_files.h"
#include "reach/reach.h"

namespace commands {
using audit::rebuildState;
using audit::RebuiltState;
using desktop::TimerEnable;
using kit::Changes;
using kit::CodeNotRead;
using kit::Compare;
using kit::Env;
using kit::FileChange;
using kit::kCodeFile;
using kit::kConfigFile;
using kit::kDamagedState;
using kit::kitFile;
using kit::KitLock;
using kit::kLockFile;
using kit::kProgram;
using kit::kRootOnlyCode;
using kit::kStateFile;
using kit::kTitle;
using kit::LoadedState;
using kit::loadState;
using kit::LockError;
using kit::lockTyped;
using kit::needRoot;
using kit::readConfigFile;
using kit::State;
using kit::storedCode;
using kit::Unread;
using kit::whyUnread;
using reach::reachWarnings;

namespace {

bool codeStored(const Env& env) { return base::fs::lexists(env.path(kCodeFile)); }

// Not set up: neither a state record nor a setup code, or a record of
// policy files alone (apply's) without a code. Said on Stderr.
Exit notSetUp(const Env& env) {
  env.Stderr(fmt::format("repair: the kit is not set up on this machine, so there is nothing to repair; set it up "
                         "with: sudo {} setup XXXX-XXXX-XXXX\n",
                         kProgram));
  return Exit::NotSetUp;
}

// The kit lock, taken in the kit directory that is there (the machine is
// set up). An uninstall that ends while repair waits for it leaves nothing
// to repair, and no kit directory is made again for it.
Step<KitLock> lockForRepair(const Env& env) {
  auto locked = lockTyped(env, "repair", false);
  if (locked) return std::move(*locked);
  switch (locked.error().kind) {
    case LockError::Kind::Gone:
      return std::unexpected(notSetUp(env));
    case LockError::Kind::Failed:
      env.Stderr(fmt::format("cannot lock {}: {}\n", env.path(kLockFile), locked.error().message));
      break;
    case LockError::Kind::TimedOut:  // said by lockTyped
      break;
  }
  return std::unexpected(Exit::Failure);
}

// The configuration to put back: config.json, or when that is missing or
// invalid, the server's answer for the stored code.
Step<config::Config> configStage(const Env& env, logx::Logger& log) {
  const std::string path = env.path(kConfigFile);
  auto stored = readConfigFile(path);
  if (stored) return std::move(*stored);
  const std::string why = whyUnread(env, path) == Unread::Absent
                              ? fmt::format("{} is missing", kitFile(kConfigFile))
                              : fmt::format("{} cannot be used ({})", kitFile(kConfigFile), stored.error().message);
  auto setupCode = storedCode(env);
  if (!setupCode) {
    switch (setupCode.error().why) {
      case CodeNotRead::Why::Missing:
        env.Stderr(fmt::format("repair: {}, and no setup code is stored to ask the server for it again; set the "
                               "machine up with: sudo {} setup XXXX-XXXX-XXXX\n",
                               why, kProgram));
        return std::unexpected(Exit::NotSetUp);
      case CodeNotRead::Why::RootOnly:
        env.Stderr(fmt::format("repair: {}, and {}; nothing was compared (run it with sudo)\n", why, kRootOnlyCode));
        return std::unexpected(Exit::NeedsRoot);
      case CodeNotRead::Why::Unreadable:
        env.Stderr(fmt::format("repair: {}, and the stored setup code cannot be read: {}\n", why,
                               setupCode.error().error.message));
        return std::unexpected(Exit::Failure);
      case CodeNotRead::Why::Invalid:
        break;
    }
    env.Stderr(fmt::format("repair: {}, and the stored setup code is not valid; set the machine up with: sudo {} "
                           "setup XXXX-XXXX-XXXX\n",
                           why, kProgram));
    return std::unexpected(Exit::NotACode);
  }
  log.Infof("repair: {}; asking for the configuration of code {} again", why, code::Mask(*setupCode));
  return fetchStage(env, *setupCode, log, "repair");
}

// The state to repair: the saved one, or one rebuilt from the kit's files
// when the saved one is lost. Nothing for a machine that is not set up or a
// record that cannot be read, said on Stderr.
Step<State> stateStage(const Env& env, logx::Logger& log) {
  LoadedState loaded = loadState(env);
  if (loaded.error && loaded.error->message != kDamagedState) {
    env.Stderr(fmt::format("repair: cannot read {}: {}\n", kitFile(kStateFile), loaded.error->message));
    return std::unexpected(Exit::Failure);
  }
  if (!loaded.error && !loaded.state.Browser.empty()) return std::move(loaded.state);
  if (!loaded.error && !codeStored(env)) return std::unexpected(notSetUp(env));
  if (loaded.error) {
    log.Warnf("repair: {} is damaged; rebuilding it from the kit's files", kitFile(kStateFile));
  } else {
    log.Warnf("repair: {} records no client, but a setup code is stored; rebuilding it from the kit's files",
              kitFile(kStateFile));
  }
  RebuiltState rebuilt = rebuildState(env);
  for (const std::string& path : rebuilt.found) log.Infof("repair: found the kit's {}", path);
  if (rebuilt.shown) log.Infof("repair: the launchers open {}", rebuilt.shown->Title);
  // What a damaged record held beyond the files is lost: policy
  // directories that the kit made stay on uninstall, the switched-off
  // record starts anew, and the update check learns the newest release
  // again.
  if (loaded.error) return std::move(rebuilt.state);
  // A record without a client (apply's) keeps what it knows, the
  // directories the kit made among it, and gains what was found.
  State s = std::move(loaded.state);
  for (const std::string& p : rebuilt.state.PolicyFiles) s.addPolicyFile(p);
  for (const std::string& p : rebuilt.state.Launchers) s.addLauncher(p);
  for (const std::string& p : rebuilt.state.Units) s.addUnit(p);
  if (s.Cron.empty()) s.Cron = rebuilt.state.Cron;
  s.Browser = rebuilt.state.Browser;
  return s;
}

}  // namespace

Parsed<RepairOptions> parseRepair(const Env& env, const Args& args) {
  FlagSet fs = flags(env, "repair");
  const WhatIfFlags w = whatIfFlags(fs, "print everything that would be put back and change nothing");
  if (fs.parse(args) != FlagSet::Outcome::Ok) return std::unexpected(Exit::Usage);
  const CommandLine line{
      "repair", fmt::format("usage: {} repair [--what-if] [--diff] [--detailed-exitcode]\n", kProgram),
      "other words"};
  if (!nothingLeftOver(env, line, fs.args())) return std::unexpected(Exit::Usage);
  const auto whatIf = readWhatIf(env, line, w);
  if (!whatIf) return std::unexpected(whatIf.error());
  return RepairOptions{whatIf->first, whatIf->second};
}

Exit runRepair(const Env& env, const RepairOptions& o) {
  if (!o.whatIf && !needRoot(env, "repair")) return Exit::NeedsRoot;
  const auto exe = ownProgramPath(env, "repair");
  if (!exe) return exe.error();
  // Nothing of the kit here: no kit directory is made just to say so.
  if (!base::fs::lexists(env.path(kStateFile)) && !codeStored(env)) return notSetUp(env);
  // The kit directory must be root's alone before anything in it is trusted.
  if (!o.whatIf && !prepareKitDir(env)) return Exit::Failure;
  // What-if changes nothing and takes no lock.
  const Step<KitLock> lock = o.whatIf ? Step<KitLock>() : lockForRepair(env);
  if (!lock) return lock.error();
  Changes ch(env, o.whatIf, o.preview.diff);
  logx::Logger& log = ch.log();

  Step<State> s = stateStage(env, log);
  if (!s) return s.error();
  const auto c = configStage(env, log);
  if (!c) return c.error();
  const LauncherChoice chosen = chooseBrowser(env, std::nullopt, *s);
  recordClient(env, *c, chosen.browser, *exe, *s);

  if (o.whatIf) {
    env.Stdout(fmt::format("[what-if] {}: nothing is written. This is what repair would do for {}:\n", kTitle,
                           base::Quote(c->ClientName)));
  }
  FileChange config = configFile(*c, {.comment = "the validated configuration"});
  config.compare = Compare::Content;
  if (auto r = ch.setFile(config); !r) {
    log.Errorf("repair: cannot store config.json: {}", r.error().message);
    env.Stderr(fmt::format("cannot store the configuration: {}\n", r.error().message));
    return Exit::Failure;
  }
  const Written written =
      writeStage(ch, *c, *s, *exe, chosen.browser,
                 {.area = "repair", .timer = TimerEnable::WhenNeeded});
  Exit exit = written.exit();
  FileChange state = stateFile(*s, {.comment = "what the kit wrote, for uninstall", .showContent = true});
  state.compare = Compare::Content;
  if (!saveStage(ch, state, "repair")) exit = Exit::Failure;
  if (o.whatIf) return endWhatIf(env, ch, o.preview, exit);

  if (ch.changed() == 0) {
    log.Infof("repair: everything was in place for {}; nothing changed", base::Quote(c->ClientName));
  } else {
    log.Infof("repair: done for {}, {} file(s) or unit(s) put back", base::Quote(c->ClientName), ch.changed());
  }
  // What the builds on the machine make of the files now in place.
  if (!s->Lifecycle.Off) {
    for (const std::string& w : reachWarnings(env, *c, *s)) log.Warnf("repair: {}", w);
  }
  return exit;
}

}  // namespace commands
