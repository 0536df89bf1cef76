// The apply command: the policy files for a configuration file, written or
// printed, without the configuration server.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "linuxkit/browsers.h"
#include "linuxkit/changes.h"
#include "linuxkit/commands.h"
#include "linuxkit/flags.h"
#include "linuxkit/kitlock.h"
#include "linuxkit/policy.h"
#include "linuxkit/state.h"
#include "linuxkit/storage.h"
#include "logx/logger.h"

namespace linuxkit {
namespace {

// Prints the header and the indented document of one browser's policy file.
void printPolicy(const Env& env, const config::Config& c, const Browser& b) {
  env.Stdout(fmt::format("[what-if] {}   # {}\n", b.PolicyPath(), b.Title));
  env.Stdout(indentLines(Document(c, b), "  "));
}

// Writes the policy file of one browser when its content differs, and
// records it in the state whatever happens. Gives the number changed.
base::Result<int> applyOne(Changes& ch, const config::Config& c, State& s, const Browser& b) {
  const PolicyLocation at{b, b.PolicyPath()};
  FileChange f = policyChange(at, c, s);
  f.report.cannotWrite.clear();  // the command words the failure
  const auto done = ch.setFile(f);
  s.addPolicyFile(at.path);
  if (!done) return base::Fail(done.error());
  return *done == FileOutcome::Written ? 1 : 0;
}

}  // namespace

int cmdApply(Env& env, const Args& args) {
  FlagSet fs = flags(env, "apply");
  const std::string* configFlag = fs.String("config", "", "path to a configuration file (default: the stored one)");
  const std::string* browserFlag =
      fs.String("browser", "", "only this browser: " + base::Join(Keys(), ", ") + " (default: all)");
  const bool* whatIf = fs.Bool("what-if", "print every policy file and write nothing");
  if (fs.Parse(args) != FlagSet::Outcome::Ok) return 2;
  const CommandLine line{
      "apply", fmt::format("usage: {} apply [--config <file>] [--browser <key>] [--what-if]\n", kProgram),
      "other words"};
  if (!nothingLeftOver(env, line, fs.Args())) return 2;

  const std::string configPath = configFlag->empty() ? env.path(kConfigFile) : *configFlag;
  const auto c = readConfigFile(configPath);
  if (!c) {
    env.Stderr(fmt::format("cannot use {}: {}\n", configPath, c.error().message));
    return 13;
  }

  std::vector<Browser> selected;
  if (!browserFlag->empty()) {
    const auto b = ByKey(*browserFlag);
    if (!b) {
      env.Stderr(fmt::format("unknown browser {} (use one of: {})\n", base::Quote(*browserFlag),
                             base::Join(Keys(), ", ")));
      return 2;
    }
    selected.push_back(*b);
  } else {
    selected = Browsers();
  }

  if (*whatIf) {
    for (const Browser& b : selected) printPolicy(env, *c, b);
    return 0;
  }

  if (!needRoot(env, "apply")) return 14;
  // The kit directory holds the kit lock, which is held from before the
  // state is loaded to the end of the command.
  if (auto r = env.ensureStateDir(); !r) {
    env.Stderr(fmt::format("cannot prepare {}: {}\n", env.stateDir(), r.error().message));
    return 1;
  }
  auto lock = lockTyped(env, "apply", true);
  if (!lock) {
    if (lock.error().kind != LockError::Kind::TimedOut)
      env.Stderr(fmt::format("cannot lock {}: {}\n", env.path(kLockFile), lock.error().message));
    return 1;
  }
  LoadedState loaded = loadState(env);
  if (loaded.error) {
    env.Stderr(loaded.error->message + "\n");
    return 1;
  }
  State s = std::move(loaded.state);
  logx::Logger log = env.logger();
  log.Infof("apply: writing the policies from {}", configPath);
  Changes ch(env, false, log);

  int changed = 0;
  std::optional<base::Error> failure;
  if (!browserFlag->empty()) {
    if (auto r = applyOne(ch, *c, s, selected.front()); r) {
      changed = *r;
    } else {
      failure = r.error();
    }
  } else {
    ApplyResult r = applyPolicies(ch, *c, s);
    changed = r.changed;
    failure = r.error;
  }

  if (auto saved = saveState(env, s); !saved && !failure) failure = saved.error();
  if (failure) {
    log.Errorf("apply failed: {}", failure->message);
    env.Stderr(fmt::format("apply failed: {}\n", failure->message));
    return 1;
  }
  log.Infof("apply: done, {} policy file(s) changed", changed);
  return 0;
}

}  // namespace linuxkit
