// Monitoring without glue. verify --nagios gives verify's verdict as a
// monitoring plugin gives it (Nagios, Icinga, Naemon, Zabbix's external
// checks): one status line first, details after it, exit code 0 OK,
// 1 WARNING, 2 CRITICAL, 3 UNKNOWN. status --prometheus gives it as
// metrics in Prometheus's text format, which the daily refresh also writes
// for the textfile collector of prometheus-node-exporter.
#pragma once

#include <string>
#include <string_view>

#include "audit/verdict.h"
#include "base/error.h"
#include "commands/commands.h"
#include "kit/changes.h"
#include "kit/env.h"

namespace commands {

/// A monitoring plugin's states, each its exit code.
enum class PluginStatus : int { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

/// "OK", "WARNING", "CRITICAL" or "UNKNOWN".
std::string_view pluginWord(PluginStatus s);

/// What a plugin run prints and how it exits.
struct PluginReport {
  PluginStatus status = PluginStatus::Unknown;
  /// The whole output: "ORVANTHE-BROWSER <STATUS> - <why>[ | <perfdata>]",
  /// then one detail a line; no "|" anywhere else, every line ended.
  std::string text;
};

/// The plugin's report of a verdict: UNKNOWN when nothing could be
/// checked; CRITICAL for anything verify calls a problem; WARNING when
/// the daily refresh has not ended well for more than two days or a newer
/// version of the kit is published; OK otherwise.
PluginReport nagiosReport(const kit::Env& env, const audit::MachineVerdict& v);

/// verify --nagios: prints the report on Stdout and gives its exit code.
int runNagios(const kit::Env& env);

/// Whether verify's words ask for --nagios, before they are parsed: a
/// plugin's wrong arguments end UNKNOWN (3), not with the usage code.
bool asksForNagios(const Args& args);

/// The UNKNOWN line of verify --nagios with words it cannot read (the
/// parser has said why on Stderr); gives 3.
int nagiosUsageFailure(const kit::Env& env, std::string_view usage);

/// The verdict as node-exporter textfile metrics (text format 0.0.4).
std::string prometheusText(const kit::Env& env, const audit::MachineVerdict& v);

/// status --prometheus: prints prometheusText of checkMachine on Stdout.
Exit runPrometheus(const kit::Env& env);

/// After a daily refresh (not a what-if run): where Debian's
/// prometheus-node-exporter made its textfile directory, writes the
/// metrics there atomically as kit::kNodeExporterFile, mode 0644, and
/// records it in the state. Never makes the directory; a failure is
/// logged and leaves the refresh's outcome as it was.
void writeNodeExporterFile(kit::Changes& ch);

/// Uninstall: removes kit::kNodeExporterFile, whether or not the state
/// records it (its name is the kit's own); not through a link in the
/// directory's place, which the refresh never writes through either.
[[nodiscard]] base::Status removeNodeExporterFile(kit::Changes& ch);

}  // namespace commands
