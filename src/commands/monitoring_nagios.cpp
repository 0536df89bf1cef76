// verify --nagios: verify's verdict as a monitoring plugin reports it.
// The shape follows the monitoring-plugins development guidelines: the
// first line "SERVICE STATUS - text | perfdata", further lines of detail,
// and the state in the exit code. Nothing depends on a terminal: no
// colour, no width, only Stdout.

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "audit/verdict.h"
#include "base/text.h"
#include "commands/monitoring.h"
#include "kit/env.h"
#include "kit/monitor_facts.h"

namespace commands {
using audit::checkMachine;
using audit::KitFinding;
using audit::MachineVerdict;
using audit::Unchecked;
using kit::Env;
using kit::RefreshTimes;
using kit::UpdateFound;

namespace {

constexpr std::string_view kService = "ORVANTHE-BROWSER";

// One line of plugin output: a "|" would start performance data where the
// monitoring system reads text, and a line feed a line of its own.
std::string oneLine(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '|', '/');
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

// The reasons of the status line, the worst first.
struct Reasons {
  std::vector<std::string> critical;
  std::vector<std::string> warning;
};

Reasons reasonsOf(const Env& env, const MachineVerdict& v, const RefreshTimes& t, const UpdateFound& u) {
  Reasons r;
  const auto failing = v.failing();
  if (!failing.empty()) {
    std::vector<std::string> titles;
    for (const auto* b : failing) titles.push_back(b->build.title);
    r.critical.push_back(fmt::format("{} of {} browser build(s) will not apply the client's settings ({})",
                                     failing.size(), v.builds.size(), base::Join(titles, ", ")));
  }
  if (v.kit && !v.kit->ok())
    r.critical.push_back(
        fmt::format("the kit's own files are not all in place ({} problem(s))", v.kit->problems.size()));
  if (t.overdue)
    r.warning.push_back(t.lastOk.empty()
                            ? std::string("no refresh has ended well for more than two days")
                            : fmt::format("the last successful refresh started {}, more than two days ago", t.lastOk));
  if (u.newer) r.warning.push_back(fmt::format("version {} is published (running {})", u.version, env.Version));
  return r;
}

std::string okReason(const MachineVerdict& v) {
  if (v.builds.empty()) return "no browser build found, nothing to apply; the kit's own files are in place";
  return fmt::format("all {} browser build(s) apply the client's settings; the kit's own files are in place",
                     v.builds.size());
}

// Performance data: counts with the critical threshold 0 (any above is
// critical), and the age of the last successful refresh in seconds with
// the warning threshold of two days.
std::string perfdata(const Env& env, const MachineVerdict& v, const RefreshTimes& t) {
  std::string out = fmt::format("builds={};;;0 failing={};;0;0 kit_problems={};;0;0", v.builds.size(),
                                v.failing().size(), v.kit ? v.kit->problems.size() : 0);
  if (t.lastOkEpoch) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(env.Now().time_since_epoch()).count();
    out += fmt::format(" refresh_age={}s;{};;0", std::max<long long>(0, now - *t.lastOkEpoch),
                       kit::kRefreshOverdue.count());
  }
  return out;
}

// The lines after the status line: each build, the kit's files, the refresh
// and the update.
std::string details(const Env& env, const MachineVerdict& v, const RefreshTimes& t, const UpdateFound& u) {
  std::string out;
  for (const auto& b : v.builds) {
    out += fmt::format("{}: {}\n", oneLine(b.build.title),
                       b.applies() ? "applies the client's settings" : "will NOT apply the client's settings");
    for (const auto& f : b.problems) out += fmt::format("  problem: {}\n", oneLine(f.message));
  }
  out += v.kit->ok() ? "The kit's own files: all in place\n" : "The kit's own files: NOT all in place\n";
  for (const KitFinding& f : v.kit->problems) out += fmt::format("  problem: {}\n", oneLine(f.message));
  for (const KitFinding& f : v.kit->notes) out += fmt::format("  note: {}\n", oneLine(f.message));
  out += fmt::format("Last successful refresh: {}\n", t.lastOk.empty() ? "none in the log" : t.lastOk);
  if (!u.version.empty())
    out += fmt::format("Published version: {} (running {})\n", oneLine(u.version), env.Version);
  return out;
}

}  // namespace

std::string_view pluginWord(PluginStatus s) {
  switch (s) {
    case PluginStatus::Ok: return "OK";
    case PluginStatus::Warning: return "WARNING";
    case PluginStatus::Critical: return "CRITICAL";
    case PluginStatus::Unknown: break;
  }
  return "UNKNOWN";
}

PluginReport nagiosReport(const Env& env, const MachineVerdict& v) {
  if (v.unchecked != Unchecked::None)
    return {PluginStatus::Unknown, fmt::format("{} UNKNOWN - {}\n", kService, oneLine(v.error))};
  const RefreshTimes t = kit::refreshTimes(env);
  const UpdateFound u = kit::updateFound(v.loaded.state, env.Version);
  const Reasons r = reasonsOf(env, v, t, u);
  const PluginStatus status = !r.critical.empty()  ? PluginStatus::Critical
                              : !r.warning.empty() ? PluginStatus::Warning
                                                   : PluginStatus::Ok;
  std::vector<std::string> why = r.critical;
  why.insert(why.end(), r.warning.begin(), r.warning.end());
  const std::string reason = why.empty() ? okReason(v) : base::Join(why, "; ");
  return {status, fmt::format("{} {} - {} | {}\n{}", kService, pluginWord(status), oneLine(reason),
                              perfdata(env, v, t), details(env, v, t, u))};
}

int runNagios(const Env& env) {
  const PluginReport r = nagiosReport(env, checkMachine(env));
  env.Stdout(r.text);
  return static_cast<int>(r.status);
}

bool asksForNagios(const Args& args) {
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a == "--nagios" || a == "-nagios" || a.starts_with("--nagios=") || a.starts_with("-nagios=")) return true;
  }
  return false;
}

int nagiosUsageFailure(const Env& env, std::string_view usage) {
  while (usage.ends_with('\n')) usage.remove_suffix(1);
  env.Stdout(fmt::format("{} UNKNOWN - wrong arguments; {}\n", kService, oneLine(usage)));
  return static_cast<int>(PluginStatus::Unknown);
}

}  // namespace commands
