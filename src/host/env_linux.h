// The Linux environment of the process entry: the real clock, file system,
// processes, systemd, notifications and HTTP client.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "fetch/proxy.h"
#include "kit/env.h"

namespace host {

/// Builds the environment record for this machine. The environment variables
/// the kit heeds (TMPDIR and the proxy variables) are read through getenv,
/// each time they are needed.
kit::Env newLinuxEnv(const fetch::Getenv& getenv);

/// The process environment, as newLinuxEnv's look-up.
std::optional<std::string> processEnv(std::string_view name);

/// Removes the environment variables through which the libraries the kit
/// loads would take settings of their own: SSLKEYLOGFILE (libcurl writes
/// the TLS secrets to that file), OPENSSL_CONF and OPENSSL_MODULES (OpenSSL
/// loads the configuration and modules named there). Run as root, any of
/// them would let whoever set them read or change what the kit sends.
/// Called first thing, before either library is loaded.
void clearLibrarySettings();

/// Runs the kit with the process's own arguments (argv[0] is the program).
/// They stay in place, so that setup can hide its code in them.
int run(int argc, char** argv);

/// Overwrites argv[index] in place with as many 'x' as it has bytes, which is
/// what /proc/<pid>/cmdline, and so the process list, shows from then on.
/// An index outside argv does nothing.
void hideArgument(int argc, char** argv, std::size_t index);

/// The longest line readSecret accepts, in bytes.
inline constexpr std::size_t kSecretLimit = 256;

/// Reads one line from the descriptor `in`, a byte at a time so that nothing
/// after the line is taken, and gives it without its line feed (empty for an
/// empty line or an input that ends at once). When `in` is a terminal, echo
/// is switched off, then the prompt goes to `err`, and afterwards the
/// terminal is put back as it was, also when a signal ends the process
/// meanwhile. An error when reading fails or the line is longer than
/// kSecretLimit.
[[nodiscard]] base::Result<std::string> readSecret(int in, int err, std::string_view prompt);

/// The Linux program runner: fork and exec with PATH look-up, standard
/// streams on the null device.
class Runner : public kit::ProcessRunner {
 public:
  base::Result<int> Run(const std::string& name, const std::vector<std::string>& args,
                        kit::Duration limit) override;
  base::Status Start(const std::string& name, const std::vector<std::string>& args) override;
};

/// systemd through systemctl, the desktop menu through update-desktop-database.
class LinuxSystem : public kit::System {
 public:
  base::Status DaemonReload() override;
  void DesktopDatabaseChanged(const std::string& dir) override;
  base::Status DisableTimer(const std::string& unit) override;
  base::Status EnableTimer(const std::string& unit) override;
  bool HasSystemd() override;
  kit::UnitStatus UnitState(const std::string& unit) override;
  /// One `systemctl show` for all the units, killed after kShowLimit.
  std::vector<kit::UnitDefinition> Definitions(const std::vector<std::string>& units) override;
};

/// How long `systemctl show` may take before it is given up: systemd
/// answers in milliseconds, and verify must not hang on one that does not.
inline constexpr kit::Duration kShowLimit{10000};

/// What systemd says of the units, from one `systemctl show` killed at the
/// limit; empty when it could not be asked or did not answer.
std::vector<kit::UnitDefinition> showUnits(const std::vector<std::string>& units, kit::Duration limit);

/// Runs systemctl with the arguments; on a non-zero status the error is
/// "systemctl <args>: <output or failure>".
base::Status systemctl(const std::vector<std::string>& args);

/// A desktop notification through notify-send, when it is on the PATH.
void notify(const std::string& title, const std::string& body);

/// Looks a program up in PATH; empty when not found. Only absolute PATH
/// entries count, so nothing is ever run from the working directory. A name
/// with a slash is taken as it stands when it is an executable file.
std::string lookPath(const std::string& name);

/// How a program that was run to its end finished, with what it printed on
/// standard output and standard error together.
struct Collected {
  int code = -1;    ///< exit status 0-255, or -1 when a signal ended it
  std::string end;  ///< "exit status 3", "signal: killed": the end in words
  std::string output;
};

/// Runs the program like Runner::Run, but collects its standard output and
/// standard error through one pipe. A limit of zero or less waits without
/// limit; otherwise the program is killed at the limit, with what it
/// printed until then. The error is set only when the program could not be
/// started or waited for.
[[nodiscard]] base::Result<Collected> runCollected(const std::string& name, const std::vector<std::string>& args,
                                                   kit::Duration limit = kit::Duration(0));

/// Owner, permission bits and kind of the entry at path, a link at its end
/// not followed (lstat).
[[nodiscard]] base::Result<base::fs::EntryInfo> lstatEntry(const std::string& path);

/// Whether the path (following links) names an existing non-directory.
bool exists(const std::string& path);

}  // namespace host
