// The repair command: puts back everything the kit owns, as setup writes it,
// from the stored configuration (fetched again with the stored setup code
// when it is missing or invalid): the configuration in its canonical form,
// the policy files and Chrome's enrolment file, the launchers with the
// client's current name, the daily refresh with its timer enabled, and the
// state. A lost state record is rebuilt from the kit's files. It removes
// nothing but what the daily refresh removes too (the policy files of a
// client switched off), and takes no file of another tool's unless
// --take-over asks it to (the original is kept for uninstall). With
// --offline it never asks the server: what needs the configuration fetched
// again is left for the daily refresh, and said so. --lock-wait bounds the
// wait for the kit lock (the package's maintainer scripts wait 30 seconds,
// not the 15 minutes of a command typed by hand).

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "audit/state_rebuild.h"
#include "audit/unapplied.h"
#include "audit/verify_kit.h"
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
#include "kit/hints.h"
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
using kit::Duration;
using kit::kTypedLockWait;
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

namespace {

bool codeStored(const Env& env) { return base::fs::lexists(env.path(kCodeFile)); }

// Not set up: neither a state record nor a setup code, or a record of
// policy files alone (apply's) without a code. Said on Stderr.
Exit notSetUp(const Env& env) {
  env.Stderr(
      fmt::format("repair: the kit is not set up on this machine, so there is nothing to repair; {}\n", kit::kSetupHint));
  return Exit::NotSetUp;
}

// Why the configuration cannot be fetched again: no usable stored code.
// Said on Stderr; gives the exit code.
Exit codeNotStored(const Env& env, const std::string& why, const CodeNotRead& notRead) {
  switch (notRead.why) {
    case CodeNotRead::Why::Missing:
      env.Stderr(fmt::format("repair: {}, and no setup code is stored to ask the server for it again; {}\n", why,
                             kit::kSetupHint));
      return Exit::NotSetUp;
    case CodeNotRead::Why::RootOnly:
      env.Stderr(fmt::format("repair: {}, and {}; nothing was compared (run it with sudo)\n", why, kRootOnlyCode));
      return Exit::NeedsRoot;
    case CodeNotRead::Why::Unreadable:
      env.Stderr(fmt::format("repair: {}, and the stored setup code cannot be read: {}\n", why,
                             notRead.error.message));
      return Exit::Failure;
    case CodeNotRead::Why::Invalid:
      break;
  }
  env.Stderr(fmt::format("repair: {}, and the stored setup code is not valid; {}\n", why, kit::kSetupHint));
  return Exit::NotACode;
}

// Why no setup code is stored, in words ("... is missing"): the file is
// missing or holds no setup code. Empty when a code is stored, when only
// root can tell (an ordinary user's what-if), or when the file cannot be
// read, which repair leaves to verify to name.
std::string lostCode(const Env& env) {
  const auto stored = storedCode(env);
  if (stored) return {};
  const std::string path = kitFile(kCodeFile);
  switch (stored.error().why) {
    case CodeNotRead::Why::Missing:
      return path + " is missing";
    case CodeNotRead::Why::Invalid:
      return path + " does not hold a setup code";
    case CodeNotRead::Why::Unreadable:
    case CodeNotRead::Why::RootOnly:
      break;
  }
  return {};
}

// A repair that put back all else: the setup code is written only by setup
// with the client's code, so repair cannot restore it. Said on Stderr and in
// the log; exit code 1 unless the repair already failed another way.
Exit codeNotRestored(const Env& env, logx::Logger& log, const std::string& lost, Exit exit) {
  if (lost.empty()) return exit;
  const std::string text = fmt::format(
      "{}: the daily refresh cannot ask for the client's configuration, and repair cannot put the code back (only "
      "setup writes it); {}",
      lost, audit::setupHint());
  log.Warnf("repair: {}", text);
  env.Stderr("repair: " + text + "\n");
  return exit == Exit::Ok || exit == Exit::WouldChange ? Exit::Failure : exit;
}

// The longest --lock-wait, in seconds: the wait of a command typed by hand.
constexpr int kMaxLockWait = 900;
static_assert(std::chrono::seconds(kMaxLockWait) == kTypedLockWait);

// --lock-wait: whole seconds from 0 to kMaxLockWait; nothing for anything else.
std::optional<Duration> lockWaitOf(std::string_view text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  int seconds = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    seconds = seconds * 10 + (c - '0');
  }
  if (seconds > kMaxLockWait) return std::nullopt;
  return std::chrono::seconds(seconds);
}

