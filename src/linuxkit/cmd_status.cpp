// The status command: a read-only report of what the kit has set up.

#include <cerrno>
#include <expected>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/fs.h"
#include "code/code.h"
#include "linuxkit/browsers.h"
#include "linuxkit/commands.h"
#include "linuxkit/flags.h"
#include "linuxkit/launchers.h"
#include "linuxkit/state.h"
#include "linuxkit/timer.h"

namespace linuxkit {
namespace {

// Whether a system path names anything under the root; every failure of the
// look-up counts as absent.
bool present(const Env& env, std::string_view systemPath) {
  // env.p puts the name below env.Root: with a Root of "/x", "/etc/a" is looked up at "/x/etc/a",
  // while the report prints the name without the root.
  return base::fs::exists(env.p(systemPath));
}

std::string presence(const Env& env, std::string_view systemPath) {
  return present(env, systemPath) ? "present" : "absent";
}

// The code line: the masked code for a readable, valid file; for a set-up
// kit whose file cannot be read, a placeholder for an ordinary user (who may
// not read it) and for root what is wrong with it; else nothing.
void reportCode(const Env& env, bool setUp) {
  const std::string file = env.path(kCodeFile);
  auto text = base::fs::readFile(file);
  if (!text) {
    // Silent here, because runStatus has already said that nothing is set up.
    if (!setUp) return;
    if (!env.IsRoot()) {
      env.Stdout("code:       (stored; readable by root only)\n");
    } else if (const auto e = base::fs::lstat(file); !e && e.error() == ENOENT) {
      // The second look with lstat tells a name that is gone from one that is there but
      // unreadable. It does not follow links, so a dangling link counts as unreadable, not as
      // missing.
      env.Stdout(fmt::format("code:       missing ({}); the daily refresh does nothing until setup runs again\n",
                             kitFile(kCodeFile)));
    } else {
      env.Stdout(fmt::format("code:       cannot be read ({})\n", text.error().message));
    }
    return;
  }
  // Reached without a set-up state too: a code file that can be read is still reported. Only the
  // masked form may go to the output.
  if (auto c = code::Normalize(*text)) env.Stdout(fmt::format("code:       {}\n", code::Mask(*c)));
}

void reportLauncher(const Env& env, const State& s) {
  const auto found = launcherBrowser(env, s);
  if (!found) {
    env.Stdout(
        "launcher:   no supported browser installed (Google Chrome, Chromium, Microsoft Edge or Brave "
        "from a .deb/.rpm)\n");
    return;
  }
  const auto chosen = ByKey(s.Browser);
  // Both names appear only when the saved key is known and differs from the browser found. A saved
  // key that ByKey does not know falls through to the plain line below.
  if (chosen && chosen->Key != found->browser.Key) {
    env.Stdout(fmt::format("launcher:   {} ({}); {} was chosen at setup but is not installed\n",
                           found->browser.Title, found->exe, chosen->Title));
    return;
  }
  env.Stdout(fmt::format("launcher:   {} ({})\n", found->browser.Title, found->exe));
}

void reportLifecycle(const Env& env, const lifecycle::State& l) {
  // Off is tested first, so a client that is switched off shows no count of 404 days even if some
  // are recorded.
  if (l.Off) {
    env.Stdout(fmt::format(
        "state:      switched off since {} (policies removed, launchers open the plain browser)\n", l.OffSince));
  } else if (!l.NotFoundDays.empty()) {
    env.Stdout(fmt::format("state:      server answered 404 on {} day(s)\n", l.NotFoundDays.size()));
  } else {
    env.Stdout("state:      active\n");
  }
}

void reportRefresh(const Env& env) {
  // The timer file decides before the cron script: where both exist, only the timer is reported.
  if (present(env, kTimerFile)) {
    // Keeps its default values when there is no systemd to ask; the line is still printed, because
    // the file alone proves the timer was written.
    UnitStatus u;
    if (env.Sys && env.Sys->HasSystemd()) u = env.Sys->UnitState(std::string(kTimerUnit));
    env.Stdout(fmt::format("refresh:    systemd timer {} present, enabled={} active={}\n", kTimerUnit,
                           u.enabled, u.active));
  } else if (present(env, kCronScript)) {
    env.Stdout(fmt::format("refresh:    {} present (cron.daily)\n", kCronScript));
  } else {
    env.Stdout("refresh:    not scheduled\n");
  }
}

}  // namespace

Parsed<StatusOptions> parseStatus(const Env& env, const Args& args) {
  // status takes no options and no words at all.
  const CommandLine line{"status", fmt::format("usage: {} status\n", kProgram), ""};
  if (!nothingLeftOver(env, line, args)) return std::unexpected(Exit::Usage);
  return StatusOptions{};
}

// Asks for no root and takes no kit lock itself, so it can catch a running setup halfway. What it
// finds never changes the exit code.
Exit runStatus(const Env& env, const StatusOptions&) {
  env.Stdout(fmt::format("{} {} (linux/{})\n", kProgram, env.Version, env.Arch));

  const LoadedState loaded = loadState(env);
  if (loaded.error) env.Stdout(fmt::format("state:      {}\n", loaded.error->message));
  // After a failed load the report goes on with an empty state, so nothing half-read is shown as
  // fact.
  const State s = loaded.error ? State{} : loaded.state;
  // setUpClient stores the chosen browser's key before setup saves the state, so a filled Browser
  // marks a machine that was set up.
  const bool setUp = !s.Browser.empty();

  if (setUp) {
    env.Stdout(fmt::format("client:     {}\n", s.ClientName));
  } else {
    env.Stdout(fmt::format("state:      not set up (run: sudo {} setup XXXX-XXXX-XXXX)\n", kProgram));
  }
  reportCode(env, setUp);
  if (setUp) {
    reportLauncher(env, s);
    reportLifecycle(env, s.Lifecycle);
  }

  // Lists supported browsers whether installed or not, and without a set-up state too, so leftover
  // policy files show up. The widths only pad: a five-letter title gets ten spaces, and a path
  // over 45 characters pushes the rest to the right.
  for (const Browser& b : Browsers()) {
    const auto exe = findExe(env, b);
    env.Stdout(fmt::format("browser:    {:<15} {:<45} policy file {} ({})\n", b.Title,
                           exe ? *exe : std::string("not installed"), presence(env, b.PolicyPath()),
                           b.PolicyPath()));
  }
  for (std::string_view launcher : {kWorkLauncher, kPrivateLauncher})
    env.Stdout(fmt::format("launcher:   {} {}\n", launcher, presence(env, launcher)));
  reportRefresh(env);
  env.Stdout(fmt::format("keys:       {} update key(s) compiled in (update check is log-only on Linux)\n",
                         env.PubKeys.size()));
  env.Stdout(fmt::format("log:        {}\n", kitFile(kLogFile)));
  for (const std::string& note : sandboxNotes(env)) env.Stdout(fmt::format("note:       {}\n", note));
  return Exit::Ok;
}

}  // namespace linuxkit
