#include "audit/verify_kit.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "audit/refresh_runs.h"
#include "base/fs.h"
#include "base/text.h"
#include "code/code.h"
#include "desktop/desktop_entry.h"
#include "desktop/launcher_dir.h"
#include "desktop/timer.h"
#include "kit/changes.h"
#include "kit/client_config.h"
#include "kit/env.h"
#include "kit/state.h"
#include "policy/browsers.h"

namespace audit {
using desktop::cleanLine;
using desktop::CronScriptText;
using desktop::DesktopEntry;
using desktop::kCronScript;
using desktop::kLauncherKinds;
using desktop::kServiceFile;
using desktop::kServiceUnit;
using desktop::kTimerFile;
using desktop::kTimerUnit;
using desktop::launcherDir;
using desktop::LauncherKind;
using desktop::launcherPath;
using desktop::ServiceUnitText;
using desktop::TimerUnitText;
using kit::Env;
using kit::kCodeFile;
using kit::kConfigFile;
using kit::kitFile;
using kit::kStateFile;
using kit::State;
using kit::kMaxCodeFile;
using kit::Unread;
using kit::whyUnread;
using policy::ByKey;

namespace {

// The largest kit file read: the launchers, units and script are far
// smaller. A larger one is not read: it is unusable whatever it holds.
constexpr std::size_t kMaxKitFile = 65536;

// One of the kit's files as verify reads it: the text, or how it stands.
struct KitRead {
  std::optional<std::string> text;
  KitFileState state = KitFileState::InPlace;  ///< Missing, RootOnly, Unreadable or Unusable without text
  std::string words;                           ///< why, after the file's name
};

// Reads a kit file the way the kit reads every file another hand may have
// put there (base::fs::readUntrusted): a named pipe or a device in its place
// would hang verify, a link could show a file only root may read.
KitRead readKitFile(const Env& env, const std::string& full, std::size_t limit) {
  auto text = base::fs::readUntrusted(full, limit);
  if (text) return {std::move(*text), KitFileState::InPlace, {}};
  const base::fs::Skipped& why = text.error();
  switch (why.why) {
    case base::fs::Skip::Missing:
      return {std::nullopt, KitFileState::Missing, why.words()};
    case base::fs::Skip::Unreadable: {
      const bool denied = why.err == EACCES || why.err == EPERM;
      const bool root = env.IsRoot && env.IsRoot();
      return {std::nullopt, denied && !root ? KitFileState::RootOnly : KitFileState::Unreadable, why.words()};
    }
    default:
      return {std::nullopt, KitFileState::Unusable, why.words()};
  }
}

}  // namespace

std::string setupHint() { return std::string(kit::kSetupHint); }

namespace {

// The lines of a desktop entry or unit by key ("Exec" of "Exec=..."; a
// line without "=" is its own key), each key with its values in order.
std::map<std::string, std::vector<std::string>> linesByKey(std::string_view text, std::vector<std::string>* order) {
  std::map<std::string, std::vector<std::string>> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.empty()) continue;
    const std::size_t eq = line.find('=');
    const std::string key(line.substr(0, eq));
    if (order && !out.contains(key)) order->push_back(key);
    out[key].emplace_back(eq == std::string_view::npos ? std::string_view{} : line.substr(eq + 1));
  }
  return out;
}

// What differs between a file and what the kit writes there, in words: the
// kit's keys whose lines differ, in the kit's order, then whether the file
// has lines of its own. Empty when only the layout differs.
std::string differingKeys(std::string_view have, std::string_view want) {
  std::vector<std::string> order;
  const auto wanted = linesByKey(want, &order);
  const auto had = linesByKey(have, nullptr);
  std::vector<std::string> differ;
  for (const std::string& key : order) {
    const auto h = had.find(key);
    if (h == had.end() || h->second != wanted.at(key)) differ.push_back(key);
  }
  const bool extra = std::any_of(had.begin(), had.end(), [&](const auto& kv) { return !wanted.contains(kv.first); });
  std::string out = base::Join(differ, ", ");
  if (extra) out += out.empty() ? "lines the kit does not write" : " and lines the kit does not write";
  return out;
}

// The value of a key in a desktop entry; empty when it has none.
std::string valueOf(std::string_view text, const std::string& key) {
  const auto lines = linesByKey(text, nullptr);
  const auto it = lines.find(key);
  return it == lines.end() || it->second.empty() ? std::string() : it->second.front();
}

class KitCheck {
 public:
  KitCheck(const Env& env, KitReport& report) : env_(env), r_(report) {}

  void problem(std::string kind, std::string message, std::string path) {
    r_.problems.push_back({std::move(kind), std::move(message), std::move(path)});
  }
  void note(std::string kind, std::string message, std::string path = {}) {
    r_.notes.push_back({std::move(kind), std::move(message), std::move(path)});
  }
  KitFileState& add(std::string path, std::string role, KitFileState state) {
    r_.files.push_back({std::move(path), std::move(role), state});
    return r_.files.back().state;
  }