// The kit lock, taken in the kit directory that is there (the machine is
// set up). An uninstall that ends while repair waits for it leaves nothing
// to repair, and no kit directory is made again for it.
Step<KitLock> lockForRepair(const Env& env, Duration wait) {
  auto locked = lockTyped(env, "repair", false, wait);
  if (locked) return std::move(*locked);
  switch (locked.error().kind) {
    case LockError::Kind::Gone:
      return std::unexpected(notSetUp(env));
    case LockError::Kind::Failed:
      env.Stderr(fmt::format("cannot lock {}: {}\n", env.path(kLockFile), locked.error().message));
      break;
    case LockError::Kind::TimedOut:  // why, said by lockTyped; what to run later:
      env.Stderr(fmt::format("repair: run it again when the other command has finished: sudo {} repair\n",
                             kProgram));
      break;
  }
  return std::unexpected(Exit::Failure);
}

// The configuration to put back, or why an offline repair has none.
struct RepairConfig {
  std::optional<config::Config> config;
  /// Offline: why the configuration would have been fetched again
  /// ("config.json is missing"); empty when it is there.
  std::string notFetched;
};

// The configuration to put back: config.json, or when that is missing or
// invalid, the server's answer for the stored code (offline: none).
Step<RepairConfig> configStage(const Env& env, logx::Logger& log, bool offline) {
  const std::string path = env.path(kConfigFile);
  auto stored = readKitConfig(env);
  if (stored) return RepairConfig{std::move(*stored), {}};
  const std::string why = whyUnread(env, path) == Unread::Absent
                              ? fmt::format("{} is missing", kitFile(kConfigFile))
                              : fmt::format("{} cannot be used ({})", kitFile(kConfigFile), stored.error().message);
  // Offline, nothing is fetched: whether a code is stored does not matter.
  if (offline) return RepairConfig{std::nullopt, why};
  auto setupCode = storedCode(env);
  if (!setupCode) return std::unexpected(codeNotStored(env, why, setupCode.error()));
  log.Infof("repair: {}; asking for the configuration of code {} again", why, code::Mask(*setupCode));
  auto fetched = fetchStage(env, *setupCode, log, "repair");
  if (!fetched) return std::unexpected(fetched.error());
  return RepairConfig{std::move(*fetched), {}};
}

// The state to repair: the saved one, or one rebuilt from the kit's files
// when the saved one is lost. Nothing for a machine that is not set up or a
// record that cannot be read, said on Stderr.
Step<State> stateStage(const Env& env, logx::Logger& log) {
  LoadedState loaded = loadState(env);
  if (loaded.error && loaded.damage.empty()) {
    env.Stderr(fmt::format("repair: cannot read {}: {}\n", kitFile(kStateFile), loaded.error->message));
    return std::unexpected(Exit::Failure);
  }
  if (!loaded.error && !loaded.state.Browser.empty()) return std::move(loaded.state);
  // A removal that kept the setup leaves a record without a client: repair
  // puts the kit back from it, also when the setup code is missing.
  const bool kept = !loaded.error && loaded.state.SetupKept;
  if (!loaded.error && !kept && !codeStored(env)) return std::unexpected(notSetUp(env));
  if (loaded.error) {
    log.Warnf("repair: {} {}; rebuilding it from the kit's files", kitFile(kStateFile), loaded.damage);
  } else if (kept) {
    log.Infof("repair: the kit was removed with its setup kept; putting it back");
  } else {
    log.Warnf("repair: {} records no client, but a setup code is stored; rebuilding it from the kit's files",
              kitFile(kStateFile));
  }
  RebuiltState rebuilt = rebuildState(env);
  for (const std::string& path : rebuilt.found) log.Infof("repair: found the kit's {}", path);
  if (rebuilt.shown) log.Infof("repair: the launchers open {}", rebuilt.shown->Title);
  // What a damaged record held beyond the files and the directories that
  // hold only those is lost: the switched-off record starts anew, and the
  // update check learns the newest release again.
  if (loaded.error) return std::move(rebuilt.state);
  // A record without a client (apply's) keeps what it knows, the
  // directories the kit made among it, and gains what was found.
  State s = std::move(loaded.state);
  for (const std::string& p : rebuilt.state.PolicyFiles) s.addPolicyFile(p);
  for (const std::string& p : rebuilt.state.Launchers) s.addLauncher(p);
  for (const std::string& p : rebuilt.state.Units) s.addUnit(p);
  for (const auto& [p, digest] : rebuilt.state.SharedFiles) s.SharedFiles.insert_or_assign(p, digest);
  s.TakenOver.merge(rebuilt.state.TakenOver);
  s.addCreatedDirs(rebuilt.state.CreatedDirs);
  if (s.Cron.empty()) s.Cron = rebuilt.state.Cron;
  s.Browser = rebuilt.state.Browser;
  return s;
}

