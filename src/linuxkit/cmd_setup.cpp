// The setup command: fetches a client's configuration for a setup code and
// makes the machine a managed one (code, configuration, policy files,
// launchers, daily refresh, state), or with --what-if reports all of it.

#include <algorithm>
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
#include "config/config.h"
#include "linuxkit/browsers.h"
#include "linuxkit/changes.h"
#include "linuxkit/client_config.h"
#include "linuxkit/commands.h"
#include "linuxkit/flags.h"
#include "linuxkit/kitlock.h"
#include "linuxkit/launchers.h"
#include "linuxkit/policy.h"
#include "linuxkit/program_path.h"
#include "linuxkit/reach.h"
#include "linuxkit/state.h"
#include "linuxkit/timer.h"
#include "logx/logger.h"

namespace linuxkit {
namespace {

// The word that stands for a setup code read from standard input.
constexpr std::string_view kFromStdin = "-";

// The words of setup: the code stands before the options or after them.
struct SetupWords {
  FlagSet::Outcome parsed = FlagSet::Outcome::Ok;
  std::optional<std::size_t> codeAt;  // the code's index in args
  Args leftover;                      // the words after the code and the options
};

SetupWords readWords(FlagSet& fs, const Args& args) {
  SetupWords w;
  if (!args.empty() && (args[0] == kFromStdin || !args[0].starts_with("-"))) {
    w.codeAt = 0;
    w.parsed = fs.parse(Args(args.begin() + 1, args.end()));
    w.leftover = fs.args();
  } else {
    w.parsed = fs.parse(args);
    if (!fs.args().empty()) {
      w.codeAt = args.size() - fs.args().size();
      w.leftover.assign(fs.args().begin() + 1, fs.args().end());
    }
  }
  return w;
}

// The canonical code of the word, which may be "-" for standard input.
Step<std::string> readCode(const Env& env, const std::string& word, const std::string& usage) {
  std::string raw = word;
  if (raw == kFromStdin) {
    auto read = env.ReadSecret("Setup code (not shown): ");
    if (!read) {
      env.Stderr(fmt::format("setup: cannot read the setup code from standard input: {}\n", read.error().message));
      return std::unexpected(Exit::Usage);
    }
    if (read->empty()) {
      env.Stderr("setup: no setup code on standard input\n" + usage);
      return std::unexpected(Exit::Usage);
    }
    raw = std::move(*read);
  }
  auto normalized = code::Normalize(raw);
  if (!normalized) {
    env.Stderr(normalized.error().message + "\n");
    return std::unexpected(Exit::NotACode);
  }
  return std::move(*normalized);
}

// The kit's own path, which the daily refresh will run as root; refused
// when others could change it or the refresh could not start it.
Step<std::string> ownProgramPath(const Env& env) {
  base::Result<std::string> exe = env.ExePath ? env.ExePath() : base::Fail("no way to find it");
  if (!exe || exe->empty()) {
    env.Stderr(fmt::format("cannot find the program's own path: {}\n",
                           exe ? std::string("empty path") : exe.error().message));
    return std::unexpected(Exit::Failure);
  }
  if (auto r = checkProgramPath(*exe, env.Lstat); !r) {
    env.Stderr(fmt::format("refusing to set up: the daily refresh would run {} as root, but {}\n",
                           base::Quote(*exe), r.error().message));
    return std::unexpected(Exit::Failure);
  }
  return std::move(*exe);
}

// Fetches the configuration of the code; every outcome but a valid one
// stops setup before anything is written.
Step<config::Config> fetchStage(const Env& env, const std::string& setupCode, logx::Logger& log) {
  log.Infof("setup: asking for the configuration of code {} ({} {})", code::Mask(setupCode), kProgram,
            env.Version);
  FetchedConfig fetched = fetchConfig(env, runDeadline(env), setupCode);
  switch (fetched.outcome) {
    case FetchOutcome::NotFound:
      log.Warnf("setup: the server does not know this setup code");
      env.Stderr(
          "The server does not know this setup code. Check it in your client portal (Browser tab) and try "
          "again.\n");
      return std::unexpected(Exit::UnknownCode);
    case FetchOutcome::Unreachable:
    case FetchOutcome::OtherStatus:
      log.Warnf("setup: {}", fetched.message);
      env.Stderr(fmt::format(
          "The configuration server could not be used ({}). Check the internet connection and try again.\n",
          fetched.message));
      return std::unexpected(Exit::ServerUnusable);
    case FetchOutcome::Rejected:
      log.Errorf("setup: the configuration was rejected: {}", fetched.message);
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

// The launcher browser and whether it is installed.
struct LauncherChoice {
  Browser browser;
  bool installed = false;
};

// The launcher browser: the one asked for, else the one chosen before, else
// the first installed, else the first of the table.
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

// The state of a client set up now: its names, its browser, switched on.
void setUpClient(const Env& env, const config::Config& c, const Browser& chosen, State& s) {
  s.Version = env.Version;
  s.Browser = chosen.Key;
  s.ClientName = c.ClientName;
  s.ShortcutName = config::ShortcutName(c.ClientName);
  s.Lifecycle = lifecycle::State{};
}

// Stores the code and the configuration. The code is written every time,
// never compared: the file is root's alone, and what-if does not read it.
Exit storeStage(Changes& ch, const config::Config& c, const std::string& setupCode) {
  struct Stored {
    FileChange change;
    std::string_view logged;  // how the log line names it
    std::string_view said;    // how the message names it
  };
  const Stored stored[] = {
      {{.path = kitFile(kCodeFile),
        .content = setupCode + "\n",
        .mode = 0600,
        .compare = Compare::Never,
        .report = {.comment = "the setup code (root only)"}},
       "the setup code",
       "the setup code"},
      {configFile(c, {.comment = "the validated configuration"}),
       "config.json",
       "the configuration"},
  };
  for (const Stored& f : stored) {
    if (auto r = ch.setFile(f.change); !r) {
      ch.log().Errorf("setup: cannot store {}: {}", f.logged, r.error().message);
      ch.env().Stderr(fmt::format("cannot store {}: {}\n", f.said, r.error().message));
      return Exit::Failure;
    }
  }
  return Exit::Ok;
}

// What went wrong in the write stage; each goes on without the others.
struct Outcome {
  int policiesChanged = 0;
  std::optional<base::Error> policies;
  std::optional<base::Error> launchers;
  std::optional<base::Error> timer;

  Exit exit() const {
    if (launchers || policies) return Exit::Failure;
    if (timer) return Exit::RefreshNotScheduled;
    return Exit::Ok;
  }
};

// The policy files, the launchers and the daily refresh.
Outcome writeStage(Changes& ch, const config::Config& c, State& s, const std::string& exe, const Browser& chosen) {
  Outcome o;
  const ApplyResult applied = applyPolicies(ch, c, s);
  o.policiesChanged = applied.changed;
  o.policies = applied.error;
  if (auto r = writeLaunchers(ch, s, exe, chosen); !r) {
    o.launchers = r.error();
    ch.log().Errorf("setup: launchers: {}", r.error().message);
    ch.env().Stderr(fmt::format("cannot write the launchers: {}\n", r.error().message));
  }
  if (auto r = installTimer(ch, s, exe); !r) {
    o.timer = r.error();
    ch.log().Errorf("setup: the daily refresh could not be enabled: {}", r.error().message);
    ch.env().Stderr(fmt::format("the daily refresh could not be enabled: {}\n", r.error().message));
  }
  return o;
}

// Saves the state: what was written, for uninstall. False on a failure,
// which it has said.
bool saveStage(Changes& ch, const State& s) {
  auto r = ch.setFile(stateFile(s, {.comment = "what was written, for uninstall"}));
  if (r) return true;
  ch.log().Errorf("setup: cannot save the state: {}", r.error().message);
  ch.env().Stderr(fmt::format("cannot save the kit state: {}\n", r.error().message));
  return false;
}

void printSummary(const Env& env, const State& s, const LauncherChoice& chosen, const Outcome& o,
                  const std::vector<std::string>& unapplied) {
  std::vector<std::string> titles;
  for (const Browser& b : Browsers()) titles.push_back(b.Title);
  std::string out = fmt::format("{} is set up for {}.\n", kTitle, base::Quote(s.ClientName));
  out += fmt::format("  policies:   {} in each browser's policies/managed folder ({})\n", kPolicyFileName,
                     base::Join(titles, ", "));
  for (const std::string& w : unapplied) out += fmt::format("  warning:    {}\n", w);
  out += fmt::format("  launchers:  {} and {} in the applications menu, opening {}\n",
                     base::Quote(s.ShortcutName + " Work"), base::Quote(s.ShortcutName + " Private+"),
                     chosen.browser.Title);
  if (o.timer) {
    out += fmt::format("  refresh:    NOT enabled ({})\n", o.timer->message);
  } else if (!s.Cron.empty()) {
    out += fmt::format("  refresh:    daily through {} (no systemd on this machine)\n", s.Cron);
  } else {
    out += fmt::format("  refresh:    systemd timer {} (daily at 03:30 and 3 minutes after boot)\n", kTimerUnit);
  }
  out += fmt::format("  log:        {}\n", kitFile(kLogFile));
  if (!chosen.installed) {
    out += fmt::format(
        "  note:       {} is not installed; the launchers open the first supported browser found, and work "
        "once one is installed (Google Chrome, Chromium, Microsoft Edge or Brave from a .deb or .rpm "
        "package).\n",
        chosen.browser.Title);
  }
  for (const std::string& note : sandboxNotes(env)) out += fmt::format("  note:       {}\n", note);
  if (o.policies) {
    out += fmt::format("  problem:    one or more policy files could not be written ({}); see the log\n",
                       o.policies->message);
  }
  env.Stdout(out);
}

}  // namespace

Parsed<SetupOptions> parseSetup(const Env& env, const Args& args) {
  const std::vector<std::string> keys = Keys();
  FlagSet fs = flags(env, "setup");
  const std::string* browserFlag = fs.stringFlag(
      "browser", "", "browser for the launchers: " + base::Join(keys, ", ") + " (default: the first one installed)");
  const WhatIfFlags w = whatIfFlags(fs, "print everything that would be written and change nothing");
  const CommandLine line{
      "setup",
      fmt::format("usage: {} setup XXXX-XXXX-XXXX|- [--browser {}] [--what-if] [--diff] [--detailed-exitcode]\n",
                  kProgram, base::Join(keys, "|")),
      "the setup code"};

  // "-" in the code's place reads it from standard input instead.
  const SetupWords words = readWords(fs, args);
  // Off the process list before anything else happens: setup may wait for
  // the server for minutes, and every user can read the process list. The
  // command word is argument 0.
  if (words.codeAt && args[*words.codeAt] != kFromStdin) env.HideArg(*words.codeAt + 1);
  if (words.parsed != FlagSet::Outcome::Ok) return std::unexpected(Exit::Usage);
  if (!nothingLeftOver(env, line, words.leftover)) return std::unexpected(Exit::Usage);
  if (!words.codeAt || args[*words.codeAt].empty()) {
    env.Stderr(line.usage);
    return std::unexpected(Exit::Usage);
  }
  const auto whatIf = readWhatIf(env, line, w);
  if (!whatIf) return std::unexpected(whatIf.error());
  auto setupCode = readCode(env, args[*words.codeAt], line.usage);
  if (!setupCode) return std::unexpected(setupCode.error());
  auto browser = browserOption(env, *browserFlag);
  if (!browser) return std::unexpected(browser.error());
  return SetupOptions{std::move(*setupCode), std::move(*browser), whatIf->first, whatIf->second};
}

Exit runSetup(const Env& env, const SetupOptions& o) {
  if (!o.whatIf && !needRoot(env, "setup")) return Exit::NeedsRoot;
  // The own path is asked for before the kit directory is made, so that a
  // setup that cannot know it leaves nothing behind.
  const auto exe = ownProgramPath(env);
  if (!exe) return exe.error();
  // The kit lock is held from before the state is loaded to the end.
  // What-if changes nothing and takes no lock.
  const Step<KitLock> lock = o.whatIf ? Step<KitLock>() : lockForCommand(env, "setup");
  if (!lock) return lock.error();
  std::optional<State> s = loadStateOrSay(env);
  if (!s) return Exit::Failure;
  logx::Logger log = commandLogger(env, o.whatIf);

  const auto c = fetchStage(env, o.code, log);
  if (!c) return c.error();
  const LauncherChoice chosen = chooseBrowser(env, o.browser, *s);
  setUpClient(env, *c, chosen.browser, *s);

  Changes ch(env, o.whatIf, log, o.preview.diff);
  if (o.whatIf) {
    env.Stdout(fmt::format("[what-if] {}: nothing is written. This is what setup would do for {}:\n", kTitle,
                           base::Quote(c->ClientName)));
  }
  if (const Exit stored = storeStage(ch, *c, o.code); stored != Exit::Ok) return stored;
  const Outcome written = writeStage(ch, *c, *s, *exe, chosen.browser);
  Exit exit = written.exit();
  if (!saveStage(ch, *s)) exit = Exit::Failure;
  if (o.whatIf) return endWhatIf(env, ch, o.preview, exit);

  log.Infof("setup: done for {}, {} policy file(s) changed, launcher browser {}", base::Quote(c->ClientName),
            written.policiesChanged, chosen.browser.Title);
  // What the builds on the machine make of the files now written.
  printSummary(env, *s, chosen, written, reachWarnings(env, *c, recordsEnrollmentFile(*s)));
  return exit;
}

}  // namespace linuxkit