  // A file the kit writes whole; `want` empty: its content cannot be known
  // here, and only that it is there counts. Gives what it found, with the
  // text when it could be read.
  KitFileState compare(const std::string& path, std::string_view role, const std::string& want,
                       std::string* have = nullptr) {
    KitRead read = readKitFile(env_, env_.underRoot(path), kMaxKitFile);
    KitFileState state = read.state;
    if (read.text && !want.empty() && *read.text != want) state = KitFileState::Changed;
    if (state == KitFileState::Unreadable || state == KitFileState::Unusable) {
      const bool unusable = state == KitFileState::Unusable;
      problem(unusable ? "unusable" : "unreadable", fmt::format("{} {}; {}", path, read.words, kRepairHint), path);
    }
    if (read.text && have) *have = std::move(*read.text);
    return add(path, std::string(role), state);
  }

  const Env& env() const { return env_; }
  KitReport& report() { return r_; }

 private:
  const Env& env_;
  KitReport& r_;
};

// A file that the caller may not read: a note, not a problem.
void rootOnlyNote(KitCheck& check, const std::string& path) {
  check.note("root_only",
             fmt::format("{} is readable by root only, so it can be checked only by root ({})", path,
                         kit::kVerifyHint),
             path);
}

void checkLaunchers(KitCheck& check, const State& s) {
  const std::string name = s.LauncherName.empty() ? s.ShortcutName : s.LauncherName;
  if (name != s.ShortcutName) {
    // The daily refresh recorded a new client name; the launchers keep the
    // one they were written with until repair or setup writes them again.
    check.note("renamed",
               fmt::format("the launchers carry the client's earlier name {}; {} to name them {}",
                           base::Quote(cleanLine(name)), kRepairHint, base::Quote(cleanLine(s.ShortcutName))));
  }
  const auto browser = ByKey(s.Browser);
  const std::string& program = check.report().program;
  // Where the state records them, or where setup and repair would put them.
  const std::string dir = launcherDir(check.env(), s);
  for (const LauncherKind& l : kLauncherKinds) {
    const std::string path = launcherPath(dir, l);
    const std::string want = browser && !program.empty()
                                 ? DesktopEntry(l.mode, name, program, s.Version, *browser)
                                 : std::string();
    std::string have;
    switch (check.compare(path, "launcher", want, &have)) {
      case KitFileState::Missing:
        check.problem("missing",
                      fmt::format("{} is missing: the applications menu has no {} entry; {}", path,
                                  base::Quote(cleanLine(name) + std::string(l.suffix)), kRepairHint),
                      path);
        break;
      case KitFileState::Changed: {
        const std::string keys = differingKeys(have, want);
        const std::string exec = valueOf(have, "Exec");
        std::string message = fmt::format("{} differs from what the kit wrote{}", path,
                                          keys.empty() ? " in its layout" : " in " + keys);
        if (exec != valueOf(want, "Exec"))
          message += fmt::format(": the menu entry runs {}", exec.empty() ? "nothing" : base::Quote(exec));
        check.problem("changed", fmt::format("{}; {}", message, kRepairHint), path);
        break;
      }
      case KitFileState::RootOnly:
        rootOnlyNote(check, path);
        break;
      default:
        break;
    }
  }
}

// A unit file or the cron script of the daily refresh; gives what it found.
KitFileState checkRefreshFile(KitCheck& check, const std::string& path, std::string_view role,
                              const std::string& want, bool listKeys) {
  std::string have;
  const KitFileState state = check.compare(path, role, want, &have);
  switch (state) {
    case KitFileState::Missing:
      check.problem("missing",
                    fmt::format("{} is missing: the client's settings are not refreshed daily; {}", path, kRepairHint),
                    path);
      break;
    case KitFileState::Changed: {
      const std::string keys = listKeys ? differingKeys(have, want) : std::string();
      check.problem("changed",
                    fmt::format("{} differs from what the kit wrote{}; {}", path, keys.empty() ? "" : " in " + keys,
                                kRepairHint),
                    path);
      break;
    }
    case KitFileState::RootOnly:
      rootOnlyNote(check, path);
      break;
    default:
      break;
  }
  return state;
}

void addFindings(KitReport& r, RunFindings&& found) {
  for (KitFinding& f : found.problems) r.problems.push_back(std::move(f));
  for (KitFinding& f : found.notes) r.notes.push_back(std::move(f));
}