// Writes the configuration, the kit's files and the state through Changes,
// and gives the write stage's exit code; what-if prints its report first.
Exit writeAll(Changes& ch, const RepairOptions& o, const config::Config* c, const std::string& exe, State& s,
              const LauncherChoice& chosen) {
  const Env& env = ch.env();
  if (o.whatIf) {
    env.Stdout(fmt::format("[what-if] {}: nothing is written. This is what repair would do for {}:\n", kTitle,
                           base::Quote(c ? c->ClientName : s.ClientName)));
  }
  if (c) {
    FileChange config = configFile(*c, {.comment = "the validated configuration"});
    config.compare = Compare::Content;
    if (auto r = ch.setFile(config); !r) {
      ch.log().Errorf("repair: cannot store config.json: {}", r.error().message);
      env.Stderr(fmt::format("cannot store the configuration: {}\n", r.error().message));
      return Exit::Failure;
    }
  }
  // Offline without a configuration, the launchers need the client's name
  // from the state; a rebuilt record has none.
  const WriteRules rules{.area = "repair",
                         .timer = TimerEnable::WhenNeeded,
                         .launchers = c || !s.ShortcutName.empty(),
                         .takeOver = o.takeOver};
  const Written written = c ? writeStage(ch, *c, s, exe, chosen.browser, rules)
                            : writeStageWithout(ch, s, exe, chosen.browser, rules);
  Exit exit = written.exit();
  FileChange state = stateFile(s, {.comment = "what the kit wrote, for uninstall", .showContent = true});
  state.compare = Compare::Content;
  if (!saveStage(ch, state, "repair")) exit = Exit::Failure;
  return exit;
}

// The log line that ends a repair that wrote; with the setup code lost,
// what was in place is all but the code.
void logDone(Changes& ch, const std::string& client, bool codeLost) {
  if (ch.changed() == 0) {
    ch.log().Infof("repair: {} was in place for {}; nothing changed", codeLost ? "everything else" : "everything",
                   base::Quote(client));
  } else {
    ch.log().Infof("repair: done for {}, {} file(s) or unit(s) put back", base::Quote(client), ch.changed());
  }
}

// Puts everything back from the configuration; `lost` is what is wrong with
// the stored setup code (lostCode).
Exit putBack(Changes& ch, const RepairOptions& o, const config::Config& c, const std::string& exe, State& s,
             const std::string& lost) {
  const Env& env = ch.env();
  logx::Logger& log = ch.log();
  const LauncherChoice chosen = chooseBrowser(env, std::nullopt, s);
  recordClient(env, c, chosen.browser, exe, s);
  const Exit exit = writeAll(ch, o, &c, exe, s, chosen);
  // A what-if whose repair would stop short of the code is no "nothing
  // would change" (0) nor a run that would finish the job (4): exit code 1.
  if (o.whatIf) return codeNotRestored(env, log, lost, endWhatIf(env, ch, o.preview, exit));
  logDone(ch, c.ClientName, !lost.empty());
  const Exit done = codeNotRestored(env, log, lost, exit);
  // What the builds on the machine make of the files now in place, last.
  audit::logUnapplied(log, "repair", env, s);
  return done;
}

