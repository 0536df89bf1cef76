// The setup command: fetches a client's configuration for a setup code and
// makes the machine a managed one (code, configuration, policy files,
// launchers, daily refresh, state), or with --what-if reports all of it.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "code/code.h"
#include "config/config.h"
#include "linuxkit/browsers.h"
#include "linuxkit/changes.h"
#include "linuxkit/commands.h"
#include "linuxkit/flags.h"
#include "linuxkit/kitlock.h"
#include "linuxkit/launchers.h"
#include "linuxkit/policy.h"
#include "linuxkit/program_path.h"
#include "linuxkit/state.h"
#include "linuxkit/storage.h"
#include "linuxkit/timer.h"
#include "logx/logger.h"

namespace linuxkit {
namespace {

// The word that stands for a setup code read from standard input.
constexpr std::string_view kFromStdin = "-";

// The launcher browser: the one asked for, else the one chosen before, else
// the first installed, else the first of the table.
Browser chooseBrowser(const std::optional<Browser>& asked, const State& s,
                      const std::vector<Browser>& installed) {
  if (asked) return *asked;
  if (auto before = ByKey(s.Browser)) return *before;
  if (!installed.empty()) return installed.front();
  return Browsers().front();
}

struct Outcome {
  std::optional<base::Error> policies;
  std::optional<base::Error> launchers;
  std::optional<base::Error> timer;
};

void printSummary(const Env& env, const State& s, const Browser& chosen, bool chosenInstalled,
                  const Outcome& o) {
  std::vector<std::string> titles;
  for (const Browser& b : Browsers()) titles.push_back(b.Title);
  std::string out = fmt::format("{} is set up for {}.\n", kTitle, base::Quote(s.ClientName));
  out += fmt::format("  policies:   {} in each browser's policies/managed folder ({})\n", kPolicyFileName,
                     base::Join(titles, ", "));
  out += fmt::format("  launchers:  {} and {} in the applications menu, opening {}\n",
                     base::Quote(s.ShortcutName + " Work"), base::Quote(s.ShortcutName + " Private+"),
                     chosen.Title);
  if (o.timer) {
    out += fmt::format("  refresh:    NOT enabled ({})\n", o.timer->message);
  } else if (!s.Cron.empty()) {
    out += fmt::format("  refresh:    daily through {} (no systemd on this machine)\n", s.Cron);
  } else {
    out += fmt::format("  refresh:    systemd timer {} (daily at 03:30 and 3 minutes after boot)\n", kTimerUnit);
  }
  out += fmt::format("  log:        {}\n", kitFile(kLogFile));
  if (!chosenInstalled) {
    out += fmt::format(
        "  note:       {} is not installed; the launchers open the first supported browser found, and work "
        "once one is installed (Google Chrome, Chromium, Microsoft Edge or Brave from a .deb or .rpm "
        "package).\n",
        chosen.Title);
  }
  for (const std::string& note : sandboxNotes(env)) out += fmt::format("  note:       {}\n", note);
  if (o.policies) {
    out += fmt::format("  problem:    one or more policy files could not be written ({}); see the log\n",
                       o.policies->message);
  }
  env.Stdout(out);
}

}  // namespace

int cmdSetup(Env& env, const Args& args) {
  const std::vector<std::string> keys = Keys();
  FlagSet fs = flags(env, "setup");
  const std::string* browserFlag = fs.String(
      "browser", "", "browser for the launchers: " + base::Join(keys, ", ") + " (default: the first one installed)");
  const bool* whatIfFlag = fs.Bool("what-if", "print everything that would be written and change nothing");

  const CommandLine line{"setup",
                         fmt::format("usage: {} setup XXXX-XXXX-XXXX|- [--browser {}] [--what-if]\n", kProgram,
                                     base::Join(keys, "|")),
                         "the setup code"};

  // The code may stand before the options or after them; "-" in its place
  // reads it from standard input instead.
  std::optional<std::size_t> codeAt;  // its index in args
  Args leftover;
  FlagSet::Outcome parsed;
  if (!args.empty() && (args[0] == kFromStdin || !args[0].starts_with("-"))) {
    codeAt = 0;
    parsed = fs.Parse(Args(args.begin() + 1, args.end()));
    leftover = fs.Args();
  } else {
    parsed = fs.Parse(args);
    if (!fs.Args().empty()) {
      codeAt = args.size() - fs.Args().size();
      leftover.assign(fs.Args().begin() + 1, fs.Args().end());
    }
  }
  // Off the process list before anything else happens: setup may wait for
  // the server for minutes, and every user can read the process list. The
  // command word is argument 0.
  if (codeAt && args[*codeAt] != kFromStdin) env.HideArg(*codeAt + 1);
  if (parsed != FlagSet::Outcome::Ok) return 2;
  if (!nothingLeftOver(env, line, leftover)) return 2;
  const bool whatIf = *whatIfFlag;

  if (!codeAt || args[*codeAt].empty()) {
    env.Stderr(line.usage);
    return 2;
  }
  std::string rawCode = args[*codeAt];
  if (rawCode == kFromStdin) {
    auto read = env.ReadSecret("Setup code (not shown): ");
    if (!read) {
      env.Stderr(fmt::format("setup: cannot read the setup code from standard input: {}\n", read.error().message));
      return 2;
    }
    if (read->empty()) {
      env.Stderr("setup: no setup code on standard input\n" + line.usage);
      return 2;
    }
    rawCode = std::move(*read);
  }
  const auto normalized = code::Normalize(rawCode);
  if (!normalized) {
    env.Stderr(normalized.error().message + "\n");
    return 10;
  }
  const std::string& setupCode = *normalized;

  std::optional<Browser> asked;
  if (!browserFlag->empty()) {
    asked = ByKey(*browserFlag);
    if (!asked) {
      env.Stderr(fmt::format("unknown browser {} (use one of: {})\n", base::Quote(*browserFlag),
                             base::Join(keys, ", ")));
      return 2;
    }
  }

  if (!whatIf && !needRoot(env, "setup")) return 14;

  // The own path is asked for before the kit directory is made, so that a
  // setup that cannot know it leaves nothing behind.
  base::Result<std::string> exe = env.ExePath ? env.ExePath() : base::Fail("no way to find it");
  if (!exe || exe->empty()) {
    env.Stderr(fmt::format("cannot find the program's own path: {}\n",
                           exe ? std::string("empty path") : exe.error().message));
    return 1;
  }
  // The daily refresh runs this path as root: refuse one that others could
  // change or that the refresh could not start, before anything is fetched
  // or written.
  if (auto r = checkProgramPath(*exe, env.Lstat); !r) {
    env.Stderr(fmt::format("refusing to set up: the daily refresh would run {} as root, but {}\n",
                           base::Quote(*exe), r.error().message));
    return 1;
  }

  // The kit directory holds the kit lock, which is held from before the
  // state is loaded to the end of the command.
  KitLock lock;
  if (!whatIf) {
    if (auto r = env.ensureStateDir(); !r) {
      env.Stderr(fmt::format("cannot prepare {}: {}\n", env.stateDir(), r.error().message));
      return 1;
    }
    auto locked = lockTyped(env, "setup", true);
    if (!locked) {
      if (locked.error().kind != LockError::Kind::TimedOut)
        env.Stderr(fmt::format("cannot lock {}: {}\n", env.path(kLockFile), locked.error().message));
      return 1;
    }
    lock = std::move(*locked);
  }

  LoadedState loaded = loadState(env);
  if (loaded.error) {
    env.Stderr(loaded.error->message + "\n");
    return 1;
  }
  State s = std::move(loaded.state);

  logx::Logger log = env.logger();
  if (whatIf) log.Path.clear();
  log.Infof("setup: asking for the configuration of code {} ({} {})", code::Mask(setupCode), kProgram,
            env.Version);

  FetchedConfig fetched = fetchConfig(env, ctx(env), setupCode);
  switch (fetched.outcome) {
    case FetchOutcome::NotFound:
      log.Warnf("setup: the server does not know this setup code");
      env.Stderr(
          "The server does not know this setup code. Check it in your client portal (Browser tab) and try "
          "again.\n");
      return 11;
    case FetchOutcome::Unreachable:
    case FetchOutcome::OtherStatus:
      log.Warnf("setup: {}", fetched.message);
      env.Stderr(fmt::format(
          "The configuration server could not be used ({}). Check the internet connection and try again.\n",
          fetched.message));
      return 12;
    case FetchOutcome::Rejected:
      log.Errorf("setup: the configuration was rejected: {}", fetched.message);
      env.Stderr(fmt::format("The settings received were not accepted ({}). Please contact your administrator.\n",
                             fetched.message));
      return 13;
    case FetchOutcome::Valid:
      break;
  }
  if (!fetched.config) {  // a valid outcome always carries its configuration
    env.Stderr("The configuration server could not be used (no configuration). Check the internet "
               "connection and try again.\n");
    return 12;
  }
  const config::Config& c = *fetched.config;

  const std::vector<Browser> installed = installedBrowsers(env);
  const Browser chosen = chooseBrowser(asked, s, installed);
  const bool chosenInstalled = std::any_of(installed.begin(), installed.end(),
                                           [&](const Browser& b) { return b.Key == chosen.Key; });

  s.Version = env.Version;
  s.Browser = chosen.Key;
  s.ClientName = c.ClientName;
  s.ShortcutName = config::ShortcutName(c.ClientName);
  s.Lifecycle = lifecycle::State{};

  Changes ch(env, whatIf, log);
  if (whatIf) {
    env.Stdout(fmt::format("[what-if] {}: nothing is written. This is what setup would do for {}:\n", kTitle,
                           base::Quote(c.ClientName)));
  }
  // The code is written every time, never compared: the file is root's
  // alone, and what-if does not read it.
  if (auto r = ch.setFile({.path = kitFile(kCodeFile),
                           .content = setupCode + "\n",
                           .mode = 0600,
                           .compare = Compare::Never,
                           .report = {.comment = "the setup code (root only)"}});
      !r) {
    log.Errorf("setup: cannot store the setup code: {}", r.error().message);
    env.Stderr(fmt::format("cannot store the setup code: {}\n", r.error().message));
    return 1;
  }
  if (auto r = ch.setFile({.path = kitFile(kConfigFile),
                           .content = c.Canonical(),
                           .compare = Compare::WhenWriting,
                           .report = {.comment = "the validated configuration"}});
      !r) {
    log.Errorf("setup: cannot store config.json: {}", r.error().message);
    env.Stderr(fmt::format("cannot store the configuration: {}\n", r.error().message));
    return 1;
  }

  Outcome o;
  const ApplyResult applied = applyPolicies(ch, c, s);
  o.policies = applied.error;
  if (auto r = writeLaunchers(ch, s, *exe, chosen); !r) {
    o.launchers = r.error();
    log.Errorf("setup: launchers: {}", r.error().message);
    env.Stderr(fmt::format("cannot write the launchers: {}\n", r.error().message));
  }
  if (auto r = installTimer(ch, s, *exe); !r) {
    o.timer = r.error();
    log.Errorf("setup: the daily refresh could not be enabled: {}", r.error().message);
    env.Stderr(fmt::format("the daily refresh could not be enabled: {}\n", r.error().message));
  }
  int exit = 0;
  if (o.launchers || o.policies) {
    exit = 1;
  } else if (o.timer) {
    exit = 16;
  }

  if (auto r = ch.setFile({.path = kitFile(kStateFile),
                           .content = encode(s),
                           .compare = Compare::WhenWriting,
                           .report = {.comment = "what was written, for uninstall"}});
      !r) {
    log.Errorf("setup: cannot save the state: {}", r.error().message);
    env.Stderr(fmt::format("cannot save the kit state: {}\n", r.error().message));
    exit = 1;
  }
  if (whatIf) return exit;
  log.Infof("setup: done for {}, {} policy file(s) changed, launcher browser {}", base::Quote(c.ClientName),
            applied.changed, chosen.Title);
  printSummary(env, s, chosen, chosenInstalled, o);
  return exit;
}

}  // namespace linuxkit
