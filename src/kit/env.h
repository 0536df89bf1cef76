// The environment record that every command receives: the kit reaches the
// operating system only through it, so every command can run against a
// scratch root with fake processes, systemd and clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "selfupdate/selfupdate.h"

namespace fetch {
class Client;
}
namespace logx {
class Logger;
}

namespace kit {

using Time = std::chrono::system_clock::time_point;
using Duration = std::chrono::milliseconds;

/// A byte writer: standard output, standard error or a log mirror.
using Writer = std::function<void(std::string_view)>;

/// The three fixed endpoints of the kit.
struct URLs {
  std::string ConfigPrefix;    ///< + canonical code + ".json"
  std::string ManifestURL;     ///< the signed update manifest
  std::string ManifestSigURL;  ///< its detached signature
};

/// The endpoints on the build's mail and download hosts.
URLs DefaultURLs();

/// Runs and starts other programs.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  /// Runs the program (a name without a slash is looked up in PATH) with its
  /// standard streams on the null device and waits for it. A limit of zero or
  /// less waits without limit; otherwise the program is killed at the limit.
  /// Gives the exit status when it ended by itself, -1 when a signal ended it,
  /// and an error only when it could not be started or waited for.
  virtual base::Result<int> Run(const std::string& name, const std::vector<std::string>& args,
                                Duration limit) = 0;
  /// Starts the program detached in a new session and does not wait for it.
  virtual base::Status Start(const std::string& name, const std::vector<std::string>& args) = 0;
};

/// Whether a unit is enabled and active.
struct UnitStatus {
  bool enabled = false;
  bool active = false;
};

/// One command that a service runs, as systemd holds it.
struct ExecCommand {
  std::string path;  ///< the program systemd executes
  std::string argv;  ///< its arguments, the first included, as systemd joins them with blanks
};

/// A unit as systemd has loaded it, with its drop-ins: what will really
/// run, which may differ from the unit file the kit wrote.
struct UnitDefinition {
  std::string unit;       ///< "orvanthe-browser.service"
  std::string loadState;  ///< "loaded", "masked", "not-found", "bad-setting"...; empty: not known
  std::string fileState;  ///< "enabled", "disabled", "static", "masked"...; empty: not known
  std::string fragment;   ///< the unit file systemd reads; empty when none
  std::vector<std::string> dropIns;   ///< the drop-in files read after it, in order
  std::vector<ExecCommand> execStart;  ///< a service's ExecStart commands, in order
  /// A timer's triggers as systemd words them: "OnCalendar=*-*-* 03:30:00",
  /// "OnBootUSec=3min"; none left means it never fires.
  std::vector<std::string> triggers;
};

/// systemd and desktop-menu operations.
class System {
 public:
  virtual ~System() = default;
  virtual base::Status DaemonReload() = 0;
  /// Refreshes the desktop's cache of an applications directory; never fails.
  virtual void DesktopDatabaseChanged(const std::string& dir) = 0;
  virtual base::Status DisableTimer(const std::string& unit) = 0;
  virtual base::Status EnableTimer(const std::string& unit) = 0;
  virtual bool HasSystemd() = 0;
  virtual UnitStatus UnitState(const std::string& unit) = 0;
  /// How systemd has loaded each of the units, asked once for all of them;
  /// reads only. A unit systemd could not be asked about is missing from
  /// the answer, or has an empty loadState.
  virtual std::vector<UnitDefinition> Definitions(const std::vector<std::string>& units) = 0;
};

/// What an entry is, as the Lstat hook gives it.
using EntryKind = base::fs::EntryKind;
using EntryInfo = base::fs::EntryInfo;

/// The kit directory, as a system path.
inline constexpr std::string_view kStateDir = "/var/lib/orvanthe-browser";
/// The program name used in messages.
inline constexpr std::string_view kProgram = "orvanthe-browser";
/// The product's title, as reports and notifications show it.
inline constexpr std::string_view kTitle = "Orvanthe Browser";
/// The files of the kit directory.
inline constexpr std::string_view kCodeFile = "setup-code.txt";
inline constexpr std::string_view kConfigFile = "config.json";
inline constexpr std::string_view kStateFile = "state.json";
inline constexpr std::string_view kLogFile = "log.txt";

