// verify's checks of the kit's own files, beside the policy files that the
// checks of each browser build look at: the launchers, the daily refresh
// (units and timer, or the cron script), the stored setup code and
// configuration, and the state record. Each file is compared with what the
// kit last wrote there, computed from what the state records; each problem
// names the command that puts it right.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "kit/env.h"
#include "kit/hints.h"
#include "kit/state.h"

namespace audit {

/// What verify found of one of the kit's files.
enum class KitFileState {
  InPlace,     ///< there, as the kit last wrote it
  Missing,     ///< not there
  Changed,     ///< there, with other content
  Unreadable,  ///< there, and cannot be read
  Invalid,     ///< there, but not what the kit can use (a configuration, a setup code)
  RootOnly,    ///< there, readable by root only: the caller cannot check it
  /// there, but not a regular file of a sensible size (a named pipe, a
  /// device, a symbolic link, a giant): not read, and replaced by repair
  Unusable,
};

/// "in_place", "missing", "changed", "unreadable", "invalid", "root_only",
/// "unusable": the words of verify's JSON report.
std::string_view kitFileStateWord(KitFileState s);

/// One of the kit's files as verify found it.
struct KitFile {
  std::string path;  ///< system path
  /// "launcher", "service_unit", "timer_unit", "cron_script", "setup_code",
  /// "configuration", "state"
  std::string role;
  KitFileState state = KitFileState::InPlace;
};

/// A problem (something to put right) or a note about the kit's files;
/// kind is a fixed word of the JSON report, path the file it is about.
struct KitFinding {
  std::string kind;
  std::string message;
  std::string path;
};

/// verify's verdict on the kit's own files.
struct KitReport {
  std::vector<KitFile> files;
  /// The daily refresh: "systemd" (units and timer) or "cron" (the script).
  std::string refresh;
  /// What systemd says of the timer; asked where the refresh is a timer.
  std::optional<kit::UnitStatus> timer;
  /// The program the launchers and the refresh are compared with: the one
  /// the state records, else this program's own path (empty when unknown).
  std::string program;
  bool programRecorded = false;
  std::vector<KitFinding> problems;
  std::vector<KitFinding> notes;

  bool ok() const { return problems.empty(); }
};

/// Checks the kit's files of a set-up machine. `config` is config.json as
/// read (readKitConfig), or why it could not be used.
/// Reads only. Where the daily refresh is a timer, asks systemd about the
/// timer's state and, once for both units, what it has loaded: drop-ins,
/// masks and what the service will really run.
KitReport checkKit(const kit::Env& env, const kit::State& s, const base::Result<config::Config>& config);

/// The hint that ends a problem with the stored setup code, which only setup
/// with the client's code mends: "run: sudo orvanthe-browser setup ...".
std::string setupHint();

/// The hint that ends a problem the repair command puts right.
inline constexpr std::string_view kRepairHint = kit::kRepairHint;

}  // namespace audit
