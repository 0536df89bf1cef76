// The uninstall command: removes everything the kit wrote, from the state
// record and from the standard names, and leaves browser profiles and the
// program itself alone. With --keep-setup (the package's removal) the setup
// code, configuration and log stay in the kit directory, beside a record
// that says so, and repair puts the kit back from them.

#include <algorithm>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"
#include "audit/kit_places.h"
#include "commands/commands.h"
#include "commands/flags.h"
#include "commands/monitoring.h"
#include "commands/setup_stages.h"
#include "desktop/launchers.h"
#include "desktop/timer.h"
#include "kit/changes.h"
#include "kit/env.h"
#include "kit/lock.h"
#include "kit/state.h"
#include "kit/taken_over.h"
#include "logx/logger.h"
#include "placement/policy_files.h"
#include "reach/reach.h"

namespace commands {
using audit::kitFilePlaces;
using audit::onTheWayToKitFiles;
using audit::onTheWayToLaunchersOrTimerOnly;
using desktop::kCronScript;
using desktop::kPrivateLauncher;
using desktop::kServiceFile;
using desktop::kTimerFile;
using desktop::kWorkLauncher;
using desktop::removeLaunchers;
using desktop::removeTimer;
using kit::Changes;
using kit::Env;
using kit::FileChange;
using kit::kCodeFile;
using kit::kConfigFile;
using kit::kitFile;
using kit::KitLock;
using kit::kLockFile;
using kit::kProgram;
using kit::kStateDir;
using kit::kStateFile;
using kit::kTitle;
using kit::LoadedState;
using kit::loadState;
using kit::LockError;
using kit::lockTyped;
using kit::needRoot;
using kit::State;
using placement::knownPolicyLocations;
using placement::PolicyLocation;
using placement::removeCreatedDirs;
using placement::removePolicies;
using reach::kChromeEnrollmentFile;

namespace {

// The kit's own files, removed by name after the system files; the ".tmp"
// siblings are what an interrupted atomic write may have left.
constexpr std::string_view kKitFiles[] = {
    "config.json", "config.json.tmp", "setup-code.txt", "setup-code.txt.tmp", "state.json", "state.json.tmp",
};

// The kit's files that atomic writes replace.
constexpr std::string_view kWrittenKitFiles[] = {kConfigFile, kCodeFile, kStateFile};

// An explanatory sentence, left out with --quiet; what-if exists to show
// things, so it overrides --quiet.
void say(const Env& env, const UninstallOptions& o, const std::string& text) {
  if (!o.quiet || o.whatIf) env.Stdout(text + "\n");
}

// The kit lock lives in the kit directory, and uninstall holds it like
// every changing command, whatever state the directory is in: a missing
// one is made (and goes again at the end), and one that another uninstall
// removed while this one waited is made again, so that a setup or apply
// that takes the lock meanwhile is not undone half-way. A kit directory
// that is not root's alone is refused: its state could name any file. A
// wait that runs out stops it. A kit directory that cannot be made or a
// lock file that cannot be opened (a read-only or full file system) is
// logged and the removal goes on without the lock: it must stay possible
// on a damaged machine.
Step<KitLock> lockForUninstall(const Env& env, logx::Logger& log) {
  if (auto r = env.checkStateDir(); !r) {
    env.Stderr(fmt::format("cannot prepare {}: {}\n", env.stateDir(), r.error().message));
    return std::unexpected(Exit::Failure);
  }
  if (auto r = env.ensureStateDir(); !r) {
    log.Warnf("uninstall: cannot prepare {} ({}); removing without the lock", kStateDir, r.error().message);
    return KitLock{};
  }
  auto locked = lockTyped(env, "uninstall", true);
  if (locked) return std::move(*locked);
  if (locked.error().kind == LockError::Kind::TimedOut) return std::unexpected(Exit::Failure);
  if (locked.error().kind == LockError::Kind::Failed) {
    log.Warnf("uninstall: cannot lock {} ({}); removing without the lock", kitFile(kLockFile),
              locked.error().message);
  }
  return KitLock{};
}

// The saved state, or a fresh one when it cannot be read: the known files
// are removed all the same.
State stateOrFresh(const Env& env, const UninstallOptions& o, logx::Logger& log) {
  LoadedState loaded = loadState(env);
  if (!loaded.error) return std::move(loaded.state);
  log.Warnf("uninstall: {}; removing the known files anyway", loaded.error->message);
  say(env, o, fmt::format("The saved state could not be read ({}); the known files are removed anyway.",
                          loaded.error->message));
  return State{};
}

// Keeps in the state only the paths at places the kit writes to, and says
// which recorded paths it leaves alone: a state.json that somebody else
// wrote must not make root remove other files.
void dropForeignPaths(const Env& env, State& s, logx::Logger& log) {
  const std::set<std::string> known = kitFilePlaces(env);
  const auto refuse = [&log](const std::string& path) {
    log.Warnf("uninstall: state.json records {}, which is not a place the kit writes to; it is left as it is",
              base::Quote(path));
    return true;
  };
  for (std::vector<std::string>* list : {&s.PolicyFiles, &s.Launchers, &s.Units})
    std::erase_if(*list, [&](const std::string& p) { return !known.count(p) && refuse(p); });
  std::erase_if(s.CreatedDirs, [&](const std::string& d) { return !onTheWayToKitFiles(env, d) && refuse(d); });
  if (!s.Cron.empty() && !known.count(s.Cron) && refuse(s.Cron)) s.Cron.clear();
  std::erase_if(s.TakenOver, [&](const auto& taken) { return !known.count(taken.first) && refuse(taken.first); });
}

// Removes what the kit wrote outside its directory: policy files and their
// directories, launchers, the daily refresh.
Exit removeSystemFiles(Changes& ch, State& s) {
  // The directories of the launchers and the daily refresh (which a
  // rebuilt state may record) empty only once those files went.
  State later;
  std::erase_if(s.CreatedDirs, [&](const std::string& d) {
    const bool waits = onTheWayToLaunchersOrTimerOnly(ch.env(), d);
    if (waits) later.CreatedDirs.push_back(d);
    return waits;
  });
  const base::Status policies = removePolicies(ch, s, "uninstall");
  removeCreatedDirs(ch, s);
  const base::Status launchers = removeLaunchers(ch, s);
  const base::Status timer = removeTimer(ch, s);
  const base::Status metrics = removeNodeExporterFile(ch);
  removeCreatedDirs(ch, later);
  if (!policies || !launchers || !metrics) return Exit::Failure;
  if (!timer) return Exit::RefreshNotScheduled;
  return Exit::Ok;
}

// Removes the kit directory with everything the kit keeps there. The log
// of this very run goes with it; a directory that still holds somebody
// else's file stays. The lock goes last, still held: a command that waited
// for it finds the kit directory gone.
void removeKitFiles(Changes& ch, KitLock& lock) {
  for (std::string_view name : kKitFiles) ch.deleteKitFile(kitFile(name), "uninstall");
  // The temporary files with unique names that cut-short writes left.
  for (std::string_view name : kWrittenKitFiles) ch.sweepTemporaries(kitFile(name));
  // The originals taken over and put back leave their folder empty; one
  // that still holds a copy stays, and the kit directory with it.
  if (base::fs::lexists(ch.env().underRoot(kit::takenOverDir()))) ch.removeDirIfEmpty(kit::takenOverDir());
  ch.removeKitDir([&lock] { lock.removeFile(); });
}

// Whether the kit directory holds a setup worth keeping: the setup code or
// the stored configuration.
bool setupToKeep(const Env& env) {
  return base::fs::lexists(env.path(kCodeFile)) || base::fs::lexists(env.path(kConfigFile));
}

// The record that a removal with the setup kept leaves: the client's names
// and lifecycle (a client switched off stays off when repair puts the kit
// back), the newest release seen, and whatever could not be removed, which
// a later uninstall tries again. No launcher browser: nothing is set up.
State keptRecord(const Env& env, State s) {
  s.Version = env.Version;
  s.Browser.clear();
  s.Program.clear();
  s.LauncherName.clear();
  s.SetupKept = true;
  return s;
}

// Keeps the setup code, configuration and log, and writes the kept record
// in place of the state; gives the exit code of the removal, or a failure
// when the record cannot be saved.
Exit keepSetup(Changes& ch, const State& s, Exit removal) {
  for (std::string_view name : kWrittenKitFiles) ch.sweepTemporaries(kitFile(name));
  const FileChange record =
      stateFile(keptRecord(ch.env(), s), {.comment = "the client's name and lifecycle, kept for repair"});
  if (!saveStage(ch, record, "uninstall")) return Exit::Failure;
  return removal;
}

}  // namespace

Parsed<UninstallOptions> parseUninstall(const Env& env, const Args& args) {
  FlagSet fs = flags(env, "uninstall");
  const bool* quiet = fs.boolFlag("quiet", "no explanatory output");
  const bool* keep = fs.boolFlag("keep-setup",
                                 "keep the setup code, configuration and log in the kit directory, so that repair "
                                 "puts the kit back (the package's removal does this)");
  const WhatIfFlags w = whatIfFlags(fs, "print every change and write nothing");
  if (fs.parse(args) != FlagSet::Outcome::Ok) return std::unexpected(Exit::Usage);
  const CommandLine line{
      "uninstall",
      fmt::format("usage: {} uninstall [--quiet] [--keep-setup] [--what-if] [--diff] [--detailed-exitcode]\n",
                  kProgram),
      "other words"};
  if (!nothingLeftOver(env, line, fs.args())) return std::unexpected(Exit::Usage);
  const auto whatIf = readWhatIf(env, line, w);
  if (!whatIf) return std::unexpected(whatIf.error());
  return UninstallOptions{*quiet, whatIf->first, whatIf->second, *keep};
}

Exit runUninstall(const Env& env, const UninstallOptions& o) {
  if (!o.whatIf && !needRoot(env, "uninstall")) return Exit::NeedsRoot;
  Changes ch(env, o.whatIf, o.preview.diff, o.preview.detailedExit);
  logx::Logger& log = ch.log();
  // What-if changes nothing and takes no lock.
  Step<KitLock> lock = o.whatIf ? Step<KitLock>() : lockForUninstall(env, log);
  if (!lock) return lock.error();
  State s = stateOrFresh(env, o, log);
  dropForeignPaths(env, s, log);

  // Nothing to keep (no setup code, no configuration): the kit directory
  // goes as it does without --keep-setup.
  const bool kept = o.keepSetup && setupToKeep(env);
  Exit exit = removeSystemFiles(ch, s);
  if (kept) {
    exit = keepSetup(ch, s, exit);
  } else {
    removeKitFiles(ch, *lock);
  }
  if (o.whatIf) return endWhatIf(env, ch, o.preview, exit);

  say(env, o, fmt::format("{} settings were removed from this machine. Browser profiles were not touched.", kTitle));
  if (kept) {
    say(env, o,
        fmt::format("The setup code, configuration and log stay in {}: installing the package again puts the kit "
                    "back, or run: sudo {} repair. \"sudo {} uninstall\" removes them too.",
                    kStateDir, kProgram, kProgram));
  }
  if (env.ExePath) {
    if (auto exe = env.ExePath(); exe && !exe->empty()) {
      say(env, o,
          fmt::format("The program itself ({}) is removed by the package manager (apt remove orvanthe-browser) or "
                      "by the tar.gz uninstall.sh.",
                      *exe));
    }
  }
  if (exit != Exit::Ok) say(env, o, "Some items could not be removed; see the messages above.");
  return exit;
}

}  // namespace commands
