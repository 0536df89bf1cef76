// What the monitoring outputs and the JSON reports tell beyond verify's
// verdict: when the daily refresh last succeeded, whether that is overdue,
// and the newer version the update check found; and where Debian's
// prometheus-node-exporter reads the files of its textfile collector.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kit/env.h"
#include "kit/state.h"

namespace kit {

/// The textfile directory of Debian's prometheus-node-exporter. The kit
/// writes there only when the package made it, and never makes it.
inline constexpr std::string_view kNodeExporterDir = "/var/lib/prometheus/node-exporter";
/// The kit's file in it; the collector reads only names ending in ".prom",
/// so the temporary file of an atomic write (".tmp") is never read.
inline constexpr std::string_view kNodeExporterFile = "/var/lib/prometheus/node-exporter/orvanthe-browser.prom";

/// How long the daily refresh may go without a run that ended well before
/// monitoring warns: two days, so that one missed or failed run is not yet
/// a warning.
inline constexpr std::chrono::seconds kRefreshOverdue = std::chrono::hours(48);

/// The refreshes as the log shows them.
struct RefreshTimes {
  std::string lastOk;                        ///< start of the last run that ended "ok"; empty: none
  std::optional<std::int64_t> lastOkEpoch;   ///< the same in seconds since the epoch
  std::optional<std::int64_t> lastAttemptEpoch;  ///< start of the last run, whatever its end
  /// No run ended well for longer than kRefreshOverdue: since the last one
  /// that did, or, when none did, since the earliest run the log shows. A
  /// log without any run (a kit set up today) is not overdue.
  bool overdue = false;
};

/// Reads the tail of the kit's log; judges "overdue" by env's clock.
RefreshTimes refreshTimes(const Env& env);

/// The update the daily refresh's update check found.
struct UpdateFound {
  /// The highest version whose signed manifest this machine accepted
  /// (State::HighestManifest); empty when none was.
  std::string version;
  /// That version is newer than the running kit.
  bool newer = false;
};
UpdateFound updateFound(const State& s, std::string_view running);

}  // namespace kit
