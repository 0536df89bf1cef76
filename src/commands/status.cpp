// The status command: a read-only report of what the kit has set up.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audit/unapplied.h"
#include "audit/verdict.h"
#include "base/fs.h"
#include "base/jsontext.h"
#include "code/code.h"
#include "commands/commands.h"
#include "commands/flags.h"
#include "commands/monitoring.h"
#include "commands/report_json.h"
#include "desktop/launcher_dir.h"
#include "desktop/timer.h"
#include "kit/client_config.h"
#include "kit/env.h"
#include "kit/hints.h"
#include "kit/hints.h"
#include "kit/last_refresh.h"
#include "kit/state.h"
#include "policy/browsers.h"
#include "reach/browsers.h"

namespace commands {
using audit::checkMachine;
using audit::MachineVerdict;
using audit::Unchecked;
using base::IndentedJSON;
using desktop::kCronScript;
using desktop::kLauncherKinds;
using desktop::kTimerFile;
using desktop::kTimerUnit;
using desktop::launcherDir;
using desktop::LauncherKind;
using desktop::launcherPath;
using kit::CodeNotRead;
using kit::Env;
using kit::kCodeFile;
using kit::kitFile;
using kit::kLogFile;
using kit::kProgram;
using kit::lastRefresh;
using kit::LastRefresh;
using kit::LoadedState;
using kit::State;
using kit::UnitStatus;
using policy::AllBrowsers;
using policy::Browser;
using policy::ByKey;
using reach::findExe;
using reach::launcherBrowser;
using reach::sandboxNotes;

namespace {

// Whether a system path names anything under the root; every failure of the
// look-up counts as absent.
bool present(const Env& env, std::string_view systemPath) {
  return base::fs::exists(env.underRoot(systemPath));
}

std::string presence(const Env& env, std::string_view systemPath) {
  return present(env, systemPath) ? "present" : "absent";
}

// What is known of the stored setup code.
struct CodeFacts {
  enum class Kind { Stored, RootOnly, Missing, Unreadable, Invalid, None } kind = Kind::None;
  std::string masked{};  // Stored
  std::string error{};   // Unreadable
  bool exists = true;    // RootOnly: whether the file is there at all
};

// The masked code for a readable, valid file; for a set-up kit whose file
// cannot be read, that only root may read it (for an ordinary user) or for
// root what is wrong with it; else nothing. The file is read as storedCode
// reads it: a named pipe or a device in its place does not hang status.
CodeFacts codeFacts(const Env& env, bool setUp) {
  using Kind = CodeFacts::Kind;
  using Why = CodeNotRead::Why;
  const auto stored = storedCode(env);
  if (stored) return {Kind::Stored, code::Mask(*stored)};
  const CodeNotRead& why = stored.error();
  if (why.why == Why::Invalid) return {Kind::Invalid};
  if (!setUp) return {};
  if (!env.IsRoot()) return {Kind::RootOnly, "", "", why.why != Why::Missing};
  if (why.why == Why::Missing) return {Kind::Missing};
  return {Kind::Unreadable, "", why.error.message};
}

void reportCode(const Env& env, const CodeFacts& code) {
  using Kind = CodeFacts::Kind;
  switch (code.kind) {
    case Kind::Stored:
      env.Stdout(fmt::format("code:       {}\n", code.masked));
      break;
    case Kind::RootOnly:
      env.Stdout("code:       (stored; readable by root only)\n");
      break;
    case Kind::Missing:
      env.Stdout(fmt::format("code:       missing ({}); the daily refresh does nothing until setup runs again\n",
                             kitFile(kCodeFile)));
      break;
    case Kind::Unreadable:
      env.Stdout(fmt::format("code:       cannot be read ({})\n", code.error));
      break;
    case Kind::Invalid:
    case Kind::None:
      break;
  }
}

void reportLauncher(const Env& env, const State& s) {
  const auto found = launcherBrowser(env, s);
  if (!found) {
    env.Stdout(
        "launcher:   no supported browser installed (Google Chrome, Chromium, Microsoft Edge, Brave or "
        "Firefox from a .deb/.rpm)\n");
    return;
  }
  const auto chosen = ByKey(s.Browser);
  if (chosen && chosen->Key != found->browser.Key) {
    env.Stdout(fmt::format("launcher:   {} ({}); {} was chosen at setup but is not installed\n",
                           found->browser.Title, found->exe, chosen->Title));
    return;
  }
  env.Stdout(fmt::format("launcher:   {} ({})\n", found->browser.Title, found->exe));
}

void reportLifecycle(const Env& env, const lifecycle::State& l) {
  if (l.Off) {
    env.Stdout(fmt::format(
        "state:      switched off since {} (policies removed, launchers open the plain browser)\n", l.OffSince));
  } else if (!l.NotFoundDays.empty()) {
    env.Stdout(fmt::format("state:      server answered 404 on {} day(s)\n", l.NotFoundDays.size()));
  } else {
    env.Stdout("state:      active\n");
  }
}

// How the daily refresh is scheduled.
struct RefreshFacts {
  enum class Kind { Systemd, Cron, None } kind = Kind::None;
  UnitStatus unit{};  // Systemd
};

// systemd is asked once: the verdict's checks already asked it of the timer
// where systemd runs.
RefreshFacts refreshFacts(const Env& env, const MachineVerdict& v) {
  if (present(env, kTimerFile)) {
    RefreshFacts f{RefreshFacts::Kind::Systemd};
    if (v.kit && v.kit->timer) {
      f.unit = *v.kit->timer;
    } else if (env.Sys && env.Sys->HasSystemd()) {
      f.unit = env.Sys->UnitState(std::string(kTimerUnit));
    }
    return f;
  }
  if (present(env, kCronScript)) return {RefreshFacts::Kind::Cron};
  return {};
}

void reportRefresh(const Env& env, const RefreshFacts& f) {
  switch (f.kind) {
    case RefreshFacts::Kind::Systemd:
      env.Stdout(fmt::format("refresh:    systemd timer {} present, enabled={} active={}\n", kTimerUnit,
                             f.unit.enabled, f.unit.active));
      break;
    case RefreshFacts::Kind::Cron:
      env.Stdout(fmt::format("refresh:    {} present (cron.daily)\n", kCronScript));
      break;
    case RefreshFacts::Kind::None:
      env.Stdout("refresh:    not scheduled\n");
      break;
  }
}

// --- the verdict ------------------------------------------------------------

// One problem verify finds, as status lists it: the build it is about (none
// for the kit's own files), the finding and the hint that follows it.
struct Problem {
  std::string build;
  const reach::Finding* finding = nullptr;     // a build's
  const audit::KitFinding* kitFinding = nullptr;  // the kit's files'
  std::string_view hint;
};

std::vector<Problem> problemsOf(const MachineVerdict& v) {
  std::vector<Problem> out;
  for (const reach::BuildReport* r : v.failing()) {
    const std::string name = audit::buildName(r->build);
    for (const reach::Finding& f : r->problems) out.push_back({name, &f, nullptr, audit::hintFor(f)});
  }
  if (v.kit) {
    for (const audit::KitFinding& f : v.kit->problems) out.push_back({"", nullptr, &f, {}});
  }
  return out;
}

std::string problemText(const Problem& p) {
  const std::string& message = p.finding ? p.finding->message : p.kitFinding->message;
  std::string out = p.build.empty() ? message : fmt::format("{}: {}", p.build, message);
  if (!p.hint.empty()) out += fmt::format("; {}", p.hint);
  return out;
}

// The verdict line, right after the first line, and each problem after it:
// what verify would say, in one line each.
void reportVerdict(const Env& env, const MachineVerdict& v, const std::vector<Problem>& problems) {
  std::string out;
  if (v.unchecked != Unchecked::None) {
    out = "verdict:    NOT applied: nothing could be checked; the state line below says why\n";
  } else if (v.ok()) {
    out = "verdict:    all applied: every browser build found applies the client's settings, and the kit's files "
          "are as it wrote them\n";
  } else {
    out = fmt::format("verdict:    NOT all applied: {} problem(s); {}\n", problems.size(), kit::kVerifyHint);
    for (const Problem& p : problems) out += fmt::format("problem:    {}\n", problemText(p));
  }
  env.Stdout(out);
}

// --- JSON -------------------------------------------------------------------

using nlohmann::ordered_json;

ordered_json codeJSON(const CodeFacts& code) {
  using Kind = CodeFacts::Kind;
  static constexpr std::string_view kWords[] = {"stored", "root_only", "missing", "unreadable", "invalid"};
  ordered_json j = ordered_json::object();
  // An ordinary user cannot read the file but can see whether it is there.
  if (code.kind == Kind::RootOnly && !code.exists) {
    j["state"] = "missing";
  } else {
    j["state"] = code.kind == Kind::None ? ordered_json(nullptr) : ordered_json(kWords[static_cast<int>(code.kind)]);
  }
  j["path"] = kitFile(kCodeFile);
  j["masked"] = code.kind == Kind::Stored ? ordered_json(code.masked) : ordered_json(nullptr);
  j["error"] = code.kind == Kind::Unreadable ? ordered_json(code.error) : ordered_json(nullptr);
  return j;
}

ordered_json launcherBrowserJSON(const Env& env, const State& s) {
  ordered_json j = ordered_json::object();
  const auto chosen = ByKey(s.Browser);
  j["chosen"] = chosen ? ordered_json(chosen->Key) : ordered_json(nullptr);
  const auto found = launcherBrowser(env, s);
  j["browser"] = found ? ordered_json(found->browser.Key) : ordered_json(nullptr);
  j["title"] = found ? ordered_json(found->browser.Title) : ordered_json(nullptr);
  j["program"] = found ? ordered_json(found->exe) : ordered_json(nullptr);
  return j;
}

// Whether the daily refresh will run: a timer that systemd has enabled and
// started, or the cron script.
bool scheduled(const RefreshFacts& f) {
  return f.kind == RefreshFacts::Kind::Cron ||
         (f.kind == RefreshFacts::Kind::Systemd && f.unit.enabled && f.unit.active);
}

ordered_json refreshJSON(const RefreshFacts& f, const LastRefresh& last) {
  using Kind = RefreshFacts::Kind;
  const bool systemd = f.kind == Kind::Systemd;
  const bool cron = f.kind == Kind::Cron;
  ordered_json j = ordered_json::object();
  j["mechanism"] = systemd ? ordered_json("systemd") : cron ? ordered_json("cron") : ordered_json(nullptr);
  j["path"] = systemd ? ordered_json(kTimerFile) : cron ? ordered_json(kCronScript) : ordered_json(nullptr);
  j["unit"] = systemd ? ordered_json(kTimerUnit) : ordered_json(nullptr);
  j["enabled"] = systemd ? ordered_json(f.unit.enabled) : ordered_json(nullptr);
  j["active"] = systemd ? ordered_json(f.unit.active) : ordered_json(nullptr);
  j["scheduled"] = scheduled(f);
  j["last_time"] = textOrNull(last.time);
  j["last_outcome"] = textOrNull(last.outcome);
  return j;
}

// "applied", "not_applied" or "not_checked": the verdict line's word.
std::string_view verdictWord(const MachineVerdict& v) {
  if (v.unchecked != Unchecked::None) return "not_checked";
  return v.ok() ? "applied" : "not_applied";
}

ordered_json problemsJSON(const std::vector<Problem>& problems) {
  ordered_json list = ordered_json::array();
  for (const Problem& p : problems) {
    ordered_json j = ordered_json::object();
    j["build"] = textOrNull(p.build);
    if (p.finding) {
      const reach::Finding& f = *p.finding;
      std::vector<std::string> policies;
      if (!f.policy.empty()) policies.push_back(f.policy);
      j.update(findingJSON({f.kind, f.message, f.path, std::move(policies), f.value ? &*f.value : nullptr}));
    } else {
      j.update(findingJSON({p.kitFinding->kind, p.kitFinding->message, p.kitFinding->path, {}, nullptr}));
    }
    j["hint"] = textOrNull(p.hint);
    list.push_back(std::move(j));
  }
  return list;
}

ordered_json statusJSON(const Env& env, const MachineVerdict& v) {
  const LoadedState& loaded = v.loaded;
  ordered_json j = reportHead(env, loaded);
  const State s = loaded.error ? State{} : loaded.state;
  const bool setUp = !s.Browser.empty();
  const CodeFacts code = codeFacts(env, setUp);
  j["code"] = codeJSON(code);
  j["launcher_browser"] = setUp ? launcherBrowserJSON(env, s) : ordered_json(nullptr);
  ordered_json browsers = ordered_json::array();
  for (const Browser& b : AllBrowsers()) {
    const auto exe = findExe(env, b);
    browsers.push_back({{"browser", b.Key},
                        {"title", b.Title},
                        {"program", exe ? ordered_json(*exe) : ordered_json(nullptr)},
                        {"policy_file", b.PolicyPath()},
                        {"policy_file_present", present(env, b.PolicyPath())}});
  }
  j["browsers"] = std::move(browsers);
  ordered_json launchers = ordered_json::array();
  const std::string dir = launcherDir(env, s);
  for (const LauncherKind& l : kLauncherKinds) {
    const std::string path = launcherPath(dir, l);
    launchers.push_back({{"launcher", l.mode}, {"path", path}, {"present", present(env, path)}});
  }
  j["launchers"] = std::move(launchers);
  const RefreshFacts refresh = refreshFacts(env, v);
  j["refresh"] = refreshJSON(refresh, lastRefresh(env.path(kLogFile)));
  j["update_keys"] = env.PubKeys.size();
  j["log"] = kitFile(kLogFile);
  j["notes"] = sandboxNotes(env);
  j["verdict"] = verdictWord(v);
  j["error"] = textOrNull(v.error);
  j["problems"] = problemsJSON(problemsOf(v));
  // verify's verdict, and beside it set up, a code stored, the refresh
  // scheduled and the client neither switched off nor unknown to the server.
  using Kind = CodeFacts::Kind;
  const bool codeStored = code.kind == Kind::Stored || (code.kind == Kind::RootOnly && code.exists);
  j["ok"] = v.ok() && setUp && codeStored && scheduled(refresh) && !s.Lifecycle.Off &&
            s.Lifecycle.NotFoundDays.empty();
  return j;
}

}  // namespace

Parsed<StatusOptions> parseStatus(const Env& env, const Args& args) {
  FlagSet fs = flags(env, "status");
  const bool* json = fs.boolFlag("json", "print one JSON document instead of the report");
  const bool* prometheus = fs.boolFlag("prometheus", "print metrics in Prometheus's text format instead");
  if (fs.parse(args) != FlagSet::Outcome::Ok) return std::unexpected(Exit::Usage);
  const CommandLine line{"status", fmt::format("usage: {} status [--json | --prometheus]\n", kProgram),
                         "other words"};
  if (!nothingLeftOver(env, line, fs.args())) return std::unexpected(Exit::Usage);
  if (*json && *prometheus) {
    env.Stderr(fmt::format("status: --json and --prometheus cannot be given together\n{}", line.usage));
    return std::unexpected(Exit::Usage);
  }
  return StatusOptions{*json, *prometheus};
}

Exit runStatus(const Env& env, const StatusOptions& o) {
  if (o.prometheus) return runPrometheus(env);
  // What verify would say, read once for the whole report.
  const MachineVerdict v = checkMachine(env);
  if (o.json) {
    env.Stdout(IndentedJSON(statusJSON(env, v)));
    return Exit::Ok;
  }
  env.Stdout(fmt::format("{} {} (linux/{})\n", kProgram, env.Version, env.Arch));
  reportVerdict(env, v, problemsOf(v));

  const LoadedState& loaded = v.loaded;
  const State s = loaded.error ? State{} : loaded.state;
  const bool setUp = !s.Browser.empty();

  // A record that cannot be read says so alone: repair rebuilds it, and
  // "not set up" would send the reader to setup instead. So does a record
  // without a client beside a stored code, which repair rebuilds too.
  if (loaded.error || v.unchecked == Unchecked::NoRecord) {
    env.Stdout(fmt::format("state:      {}\n", v.error));
  } else if (setUp) {
    env.Stdout(fmt::format("client:     {}\n", s.ClientName));
  } else if (s.SetupKept) {
    env.Stdout(fmt::format("state:      not set up: {}\n", kit::kSetupKept));
  } else {
    env.Stdout(fmt::format("state:      not set up ({})\n", kit::kSetupHint));
  }
  reportCode(env, codeFacts(env, setUp));
  if (setUp) {
    reportLauncher(env, s);
    reportLifecycle(env, s.Lifecycle);
  }

  for (const Browser& b : AllBrowsers()) {
    const auto exe = findExe(env, b);
    env.Stdout(fmt::format("browser:    {:<15} {:<45} policy file {} ({})\n", b.Title,
                           exe ? *exe : std::string("not installed"), presence(env, b.PolicyPath()),
                           b.PolicyPath()));
  }
  const std::string dir = launcherDir(env, s);
  for (const LauncherKind& l : kLauncherKinds) {
    const std::string launcher = launcherPath(dir, l);
    env.Stdout(fmt::format("launcher:   {} {}\n", launcher, presence(env, launcher)));
  }
  reportRefresh(env, refreshFacts(env, v));
  env.Stdout(fmt::format("keys:       {} update key(s) compiled in (update check is log-only on Linux)\n",
                         env.PubKeys.size()));
  env.Stdout(fmt::format("log:        {}\n", kitFile(kLogFile)));
  for (const std::string& note : sandboxNotes(env)) env.Stdout(fmt::format("note:       {}\n", note));
  return Exit::Ok;
}

}  // namespace commands
