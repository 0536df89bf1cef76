// The commands of the kit. Each is two steps: its parse step turns the words
// after the command word into an options record, or prints what is wrong
// and gives the exit code to stop with; its run step does the work with
// those options and gives the exit code. Only these steps print the
// messages that end a command and choose its exit code.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/flags.h"
#include "config/config.h"
#include "fetch/fetch.h"
#include "kit/changes.h"
#include "kit/env.h"
#include "kit/lock.h"
#include "kit/state.h"
#include "logx/logger.h"
#include "policy/browsers.h"

namespace commands {

using Args = std::vector<std::string>;

/// The exit codes, one meaning each throughout the kit.
///
/// With --detailed-exitcode a what-if run never calls a check that failed
/// clean: 0 only when it compared everything and nothing would change,
/// WouldChange when something would, and when it could not compare, the
/// code that names the cause as setup gives it (UnknownCode, ServerUnusable,
/// Rejected), NotSetUp when no client is set up, NeedsRoot when the caller
/// may not read a file it must compare (the stored setup code, for an
/// ordinary user), Failure for another file that cannot be read. Without
/// the option every code stays as the command gives it.
enum class Exit : int {
  Ok = 0,                    ///< success; also help, version, and a refresh that could not reach the server
  Failure = 1,               ///< a failure of the command itself
  Usage = 2,                 ///< wrong arguments
  NotACode = 10,             ///< the text is not a setup code
  UnknownCode = 11,          ///< the configuration server does not know the setup code
  ServerUnusable = 12,       ///< the configuration server cannot be used
  Rejected = 13,             ///< the configuration is rejected (or, for apply, cannot be read)
  NeedsRoot = 14,            ///< root rights needed
  NoBrowser = 15,            ///< no supported browser is installed
  RefreshNotScheduled = 16,  ///< everything was done except the daily refresh
  /// --detailed-exitcode: the what-if run went well and something would change.
  WouldChange = 4,
  // verify's own meanings of its codes.
  NotApplied = 1,  ///< verify: a build will not apply every policy, or the state is unusable
  /// verify, and a what-if run with --detailed-exitcode: no client is set
  /// up on this machine
  NotSetUp = 3,
};

/// The exit code as the process gives it.
constexpr int exitCode(Exit e) { return static_cast<int>(e); }

/// What a step of a command gives: its result, or the exit code the command
/// stops with, the step having said why.
template <class T>
using Step = std::expected<T, Exit>;
/// What a parse step gives: the options, or the exit code to stop with.
template <class Options>
using Parsed = Step<Options>;

/// How a what-if run reports beyond its lines.
struct Preview {
  bool diff = false;          ///< --diff (implies what-if): diffs of replaced documents, then a summary line
  bool detailedExit = false;  ///< --detailed-exitcode: exit code 4 instead of 0 when something would change
};

/// check-code CODE
struct CheckCodeOptions {
  std::string code;  ///< canonical
};
Parsed<CheckCodeOptions> parseCheckCode(const kit::Env& env, const Args& args);
Exit runCheckCode(const kit::Env& env, const CheckCodeOptions& o);

/// setup XXXX-XXXX-XXXX|- [--browser KEY] [--take-over] [--what-if] [--diff] [--detailed-exitcode]
struct SetupOptions {
  std::string code;                ///< canonical
  std::optional<policy::Browser> browser;  ///< --browser, when given
  bool whatIf = false;
  Preview preview{};
  /// --take-over: another tool's Firefox policies.json or Chrome enrolment
  /// file is kept in the kit directory and the client's settings take its
  /// place; uninstall puts it back.
  bool takeOver = false;
};
/// Also reads the code from standard input for "-", and keeps a code given
/// as an argument off the process list.
Parsed<SetupOptions> parseSetup(const kit::Env& env, const Args& args);
Exit runSetup(const kit::Env& env, const SetupOptions& o);

/// apply [--config FILE] [--browser KEY] [--what-if] [--diff] [--detailed-exitcode]
struct ApplyOptions {
  std::string configPath;  ///< --config, else the stored configuration under Root
  /// No --config: the stored configuration, the kit's own file, which a run
  /// that writes reads only once it holds the kit lock.
  bool storedConfig = false;
  /// --browser; empty: every browser. Looked up by the run step, after the
  /// configuration: a configuration that cannot be used is named first.
  std::string browserKey;
  bool whatIf = false;
  Preview preview{};
};
Parsed<ApplyOptions> parseApply(const kit::Env& env, const Args& args);
Exit runApply(const kit::Env& env, const ApplyOptions& o);

/// status [--json | --prometheus]
struct StatusOptions {
  bool json = false;  ///< one JSON document instead of the text report
  bool prometheus = false;  ///< metrics in Prometheus's text format instead
};
Parsed<StatusOptions> parseStatus(const kit::Env& env, const Args& args);
Exit runStatus(const kit::Env& env, const StatusOptions& o);

/// uninstall [--quiet] [--keep-setup] [--what-if] [--diff] [--detailed-exitcode]
struct UninstallOptions {
  bool quiet = false;
  bool whatIf = false;
  Preview preview{};
  /// The setup code, configuration and log stay, for repair (the package's
  /// removal); only the system files go.
  bool keepSetup = false;
};
Parsed<UninstallOptions> parseUninstall(const kit::Env& env, const Args& args);
Exit runUninstall(const kit::Env& env, const UninstallOptions& o);

/// refresh [--what-if] [--diff] [--detailed-exitcode] (also update)
struct RefreshOptions {
  bool whatIf = false;
  Preview preview{};
};
Parsed<RefreshOptions> parseRefresh(const kit::Env& env, const Args& args);
Exit runRefresh(const kit::Env& env, const RefreshOptions& o);

/// repair [--what-if] [--diff] [--detailed-exitcode] [--offline] [--lock-wait SECONDS] [--take-over]
struct RepairOptions {
  bool whatIf = false;
  Preview preview{};
  /// --offline: never ask the configuration server; what needs the
  /// configuration fetched again is left undone and said so.
  bool offline = false;
  /// --lock-wait: how long to wait for the kit lock.
  kit::Duration lockWait = kit::kTypedLockWait;
  /// --take-over, as for setup.
  bool takeOver = false;
};
Parsed<RepairOptions> parseRepair(const kit::Env& env, const Args& args);
/// Puts back everything the kit owns from the stored configuration (fetched
/// again with the stored code when it is missing or invalid), as setup
/// writes it; rebuilds a lost state record from the kit's files.
Exit runRepair(const kit::Env& env, const RepairOptions& o);

/// launch work|private [--config FILE]
struct LaunchOptions {
  bool privateMode = false;
  std::optional<std::string> configFile;  ///< --config, when given
};
Parsed<LaunchOptions> parseLaunch(const kit::Env& env, const Args& args);
Exit runLaunch(const kit::Env& env, const LaunchOptions& o);

/// The commands as the dispatcher runs them: the parse step, then, when it
/// gave options, the run step.
int cmdCheckCode(kit::Env& env, const Args& args);
int cmdSetup(kit::Env& env, const Args& args);
int cmdApply(kit::Env& env, const Args& args);
int cmdStatus(kit::Env& env, const Args& args);
int cmdUninstall(kit::Env& env, const Args& args);
int cmdRefresh(kit::Env& env, const Args& args);
int cmdRepair(kit::Env& env, const Args& args);
int cmdLaunch(kit::Env& env, const Args& args);

// Steps that several commands share.

/// The what-if options of setup, apply, refresh and uninstall, as declared.
struct WhatIfFlags {
  const bool* whatIf;
  const bool* diff;
  const bool* detailedExit;
};
/// Declares --what-if with the command's own words for it, --diff and
/// --detailed-exitcode.
WhatIfFlags whatIfFlags(FlagSet& fs, const std::string& whatIfUsage);
/// Whether the run is a what-if run (--diff implies it) and how it reports;
/// --detailed-exitcode without either is refused on Stderr with the usage
/// line, and the command stops with the usage exit code.
[[nodiscard]] Step<std::pair<bool, Preview>> readWhatIf(const kit::Env& env, const CommandLine& line,
                                                        const WhatIfFlags& f);
/// The end of a what-if run: the summary line with --diff, and with
/// --detailed-exitcode, in place of success, NeedsRoot or Failure when a
/// file could not be read to compare (NeedsRoot when only root may read
/// one), else WouldChange when something would change. Every other exit
/// code stays.
Exit endWhatIf(const kit::Env& env, const kit::Changes& ch, const Preview& p, Exit exit);
/// The exit code of a run that stops, or goes on, without having compared
/// what it reports on: with --detailed-exitcode the cause, so that the stop
/// is never read as "nothing would change"; without it, the code the
/// command gives for the case anyway.
Exit notCompared(const Preview& p, Exit cause, Exit usual = Exit::Ok);

/// How setup and repair explain --take-over in their option list.
inline constexpr std::string_view kTakeOverUsage =
    "put the client's settings in place of another tool's Firefox policies.json or Chrome enrolment file; the "
    "original is kept in the kit directory and uninstall puts it back";

/// Makes the kit directory, or says on Stderr why it cannot.
[[nodiscard]] bool prepareKitDir(const kit::Env& env);
/// Makes the kit directory and takes the kit lock as a command typed by
/// hand (setup, apply), or says why not and gives the exit code to stop with.
[[nodiscard]] Step<kit::KitLock> lockForCommand(const kit::Env& env, std::string_view command);
/// The kit state, or its failure said on Stderr.
[[nodiscard]] std::optional<kit::State> loadStateOrSay(const kit::Env& env);
/// state.json with the state, written through Changes when its bytes differ.
kit::FileChange stateFile(const kit::State& s, kit::FileReport report);
/// config.json with the configuration's canonical text, written through
/// Changes when its bytes differ.
kit::FileChange configFile(const config::Config& c, kit::FileReport report);
/// The browser of a --browser key, nothing for an empty key, or the usage
/// failure said on Stderr for a key that is not in the table.
[[nodiscard]] Step<std::optional<policy::Browser>> browserOption(const kit::Env& env, const std::string& key);

/// Refresh: the update check's two requests, sent ahead so that they run
/// beside the configuration's. Dropped unused, they are abandoned.
struct UpdateRequests {
  fetch::Pending manifest;
  fetch::Pending signature;
};
/// Refresh: sends the manifest and signature requests of the update check;
/// none when the build has no key (the check is switched off then).
UpdateRequests sendUpdateRequests(const kit::Env& env, const fetch::Deadline& deadline);
/// Refresh: logs whether a newer kit is published, from the answers to the
/// requests sent; nothing is downloaded. With save (Changes::saves), the
/// state remembers the version of a manifest accepted, against replays.
void checkKitUpdate(const kit::Env& env, UpdateRequests requests, kit::State& s, bool save, logx::Logger& log);

/// Launch: removes a directory, retrying 40 times half a second apart.
bool removeAllRetry(const kit::Env& env, const std::string& dir);
/// Launch: removes the caller's own private profiles untouched for 72 hours;
/// other users' profiles in the shared temporary directory stay.
void sweepOldPrivateDirs(const kit::Env& env);

}  // namespace commands
