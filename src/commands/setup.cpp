// The setup command: fetches a client's configuration for a setup code and
// makes the machine a managed one (code, configuration, policy files,
// launchers, daily refresh, state), or with --what-if reports all of it.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "audit/unapplied.h"
#include "base/text.h"
#include "code/code.h"
#include "commands/commands.h"
#include "commands/flags.h"
#include "commands/setup_stages.h"
#include "config/config.h"
#include "desktop/timer.h"
#include "kit/changes.h"
#include "kit/env.h"
#include "kit/lock.h"
#include "kit/state.h"
#include "lifecycle/lifecycle.h"
#include "logx/logger.h"
#include "placement/policy_files.h"
#include "policy/browsers.h"
#include "reach/browsers.h"
#include "reach/reach.h"

namespace commands {
using desktop::kTimerUnit;
using kit::Changes;
using kit::Compare;
using kit::Env;
using kit::FileChange;
using kit::kCodeFile;
using kit::kitFile;
using kit::KitLock;
using kit::kLogFile;
using kit::kProgram;
using kit::kTitle;
using kit::needRoot;
using kit::State;
using placement::policySummary;
using policy::Keys;
using reach::sandboxNotes;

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

void printSummary(const Env& env, const State& s, const LauncherChoice& chosen, const Written& o) {
  std::string out = fmt::format("{} is set up for {}.\n", kTitle, base::Quote(s.ClientName));
  for (const std::string& line : policySummary(env, s)) out += fmt::format("  policies:   {}\n", line);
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
        "once one is installed (Google Chrome, Chromium, Microsoft Edge, Brave or Firefox from a .deb or .rpm "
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
  const bool* takeOver = fs.boolFlag("take-over", std::string(kTakeOverUsage));
  const CommandLine line{
      "setup",
      fmt::format("usage: {} setup XXXX-XXXX-XXXX|- [--browser {}] [--take-over] [--what-if] [--diff] "
                  "[--detailed-exitcode]\n",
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
  return SetupOptions{std::move(*setupCode), std::move(*browser), whatIf->first, whatIf->second, *takeOver};
}

Exit runSetup(const Env& env, const SetupOptions& o) {
  if (!o.whatIf && !needRoot(env, "setup")) return Exit::NeedsRoot;
  // The own path is asked for before the kit directory is made, so that a
  // setup that cannot know it leaves nothing behind.
  const auto exe = ownProgramPath(env, "set up");
  if (!exe) return exe.error();
  // The kit lock is held from before the state is loaded to the end.
  // What-if changes nothing and takes no lock.
  const Step<KitLock> lock = o.whatIf ? Step<KitLock>() : lockForCommand(env, "setup");
  if (!lock) return lock.error();
  std::optional<State> s = loadStateOrSay(env);
  if (!s) return Exit::Failure;
  Changes ch(env, o.whatIf, o.preview.diff, o.preview.detailedExit);
  logx::Logger& log = ch.log();

  log.Infof("setup: asking for the configuration of code {} ({} {})", code::Mask(o.code), kProgram, env.Version);
  const auto c = fetchStage(env, o.code, log, "setup");
  if (!c) return c.error();
  const LauncherChoice chosen = chooseBrowser(env, o.browser, *s);
  recordClient(env, *c, chosen.browser, *exe, *s);
  s->Lifecycle = lifecycle::State{};  // setup switches a client on again

  if (o.whatIf) {
    env.Stdout(fmt::format("[what-if] {}: nothing is written. This is what setup would do for {}:\n", kTitle,
                           base::Quote(c->ClientName)));
  }
  if (const Exit stored = storeStage(ch, *c, o.code); stored != Exit::Ok) return stored;
  const Written written = writeStage(ch, *c, *s, *exe, chosen.browser, {.area = "setup", .takeOver = o.takeOver});
  Exit exit = written.exit();
  if (!saveStage(ch, stateFile(*s, {.comment = "what was written, for uninstall"}), "setup")) exit = Exit::Failure;
  if (o.whatIf) return endWhatIf(env, ch, o.preview, exit);

  log.Infof("setup: done for {}, {} policy file(s) changed, launcher browser {}", base::Quote(c->ClientName),
            written.policiesChanged, chosen.browser.Title);
  printSummary(env, *s, chosen, written);
  // What the builds on the machine make of the files now written, last.
  audit::logUnapplied(log, "setup", env, *s);
  return exit;
}

}  // namespace commands
