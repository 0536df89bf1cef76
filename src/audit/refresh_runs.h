// Whether the daily refresh will really run: the cron script as cron's
// run-parts finds it, and the units as systemd has loaded them with their
// drop-ins, masks and the timer's enablement. The kit's files may be in
// place and still never run, or run something else.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "audit/verify_kit.h"
#include "kit/env.h"

namespace audit {

/// What was found about the refresh that will run.
struct RunFindings {
  std::vector<KitFinding> problems;
  std::vector<KitFinding> notes;
};

/// Whether Debian's run-parts runs a file of this name: letters, digits,
/// "_" and "-" only (it passes over others, such as "x.sh" or "x~").
bool runPartsRuns(std::string_view name);

/// The cron script at `path` (a system path), found as a regular file:
/// a problem when run-parts passes over it, for want of an execute bit or
/// for its name.
void checkCronRuns(const kit::Env& env, const std::string& path, RunFindings& out);

/// What the units check works from.
struct UnitsSeen {
  /// The program the service must run with "refresh"; empty: not known,
  /// and what the service runs is not checked.
  std::string program;
  KitFileState serviceFile = KitFileState::InPlace;
  KitFileState timerFile = KitFileState::InPlace;
  kit::UnitStatus timer;                      ///< systemctl is-enabled / is-active
  std::vector<kit::UnitDefinition> loaded;  ///< systemd's view of the two units
};

/// Problems: a unit masked, the service running something else or the
/// timer left without a trigger by a drop-in (or by a unit file that takes
/// the kit's place, or one systemd has not read again), the timer not
/// enabled or not started. A drop-in that leaves both doing their work
/// (another time of day, say) is the machine's own: a note.
void checkUnitsRun(const UnitsSeen& seen, RunFindings& out);

}  // namespace audit