/// A file of the kit directory as a system path: how messages, log lines
/// and what-if lines name it.
std::string kitFile(std::string_view name);

/// Why the kit directory is refused, followed by what that means and what
/// to do: the error text of ensureStateDir for a directory that is not fit
/// to hold the kit's files.
std::string unsafeKitDir(std::string_view what);

/// The environment record, built once per process and passed by reference to
/// every command. Run fills the empty hooks with defaults.
struct Env {
  std::string Version;
  std::string Arch;
  std::vector<selfupdate::PublicKey> PubKeys;
  Writer Stdout;
  Writer Stderr;
  std::shared_ptr<fetch::Client> HTTP;
  ::kit::URLs URLs;
  std::function<Time()> Now;
  std::string Root;
  std::function<std::string()> TempDir;
  /// Whether a program file exists: following links, not a directory. The
  /// path is used as given, never joined with Root.
  std::function<bool(const std::string&)> Exists;
  std::shared_ptr<ProcessRunner> Proc;
  std::shared_ptr<System> Sys;
  std::function<base::Result<std::string>()> ExePath;
  /// Looks one entry up without following a link at its end (lstat). The
  /// path is used as given, never joined with Root: setup checks the real
  /// path of the program that the daily refresh will run.
  std::function<base::Result<EntryInfo>(const std::string&)> Lstat;
  std::function<bool()> IsRoot;
  std::function<void(Duration)> Sleep;
  std::function<void(const std::string& title, const std::string& body)> Notify;
  /// Overwrites one of the process's own arguments in place, so that the
  /// process list (what any user of the machine may read) no longer shows
  /// it. The index counts the arguments after the program name: 0 is the
  /// command word. setup hides the setup code this way.
  std::function<void(std::size_t argIndex)> HideArg;
  /// Reads one line from standard input and gives it without its line feed
  /// (empty when there is nothing to read). On a terminal it first prints
  /// the prompt on standard error and keeps the typed text off the screen.
  /// An error when the input cannot be read or the line is too long.
  std::function<base::Result<std::string>(std::string_view prompt)> ReadSecret;
  /// Whether a person started the command at a terminal: true exactly when
  /// standard input is a terminal. The daily refresh never has one (the
  /// service unit puts standard input on /dev/null, cron on a pipe), so a
  /// refresh without a terminal counts as the daily run: it waits less for
  /// the kit lock and gives up with a log line instead of an error.
  std::function<bool()> Interactive;
  /// The machine's host name, as the JSON reports name the machine; empty
  /// when it is not known.
  std::function<std::string()> HostName;

  /// A system path resolved under Root, in clean form.
  std::string underRoot(std::string_view systemPath) const;
  /// The kit directory under Root.
  std::string stateDir() const;
  /// A file of the kit directory under Root.
  std::string path(std::string_view name) const;
  /// The kit directory, where it exists, is fit to hold the kit's lock and
  /// state: a real directory (not a link) of the effective user (root) that
  /// group and others may not write. Otherwise the error says what is wrong.
  [[nodiscard]] base::Status checkStateDir() const;
  /// Creates the kit directory (and missing parents, mode 0755) and sets its
  /// mode to exactly 0755; refuses, changing nothing, one that
  /// checkStateDir refuses.
  [[nodiscard]] base::Status ensureStateDir() const;
  /// Creates a system directory with its missing parents (mode 0755) and
  /// gives the directories it created as system paths, outermost first.
  [[nodiscard]] base::Result<std::vector<std::string>> ensureDir(std::string_view systemDir) const;
  /// The command's logger: log.txt of the kit directory, mirrored to Stdout.
  logx::Logger logger() const;
  /// Reports a failure of the desktop-launched command on standard error and
  /// as a desktop notification.
  void fail(const std::string& title, const std::string& message) const;
  /// "OrvantheBrowser/<version> (Linux)"
  std::string userAgent() const;
};

/// True when the process may change the machine; otherwise prints
/// "<command> needs root: run it with sudo." on Stderr.
bool needRoot(const Env& env, std::string_view command);

/// Fills the empty hooks of env with their defaults.
void FillDefaults(Env& env);

}  // namespace kit
