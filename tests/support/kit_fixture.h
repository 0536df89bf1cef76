// Test support for the command tests: a machine on a scratch root with the
// usual system directories, and a configuration server on 127.0.0.1.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "support/testenv.h"
#include "support/tls_server.h"

namespace kittest {

/// The setup code used throughout, as typed and in canonical form.
inline constexpr const char* kCode = "k7pq-m2xr-9tzd";
inline constexpr const char* kCanonicalCode = "K7PQM2XR9TZD";

/// A client with vault, DNS-over-HTTPS and token, as the server sends it.
std::string AcmeDocument();
/// AcmeDocument, validated.
config::Config Acme();

/// A path of the repository's examples directory.
std::string ExampleFile(const std::string& name);

/// Creates the directories a desktop machine has before the kit arrives,
/// below a root open to everyone (mode 0755).
void MakeMachine(testsupport::TestEnv& t);

/// Plans the desktop menu's refresh that follows written launchers.
void PlanMenuRefresh(testsupport::TestEnv& t);
/// Plans the timer enabled: systemd reloaded, then the timer enabled with
/// that answer.
void PlanTimerEnabled(testsupport::TestEnv& t, base::Status enabled = base::Ok());
/// Plans the timer disabled: disabled, then systemd reloaded.
void PlanTimerDisabled(testsupport::TestEnv& t);
/// Plans what systemd sees of a setup that writes the launchers and
/// enables the timer: PlanMenuRefresh and PlanTimerEnabled.
void PlanSetup(testsupport::TestEnv& t);

/// A configuration server on 127.0.0.1 that the Env asks; it knows the
/// code with the Acme document unless told otherwise.
class ConfigServer {
 public:
  explicit ConfigServer(testsupport::TestEnv& t);
  /// Answers the code with that status and body.
  void Answer(int status, std::string body);
  /// Forgets the code: the server answers 404.
  void Forget();
  std::size_t RequestCount() const { return server_.Requests().size(); }

 private:
  testsupport::TLSServer server_;
};

/// A desktop machine with Google Chrome installed and a configuration server
/// that knows the code with Acme's document; nothing of the kit yet.
struct Machine {
  testsupport::TestEnv t;
  ConfigServer server{t};
  Machine();
  /// Sets the machine up with the code, planning what systemd sees of it;
  /// systemd then shows the timer enabled and active.
  void setUp();
};

/// Runs `work` as an ordinary user (not root, isRoot false) for whom the
/// files named (full paths, the test's own, mode 0600) are root's alone, and
/// gives what it returns; nothing when no ordinary user can be had here (or,
/// with a failure of the test, when the child does not end well). As
/// root it runs in a child process that gives up root for user 65534 (the
/// scratch root is opened to it); as an ordinary user it runs here, with
/// the read permission taken from the files meanwhile.
std::optional<std::string> AsOrdinaryUser(testsupport::TestEnv& t, const std::vector<std::string>& rootOnly,
                                          const std::function<std::string()>& work);

/// What a run of the kit gave.
struct RunResult {
  int exit = -1;
  std::string out, err;
};
/// t.run(args) as AsOrdinaryUser runs it.
std::optional<RunResult> RunAsOrdinaryUser(testsupport::TestEnv& t, const std::vector<std::string>& rootOnly,
                                           const std::vector<std::string>& args);

/// The output of setup without the closing lines of its checks after writing
/// that a run without root causes: the scratch root then belongs to the test
/// user, which the checks rightly report for every build found. Run as root
/// (as the CI does), the output is returned whole.
std::string WithoutOwnerWarnings(const std::string& out);

/// The lines of a text, each with its line feed.
std::vector<std::string> Lines(const std::string& text);

/// Every line of the log file, time stamp and level included.
std::string LogFile(const testsupport::TestEnv& t);

/// The text indented by `indent` on each line, the way what-if reports
/// print documents.
std::string Indented(const std::string& document, const std::string& indent);

}  // namespace kittest
