// The steps that several commands share, and each command as its parse step
// followed by its run step.
#include "commands/commands.h"

#include <algorithm>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "code/code.h"
#include "kit/changes.h"
#include "kit/env.h"
#include "kit/lock.h"
#include "kit/state.h"
#include "policy/browsers.h"

namespace commands {
using kit::Changes;
using kit::Compare;
using kit::encode;
using kit::Env;
using kit::FileChange;
using kit::FileReport;
using kit::kConfigFile;
using kit::kitFile;
using kit::KitLock;
using kit::kLockFile;
using kit::kStateFile;
using kit::LoadedState;
using kit::loadState;
using kit::LockError;
using kit::lockTyped;
using kit::State;
using kit::Uncompared;
using kit::Unread;
using policy::Browser;
using policy::ByKey;
using policy::Keys;

namespace {

// Parses, then runs with the options, or stops with the parse step's code.
template <class Options>
int parseThenRun(Env& env, const Args& args, Parsed<Options> (*parse)(const Env&, const Args&),
                 Exit (*run)(const Env&, const Options&)) {
  const Parsed<Options> options = parse(env, args);
  return exitCode(options ? run(env, *options) : options.error());
}

}  // namespace

int cmdCheckCode(Env& env, const Args& args) { return parseThenRun(env, args, parseCheckCode, runCheckCode); }
int cmdSetup(Env& env, const Args& args) { return parseThenRun(env, args, parseSetup, runSetup); }
int cmdApply(Env& env, const Args& args) { return parseThenRun(env, args, parseApply, runApply); }
int cmdStatus(Env& env, const Args& args) { return parseThenRun(env, args, parseStatus, runStatus); }
int cmdUninstall(Env& env, const Args& args) { return parseThenRun(env, args, parseUninstall, runUninstall); }
int cmdRefresh(Env& env, const Args& args) { return parseThenRun(env, args, parseRefresh, runRefresh); }
int cmdRepair(Env& env, const Args& args) { return parseThenRun(env, args, parseRepair, runRepair); }
int cmdLaunch(Env& env, const Args& args) { return parseThenRun(env, args, parseLaunch, runLaunch); }

WhatIfFlags whatIfFlags(FlagSet& fs, const std::string& whatIfUsage) {
  return {fs.boolFlag("what-if", whatIfUsage),
          fs.boolFlag("diff", "like --what-if, with a unified diff for each document that would be replaced and a "
                          "summary line"),
          fs.boolFlag("detailed-exitcode", "with --what-if or --diff: exit code 4 when something would change, "
                                       "0 only when everything was compared and nothing would, and the code "
                                       "of the cause when the run could not compare")};
}

Step<std::pair<bool, Preview>> readWhatIf(const Env& env, const CommandLine& line, const WhatIfFlags& f) {
  const Preview p{*f.diff, *f.detailedExit};
  const bool whatIf = *f.whatIf || p.diff;
  if (p.detailedExit && !whatIf) {
    env.Stderr(fmt::format("{}: --detailed-exitcode needs --what-if or --diff\n", line.name));
    env.Stderr(line.usage);
    return std::unexpected(Exit::Usage);
  }
  return std::pair{whatIf, p};
}

Exit endWhatIf(const Env& env, const Changes& ch, const Preview& p, Exit exit) {
  if (p.diff) env.Stdout(ch.summary() + "\n");
  if (!p.detailedExit || exit != Exit::Ok) return exit;
  const std::vector<Uncompared>& unread = ch.uncompared();
  if (!unread.empty()) {
    const bool rootOnly =
        std::any_of(unread.begin(), unread.end(), [](const Uncompared& u) { return u.why == Unread::RootOnly; });
    return rootOnly ? Exit::NeedsRoot : Exit::Failure;
  }
  return ch.changed() > 0 ? Exit::WouldChange : Exit::Ok;
}

Exit notCompared(const Preview& p, Exit cause, Exit usual) { return p.detailedExit ? cause : usual; }

bool prepareKitDir(const Env& env) {
  if (auto r = env.ensureStateDir(); !r) {
    env.Stderr(fmt::format("cannot prepare {}: {}\n", env.stateDir(), r.error().message));
    return false;
  }
  return true;
}

Step<KitLock> lockForCommand(const Env& env, std::string_view command) {
  // The kit directory holds the kit lock.
  if (!prepareKitDir(env)) return std::unexpected(Exit::Failure);
  auto locked = lockTyped(env, command, true);
  if (locked) return std::move(*locked);
  // A wait that ran out was told by lockTyped.
  if (locked.error().kind != LockError::Kind::TimedOut)
    env.Stderr(fmt::format("cannot lock {}: {}\n", env.path(kLockFile), locked.error().message));
  return std::unexpected(Exit::Failure);
}

std::optional<State> loadStateOrSay(const Env& env) {
  LoadedState loaded = loadState(env);
  if (loaded.error) {
    env.Stderr(loaded.error->message + "\n");
    return std::nullopt;
  }
  return std::move(loaded.state);
}

FileChange stateFile(const State& s, FileReport report) {
  return {.path = kitFile(kStateFile),
          .content = encode(s),
          .compare = Compare::WhenWriting,
          .report = std::move(report)};
}

FileChange configFile(const config::Config& c, FileReport report) {
  return {.path = kitFile(kConfigFile),
          .content = c.Canonical(),
          .compare = Compare::WhenWriting,
          .report = std::move(report)};
}

Step<std::optional<Browser>> browserOption(const Env& env, const std::string& key) {
  if (key.empty()) return std::optional<Browser>{};
  if (const Browser* b = ByKey(key)) return std::optional<Browser>(*b);
  // A setup code typed as the key, or in it, is shown only masked.
  env.Stderr(fmt::format("unknown browser {} (use one of: {})\n", base::Quote(code::MaskWithin(key)),
                         base::Join(Keys(), ", ")));
  return std::unexpected(Exit::Usage);
}

}  // namespace commands
