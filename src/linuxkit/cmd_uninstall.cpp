// The uninstall command: removes everything the kit wrote, from the state
// record and from the standard names, and leaves browser profiles and the
// program itself alone.

#include <sys/stat.h>
#include <string>
#include <string_view>
#include <utility>
#include <unistd.h>

#include <fmt/format.h>

#include "linuxkit/changes.h"
#include "linuxkit/commands.h"
#include "linuxkit/flags.h"
#include "linuxkit/kitlock.h"
#include "linuxkit/launchers.h"
#include "linuxkit/policy.h"
#include "linuxkit/state.h"
#include "linuxkit/timer.h"
#include "logx/logger.h"

namespace linuxkit {
namespace {

// The kit's own files, removed by name after the system files; the ".tmp"
// siblings are what an interrupted atomic write may have left.
constexpr std::string_view kKitFiles[] = {
    "config.json", "config.json.tmp", "setup-code.txt", "setup-code.txt.tmp", "state.json", "state.json.tmp",
};

// The kit's files that atomic writes replace.
constexpr std::string_view kWrittenKitFiles[] = {kConfigFile, kCodeFile, kStateFile};

}  // namespace

int cmdUninstall(Env& env, const Args& args) {
  FlagSet fs = flags(env, "uninstall");
  const bool* quiet = fs.Bool("quiet", "no explanatory output");
  const bool* whatIfFlag = fs.Bool("what-if", "print every change and write nothing");
  if (fs.Parse(args) != FlagSet::Outcome::Ok) return 2;
  const CommandLine line{"uninstall", fmt::format("usage: {} uninstall [--quiet] [--what-if]\n", kProgram),
                         "other words"};
  if (!nothingLeftOver(env, line, fs.Args())) return 2;
  const bool whatIf = *whatIfFlag;
  // What-if exists to show things, so it overrides --quiet.
  const auto sentence = [&](const std::string& text) {
    if (!*quiet || whatIf) env.Stdout(text + "\n");
  };

  if (!whatIf && !needRoot(env, "uninstall")) return 14;

  logx::Logger log = env.logger();
  if (whatIf) log.Path.clear();

  // The kit lock lives in the kit directory. Without the directory there is
  // no kit state to guard, and uninstall makes no directory just to remove
  // it again: it goes on without the lock, as it does when the directory
  // went while it waited (another uninstall) or the lock file cannot be
  // opened (the removal must stay possible on a damaged kit directory).
  KitLock lock;
  struct stat dirStat {};
  if (!whatIf && ::stat(env.stateDir().c_str(), &dirStat) == 0) {
    auto locked = lockTyped(env, "uninstall", false);
    if (locked) {
      lock = std::move(*locked);
    } else if (locked.error().kind == LockError::Kind::TimedOut) {
      return 1;
    } else if (locked.error().kind == LockError::Kind::Failed) {
      log.Warnf("uninstall: cannot lock {}/{} ({}); removing without the lock", kStateDir, kLockFile,
                locked.error().message);
    }
  }

  LoadedState loaded = loadState(env);
  State s = loaded.state;
  if (loaded.error) {
    log.Warnf("uninstall: {}; removing the known files anyway", loaded.error->message);
    sentence(fmt::format("The saved state could not be read ({}); the known files are removed anyway.",
                         loaded.error->message));
    s = State{};
  }

  Changes ch(env, whatIf, log);
  const base::Status policies = removePolicies(ch, s, "uninstall");
  removeCreatedDirs(ch, s);
  const base::Status launchers = removeLaunchers(ch, s);
  const base::Status timer = removeTimer(ch, s);
  int exit = 0;
  if (!policies || !launchers) {
    exit = 1;
  } else if (!timer) {
    exit = 16;
  }

  for (std::string_view name : kKitFiles) ch.deleteKitFile(kitFile(name), "uninstall");
  // The temporary files with unique names that cut-short writes left.
  for (std::string_view name : kWrittenKitFiles) ch.sweepTemporaries(kitFile(name));
  // The log of this very run goes with the directory; a directory that still
  // holds somebody else's file stays. The lock goes last, still held: a
  // command that waited for it finds the kit directory gone.
  ch.removeKitDir([&lock] { lock.removeFile(); });
  if (whatIf) return exit;

  sentence(fmt::format("{} settings were removed from this machine. Browser profiles were not touched.", kTitle));
  if (env.ExePath) {
    if (auto exe = env.ExePath(); exe && !exe->empty()) {
      sentence(fmt::format(
          "The program itself ({}) is removed by the package manager (apt remove orvanthe-browser) or by the "
          "tar.gz uninstall.sh.",
          *exe));
    }
  }
  if (exit != 0) sentence("Some items could not be removed; see the messages above.");
  return exit;
}

}  // namespace linuxkit
