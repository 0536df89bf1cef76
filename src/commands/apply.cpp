// The apply command: the policy files for a configuration file, written or
// printed, without the configuration server.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "code/code.h"
#include "commands/commands.h"
#include "commands/flags.h"
#include "kit/changes.h"
#include "kit/client_config.h"
#include "kit/env.h"
#include "kit/state.h"
#include "logx/logger.h"
#include "placement/policy_files.h"
#include "policy/browsers.h"

namespace commands {
using kit::Changes;
using kit::Env;
using kit::indentLines;
using kit::kConfigFile;
using kit::kProgram;
using kit::LoadedState;
using kit::loadState;
using kit::needRoot;
using kit::readConfigFile;
using kit::State;
using placement::applyBrowserPolicies;
using placement::applyPolicies;
using placement::ApplyResult;
using placement::PlannedPolicy;
using placement::plannedPolicy;
using placement::PolicyLocation;
using placement::policyLocations;
using placement::sayCarried;
using policy::Browser;
using policy::Keys;

namespace {

// Prints the header and the indented document of one policy file. Where
// another tool's file stays, nothing but the line that says so, and that
// only when `say`: a what-if that compared the files has said it already,
// as it said what Firefox's file carries over.
void printPolicy(Changes& ch, const State& s, const config::Config& c, const PolicyLocation& at, bool say) {
  const PlannedPolicy planned = plannedPolicy(ch.env(), s, at, c);
  if (!planned.leftBecause.empty()) {
    if (say) placement::sayOthersFile(ch, at.path);
    return;
  }
  ch.env().Stdout(fmt::format("[what-if] {}   # {}\n", at.path, at.title));
  ch.env().Stdout(indentLines(planned.document, "  "));
  if (say) sayCarried(ch, at, planned.sources);
}

// The policy files of the browser asked for, or of every browser.
std::vector<PolicyLocation> locationsOf(const Env& env, const std::optional<Browser>& one) {
  std::vector<PolicyLocation> out = policyLocations(env);
  if (one) std::erase_if(out, [&](const PolicyLocation& at) { return at.browser.Key != one->Key; });
  return out;
}

// Writes the policy files of the browser asked for, or of every location;
// gives the number changed and the first failure.
ApplyResult writeStage(Changes& ch, const config::Config& c, State& s, const std::optional<Browser>& one) {
  if (!one) return applyPolicies(ch, c, s);
  return applyBrowserPolicies(ch, c, s, *one);
}

// The state as recorded, for the what-if runs, which never save it: whether
// a file is the kit's depends on it. A state that cannot be read records
// nothing.
State recordedState(const Env& env) {
  LoadedState loaded = loadState(env);
  return loaded.error ? State{} : std::move(loaded.state);
}

// Prints the document of every selected location, as apply's what-if does
// (see printPolicy for `say`).
void printPolicies(const Env& env, const config::Config& c, const std::optional<Browser>& one, bool say) {
  Changes ch(env, true);
  const State s = recordedState(env);
  for (const PolicyLocation& at : locationsOf(env, one)) printPolicy(ch, s, c, at, say);
}

// What-if with a diff or an exit code that tells: the policy files compared
// with the ones on disk, through Changes, on a state that is not saved.
Exit previewStage(const Env& env, const ApplyOptions& o, const config::Config& c, const std::optional<Browser>& one) {
  State scratch = recordedState(env);
  if (o.preview.diff) {
    Changes ch(env, true, true);
    const ApplyResult r = writeStage(ch, c, scratch, one);
    return endWhatIf(env, ch, o.preview, r.error ? Exit::Failure : Exit::Ok);
  }
  // The documents are printed whole as ever; the comparison only counts,
  // its log lines shown as the what-if run's.
  Changes shown(env, true);
  Env silent = env;
  silent.Stdout = [](std::string_view) {};
  Changes ch(silent, true, shown.log());
  const ApplyResult r = writeStage(ch, c, scratch, one);
  printPolicies(env, c, one, false);
  return endWhatIf(env, ch, o.preview, r.error ? Exit::Failure : Exit::Ok);
}

// What apply writes from: the configuration, then the browser asked for.
struct Inputs {
  config::Config config;
  std::optional<Browser> one;
};

Step<Inputs> readInputs(const Env& env, const ApplyOptions& o) {
  // The kit's own file is read as the kit reads its files; one named on
  // the command line as the caller names it.
  auto c = o.storedConfig ? readKitConfig(env) : readConfigFile(o.configPath);
  if (!c) {
    // The path is typed: a setup code in it is shown only masked.
    env.Stderr(code::MaskWithin(fmt::format("cannot use {}: {}\n", o.configPath, c.error().message)));
    return std::unexpected(Exit::Rejected);
  }
  auto one = browserOption(env, o.browserKey);
  if (!one) return std::unexpected(one.error());
  return Inputs{std::move(*c), std::move(*one)};
}

}  // namespace

Parsed<ApplyOptions> parseApply(const Env& env, const Args& args) {
  FlagSet fs = flags(env, "apply");
  const std::string* configFlag = fs.stringFlag("config", "", "path to a configuration file (default: the stored one)");
  const std::string* browserFlag =
      fs.stringFlag("browser", "", "only this browser: " + base::Join(Keys(), ", ") + " (default: all)");
  const WhatIfFlags w = whatIfFlags(fs, "print every policy file and write nothing");
  if (fs.parse(args) != FlagSet::Outcome::Ok) return std::unexpected(Exit::Usage);
  const CommandLine line{
      "apply",
      fmt::format("usage: {} apply [--config <file>] [--browser <key>] [--what-if] [--diff] [--detailed-exitcode]\n",
                  kProgram),
      "other words"};
  if (!nothingLeftOver(env, line, fs.args())) return std::unexpected(Exit::Usage);
  const auto whatIf = readWhatIf(env, line, w);
  if (!whatIf) return std::unexpected(whatIf.error());
  return ApplyOptions{configFlag->empty() ? env.path(kConfigFile) : *configFlag, configFlag->empty(), *browserFlag,
                      whatIf->first, whatIf->second};
}

Exit runApply(const Env& env, const ApplyOptions& o) {
  // A run that writes from the stored configuration reads it only once it
  // holds the kit lock: one queued behind a setup that switches the client
  // must write the new client's policies, not the old one's. A file named
  // with --config is the administrator's own and is checked before anything
  // is touched.
  const bool underLock = o.storedConfig && !o.whatIf;
  std::optional<Inputs> in;
  const auto read = [&]() -> Exit {
    Step<Inputs> r = readInputs(env, o);
    if (!r) return r.error();
    in = std::move(*r);
    return Exit::Ok;
  };
  if (!underLock) {
    if (const Exit e = read(); e != Exit::Ok) return e;
  }

  if (o.preview.diff || o.preview.detailedExit) return previewStage(env, o, in->config, in->one);
  if (o.whatIf) {
    printPolicies(env, in->config, in->one, true);
    return Exit::Ok;
  }

  if (!needRoot(env, "apply")) return Exit::NeedsRoot;
  const auto lock = lockForCommand(env, "apply");
  if (!lock) return lock.error();
  if (underLock) {
    if (const Exit e = read(); e != Exit::Ok) return e;
  }
  const config::Config& c = in->config;
  const std::optional<Browser>& one = in->one;
  std::optional<State> s = loadStateOrSay(env);
  if (!s) return Exit::Failure;
  logx::Logger log = env.logger();
  log.Infof("apply: writing the policies from {}", code::MaskWithin(o.configPath));
  Changes ch(env, o.whatIf, log);

  ApplyResult written = writeStage(ch, c, *s, one);
  if (auto saved = ch.setFile(stateFile(*s, {})); !saved && !written.error) written.error = saved.error();
  if (written.error) {
    log.Errorf("apply failed: {}", written.error->message);
    env.Stderr(fmt::format("apply failed: {}\n", written.error->message));
    return Exit::Failure;
  }
  log.Infof("apply: done, {} policy file(s) changed", written.changed);
  return Exit::Ok;
}

}  // namespace commands
