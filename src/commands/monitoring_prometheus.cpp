// status --prometheus and the daily refresh's metrics file: verify's
// verdict in Prometheus's text exposition format (version 0.0.4), as the
// textfile collector of prometheus-node-exporter reads it. Every metric
// is a gauge with its HELP and TYPE lines; times are seconds since the
// epoch, and a time the log does not show has no sample.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "audit/verdict.h"
#include "base/fs.h"
#include "commands/monitoring.h"
#include "kit/changes.h"
#include "kit/env.h"
#include "kit/monitor_facts.h"
#include "kit/state.h"
#include "reach/reach.h"

namespace commands {
using audit::checkMachine;
using audit::MachineVerdict;
using audit::Unchecked;
using kit::Changes;
using kit::Env;
using kit::kNodeExporterDir;
using kit::kNodeExporterFile;

namespace {

constexpr std::string_view kPrefix = "orvanthe_browser_";

// A label value between double quotes: backslash, double quote and line
// feed escaped, as the format asks.
std::string labelValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// One gauge: its HELP and TYPE lines and its samples, each "{labels} value"
// or " value".
struct Gauge {
  std::string_view name;
  std::string_view help;
  std::vector<std::string> samples;
};

std::string gaugeText(const Gauge& g) {
  std::string out = fmt::format("# HELP {0}{1} {2}\n# TYPE {0}{1} gauge\n", kPrefix, g.name, g.help);
  for (const std::string& s : g.samples) out += fmt::format("{}{}{}\n", kPrefix, g.name, s);
  return out;
}

std::string plain(std::int64_t v) { return fmt::format(" {}", v); }

std::vector<std::string> timeSample(const std::optional<std::int64_t>& t) {
  if (!t) return {};
  return {plain(*t)};
}

std::vector<std::string> buildSamples(const MachineVerdict& v) {
  std::vector<std::string> out;
  for (const auto& r : v.builds)
    out.push_back(fmt::format("{{browser=\"{}\",build=\"{}\"}} {}", labelValue(r.build.browser.Key),
                              labelValue(reach::buildKindWord(r.build.kind)), r.applies() ? 1 : 0));
  return out;
}

}  // namespace

std::string prometheusText(const Env& env, const MachineVerdict& v) {
  const kit::RefreshTimes t = kit::refreshTimes(env);
  const kit::UpdateFound u = kit::updateFound(v.loaded.state, env.Version);
  const bool checked = v.unchecked == Unchecked::None;
  const std::string client = checked ? v.loaded.state.ClientName : "";
  const Gauge gauges[] = {
      {"info", "The kit's version and the client set up on this machine (empty when none); always 1.",
       {fmt::format("{{version=\"{}\",client=\"{}\"}} 1", labelValue(env.Version), labelValue(client))}},
      {"checked", "1 when verify could check this machine, 0 when it could not (not set up, state damaged).",
       {plain(checked ? 1 : 0)}},
      {"ok", "1 when every browser build applies the client's settings and the kit's own files are in place, "
             "as verify says; else 0.",
       {plain(v.ok() ? 1 : 0)}},
      {"build_applies", "1 when the browser build applies the client's settings, 0 when it will not.",
       buildSamples(v)},
      {"last_refresh_success_timestamp_seconds",
       "Start of the last daily refresh that ended well, from the kit's log; no sample when the log shows none.",
       timeSample(t.lastOkEpoch)},
      {"last_refresh_timestamp_seconds",
       "Start of the last daily refresh, however it ended, from the kit's log; no sample when the log shows none.",
       timeSample(t.lastAttemptEpoch)},
      {"update_available", "1 when the update check found a newer version of the kit published; else 0.",
       {plain(u.newer ? 1 : 0)}},
  };
  std::string out;
  for (const Gauge& g : gauges) out += gaugeText(g);
  return out;
}

Exit runPrometheus(const Env& env) {
  env.Stdout(prometheusText(env, checkMachine(env)));
  return Exit::Ok;
}

namespace {

// The textfile directory as the package made it: a real directory, not a
// link that another user could point elsewhere.
bool nodeExporterDirThere(const Env& env) {
  const auto dir = base::fs::lstat(env.underRoot(kNodeExporterDir));
  return dir && dir->kind == base::fs::EntryKind::Directory;
}

// Records the metrics file in the state of a set-up client that does not
// yet record it; `loaded` is the record the verdict read. The log lines of
// this step say "monitoring:", so that they never count as the refresh's
// own outcome.
void recordNodeExporterFile(Changes& ch, kit::LoadedState loaded) {
  kit::State& s = loaded.state;
  if (loaded.error || s.Browser.empty() || s.NodeExporterFile == kNodeExporterFile) return;
  s.NodeExporterFile = std::string(kNodeExporterFile);
  if (auto r = ch.setFile(stateFile(s, {.quiet = true})); !r)
    ch.log().Warnf("monitoring: could not record {} in the state: {}", kNodeExporterFile, r.error().message);
}

}  // namespace

void writeNodeExporterFile(Changes& ch) {
  if (!ch.saves() || !nodeExporterDirThere(ch.env())) return;
  const MachineVerdict v = checkMachine(ch.env());
  // Nothing to report on a machine without a client.
  if (v.unchecked == Unchecked::NotSetUp) return;
  recordNodeExporterFile(ch, v.loaded);
  kit::FileChange f{.path = std::string(kNodeExporterFile), .content = prometheusText(ch.env(), v), .mode = 0644};
  f.report.quiet = true;
  if (auto r = ch.setFile(f); !r)
    ch.log().Warnf("monitoring: cannot write {}: {}", kNodeExporterFile, r.error().message);
}

base::Status removeNodeExporterFile(Changes& ch) {
  // The kit wrote it only into the real directory, never through a link.
  if (!nodeExporterDirThere(ch.env())) return base::Ok();
  auto r = ch.removeFile({.path = std::string(kNodeExporterFile), .area = "monitoring"});
  if (!r) return std::unexpected(r.error());
  return base::Ok();
}

}  // namespace commands