void checkRefresh(KitCheck& check) {
  const Env& env = check.env();
  KitReport& r = check.report();
  const std::string& program = r.program;
  RunFindings runs;
  // Where the daily refresh is, setup and repair put it: a timer where
  // systemd runs, the cron script elsewhere. Beside the files, what will
  // really run: the script as run-parts finds it, the units as systemd has
  // loaded them.
  if (!(env.Sys && env.Sys->HasSystemd())) {
    r.refresh = "cron";
    const std::string script(kCronScript);
    (void)checkRefreshFile(check, script, "cron_script", program.empty() ? std::string() : CronScriptText(program),
                           false);
    checkCronRuns(env, script, runs);
    addFindings(r, std::move(runs));
    return;
  }
  r.refresh = "systemd";
  UnitsSeen seen;
  seen.program = program;
  seen.serviceFile = checkRefreshFile(check, std::string(kServiceFile), "service_unit",
                                      program.empty() ? std::string() : ServiceUnitText(program), true);
  seen.timerFile = checkRefreshFile(check, std::string(kTimerFile), "timer_unit", TimerUnitText(), true);
  seen.timer = env.Sys->UnitState(std::string(kTimerUnit));
  seen.loaded = env.Sys->Definitions({std::string(kServiceUnit), std::string(kTimerUnit)});
  r.timer = seen.timer;
  checkUnitsRun(seen, runs);
  addFindings(r, std::move(runs));
}

// Gives whether a setup code is stored and readable as one.
bool checkCode(KitCheck& check) {
  const std::string path = kitFile(kCodeFile);
  const KitRead read = readKitFile(check.env(), check.env().underRoot(path), kMaxCodeFile);
  if (read.text) {
    if (code::Normalize(*read.text)) {
      check.add(path, "setup_code", KitFileState::InPlace);
      return true;
    }
    check.add(path, "setup_code", KitFileState::Invalid);
    check.problem("invalid",
                  fmt::format("{} does not hold a setup code: the daily refresh stops at it; {}", path, setupHint()),
                  path);
    return false;
  }
  check.add(path, "setup_code", read.state);
  switch (read.state) {
    case KitFileState::Missing:
      check.problem("missing",
                    fmt::format("{} is missing: the daily refresh cannot ask for the client's configuration; {}",
                                path, setupHint()),
                    path);
      return false;
    case KitFileState::RootOnly:
      rootOnlyNote(check, path);
      return true;
    default:
      break;
  }
  // Repair does not write the code: only setup with it puts the file right.
  check.problem(read.state == KitFileState::Unusable ? "unusable" : "unreadable",
                fmt::format("{} {}: the daily refresh cannot ask for the client's configuration; {}", path,
                            read.words, setupHint()),
                path);
  return false;
}

void checkConfig(KitCheck& check, const base::Result<config::Config>& config, bool codeStored) {
  const std::string path = kitFile(kConfigFile);
  if (config) {
    check.add(path, "configuration", KitFileState::InPlace);
    return;
  }
  // repair asks the server again with the stored code; without one only
  // setup with the code can.
  const std::string hint =
      codeStored ? std::string(kRepairHint) + " (it asks the server again with the stored setup code)" : setupHint();
  const KitRead read = readKitFile(check.env(), check.env().underRoot(path), config::kMaxDocument);
  if (read.state == KitFileState::Missing) {
    check.add(path, "configuration", KitFileState::Missing);
    check.problem("missing",
                  fmt::format("{} is missing: the launchers and verify have no client settings to work from; {}", path,
                              hint),
                  path);
    return;
  }
  if (!read.text) {
    const bool unusable = read.state == KitFileState::Unusable;
    check.add(path, "configuration", unusable ? KitFileState::Unusable : KitFileState::Unreadable);
    check.problem(unusable ? "unusable" : "unreadable", fmt::format("{} {}; {}", path, read.words, hint), path);
    return;
  }
  // Read, and yet not a configuration: validation says what is wrong.
  check.add(path, "configuration", KitFileState::Invalid);
  check.problem("invalid",
                fmt::format("{} is not a valid configuration ({}); {}", path, config.error().message, hint), path);
}

}  // namespace

std::string_view kitFileStateWord(KitFileState s) {
  switch (s) {
    case KitFileState::InPlace: return "in_place";
    case KitFileState::Missing: return "missing";
    case KitFileState::Changed: return "changed";
    case KitFileState::Unreadable: return "unreadable";
    case KitFileState::Invalid: return "invalid";
    case KitFileState::RootOnly: return "root_only";
    case KitFileState::Unusable: return "unusable";
  }
  return "in_place";
}

KitReport checkKit(const Env& env, const State& s, const base::Result<config::Config>& config) {
  KitReport r;
  KitCheck check(env, r);
  r.programRecorded = !s.Program.empty();
  if (r.programRecorded) {
    r.program = s.Program;
  } else if (env.ExePath) {
    // A record of an earlier release: what this program would write.
    if (auto exe = env.ExePath(); exe) r.program = *exe;
    check.note("not_recorded",
               fmt::format("the state does not record the program that the launchers and the daily refresh run (an "
                           "earlier release wrote it); they are compared with what {} writes; {} to record it",
                           r.program.empty() ? std::string("this program") : r.program, kRepairHint));
  }
  checkLaunchers(check, s);
  checkRefresh(check);
  const bool codeStored = checkCode(check);
  checkConfig(check, config, codeStored);
  check.add(kitFile(kStateFile), "state", KitFileState::InPlace);
  return r;
}

}  // namespace audit