// What an offline repair without a configuration left undone, in words.
std::string offlineUndone(const State& s, bool named, const std::string& why) {
  std::vector<std::string> undone{"config.json"};
  if (!s.Lifecycle.Off) undone.emplace_back("the policy files");
  if (!named) undone.emplace_back("the launchers");
  const std::string last = undone.back();
  undone.pop_back();
  const std::string words = undone.empty() ? last + " was" : base::Join(undone, ", ") + " and " + last + " were";
  return fmt::format(
      "{}, and with --offline repair does not ask the configuration server for it: {} not put back. The daily "
      "refresh fetches the configuration and finishes this, or run later: sudo {} repair",
      why, words, kProgram);
}

// An offline repair whose configuration would have to be fetched: puts back
// what the state and the program give (the launchers under the recorded
// name, the daily refresh, the state), leaves config.json and the policy
// files for the daily refresh, and says so on Stderr and in the log. Exit
// code 1: the repair is not finished.
Exit putBackOffline(Changes& ch, const RepairOptions& o, const std::string& why, const std::string& exe, State& s,
                    const std::string& lost) {
  const Env& env = ch.env();
  logx::Logger& log = ch.log();
  const LauncherChoice chosen = chooseBrowser(env, std::nullopt, s);
  s.Version = env.Version;
  s.Browser = chosen.browser.Key;
  s.Program = exe;
  const bool named = !s.ShortcutName.empty();
  if (named) s.LauncherName = s.ShortcutName;
  // Whatever the writes give, the repair is not finished: exit code 1.
  (void)writeAll(ch, o, nullptr, exe, s, chosen);
  if (!o.whatIf) logDone(ch, s.ClientName, !lost.empty());
  const std::string text = offlineUndone(s, named, why);
  log.Warnf("repair: {}", text);
  env.Stderr("repair: " + text + "\n");
  (void)codeNotRestored(env, log, lost, Exit::Failure);
  if (o.whatIf) return endWhatIf(env, ch, o.preview, Exit::Failure);
  audit::logUnapplied(log, "repair", env, s);
  return Exit::Failure;
}

}  // namespace

Parsed<RepairOptions> parseRepair(const Env& env, const Args& args) {
  FlagSet fs = flags(env, "repair");
  const WhatIfFlags w = whatIfFlags(fs, "print everything that would be put back and change nothing");
  const bool* offline = fs.boolFlag("offline",
                                    "never use the network: what needs the configuration fetched again is left for "
                                    "the daily refresh, and said so (exit code 1)");
  const std::string* lockWait = fs.stringFlag("lock-wait", std::to_string(kMaxLockWait),
                                              "how long to wait for another kit command to finish, in seconds "
                                              "(0 to 900)");
  const bool* takeOver = fs.boolFlag("take-over", std::string(kTakeOverUsage));
  if (fs.parse(args) != FlagSet::Outcome::Ok) return std::unexpected(Exit::Usage);
  const CommandLine line{"repair",
                         fmt::format("usage: {} repair [--what-if] [--diff] [--detailed-exitcode] [--offline] "
                                     "[--lock-wait SECONDS] [--take-over]\n",
                                     kProgram),
                         "other words"};
  if (!nothingLeftOver(env, line, fs.args())) return std::unexpected(Exit::Usage);
  const std::optional<Duration> wait = lockWaitOf(*lockWait);
  if (!wait) {
    env.Stderr(fmt::format("repair: --lock-wait takes a whole number of seconds from 0 to {}, not {}\n",
                           kMaxLockWait, base::Quote(code::MaskWithin(*lockWait))));
    env.Stderr(line.usage);
    return std::unexpected(Exit::Usage);
  }
  const auto whatIf = readWhatIf(env, line, w);
  if (!whatIf) return std::unexpected(whatIf.error());
  return RepairOptions{whatIf->first, whatIf->second, *offline, *wait, *takeOver};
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
  const Step<KitLock> lock = o.whatIf ? Step<KitLock>() : lockForRepair(env, o.lockWait);
  if (!lock) return lock.error();
  Changes ch(env, o.whatIf, o.preview.diff, o.preview.detailedExit);
  logx::Logger& log = ch.log();

  Step<State> s = stateStage(env, log);
  if (!s) return s.error();
  const Step<RepairConfig> c = configStage(env, log, o.offline);
  if (!c) return c.error();
  const std::string lost = lostCode(env);
  return c->config ? putBack(ch, o, *c->config, *exe, *s, lost)
                   : putBackOffline(ch, o, c->notFetched, *exe, *s, lost);
}

}  // namespace commands
