// Reach: which builds of the supported browsers are on the machine, where
// each one reads its managed policies, and whether it will apply the
// client's settings from there. A build is one way a browser is installed: a native
// package, a snap or a Flatpak. The table of builds is the one place that
// knows where each build reads; verify checks those places, and the policy
// files are written to them.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "kit/env.h"
#include "kit/state.h"
#include "policy/browsers.h"
#include "reach/browsers.h"

namespace reach {

/// How a build is installed.
enum class BuildKind { Native, Snap, Flatpak };

/// "native", "snap" or "flatpak": the word verify's JSON report uses.
std::string_view buildKindWord(BuildKind kind);

/// How a build gets at its policy directory.
enum class PolicyAccess {
  Direct,   ///< it reads the directory itself
  HostEtc,  ///< a Flatpak that reads the host's /etc while its permissions let it see /etc
  Never,    ///< it cannot read the directory at all (the Brave snap)
};

/// Chrome's cloud enrolment file on Linux: the token alone.
inline constexpr std::string_view kChromeEnrollmentFile =
    "/etc/opt/chrome/policies/enrollment/CloudManagementEnrollmentToken";
/// The most the kit reads of that file: a token is a few dozen bytes.
inline constexpr std::size_t kMaxEnrollmentFileSize = 64 * 1024;

/// One browser build found on the machine.
struct FoundBuild {
  policy::Browser browser;    ///< the row whose policy document this build reads
  BuildKind kind = BuildKind::Native;
  std::string title;  ///< e.g. "Chromium (Ubuntu snap)"
  std::string program;  ///< native and snap builds: the program found
  std::string app;      ///< Flatpak builds: the application ID
  std::string policyDir;  ///< system path of the managed directory it reads
  PolicyAccess access = PolicyAccess::Direct;

  /// The kit's file in policyDir: orvanthe-browser.json, for Firefox
  /// policies.json.
  std::string policyPath() const;
};

/// The builds on the machine, in the order of the browser table and, within
/// a browser, native, snap, Flatpak. Native programs are tested with Exists
/// (not under Root), snap programs and Flatpak applications under Root.
/// /usr/bin/chromium-browser counts as Ubuntu's Chromium, not as a native one.
std::vector<FoundBuild> foundBuilds(const kit::Env& env);

/// Flatpak's name of a Debian architecture: x86_64 for amd64, aarch64 for
/// arm64; empty for any other.
std::string flatpakArch(std::string_view debianArch);

/// Where the Flatpak Chromium reads machine policies: its system-policies
/// extension. Empty when the architecture has no Flatpak name.
std::string flatpakChromiumPolicyDir(std::string_view debianArch);

/// Where the Flatpak Firefox reads its policies.json: its systemconfig
/// extension, which the sandbox sees as /app/etc/firefox. Empty when the
/// architecture has no Flatpak name.
std::string flatpakFirefoxPolicyDir(std::string_view debianArch);

/// A policy directory that a build found on the machine reads besides those
/// of the supported browsers' rows, with the browser whose document belongs
/// there (Ubuntu's Chromium, the Flatpak Chromium, the Flatpak Firefox).
/// Each directory once.
struct ExtraPolicyDir {
  policy::Browser browser;
  std::string dir;
  std::string title;  ///< the build that reads it, e.g. "Chromium (Ubuntu snap)"
};
std::vector<ExtraPolicyDir> extraPolicyDirs(const kit::Env& env);

/// Every such directory that a build of the table may read on this
/// architecture, installed or not: where the kit's files may still lie after
/// the build went, or without a state record.
std::vector<ExtraPolicyDir> possibleExtraPolicyDirs(const kit::Env& env);

/// The most verify and setup read of a file in a policy directory; a
/// larger one is not read (and named as such).
inline constexpr std::size_t kMaxPolicyFileSize = 4 * 1024 * 1024;

/// How deep a policy file may nest arrays and objects. The browsers' JSON
/// reader refuses a document nested about this deep, and the kit never
/// builds one deeper: its copies and comparisons of a value go down the
/// levels recursively.
inline constexpr std::size_t kMaxPolicyNesting = 200;

/// Reads a policy file the way the browsers do: JSON with // and /* */
/// comments and trailing commas accepted. Nothing when the browser would
/// fail to parse it or it nests deeper than kMaxPolicyNesting; the value
/// may still be something other than an object, which the browser skips as
/// well.
std::optional<nlohmann::json> readPolicyJSON(std::string_view text);

/// The policies a document sets, as the browser merges them across files:
/// each top-level member by name, and each member of "3rdparty" per
/// extension as "3rdparty/<domain>/<id>/<name>".
std::map<std::string, nlohmann::json> policiesOf(const nlohmann::json& document);

/// One thing verify found about a build: a problem (the build will not apply
/// the client's settings) or a note. kind is a fixed word of the report;
/// path, policy and value are set where they say more.
struct Finding {
  std::string kind;
  std::string message;
  std::string path;
  std::string policy;
  std::optional<nlohmann::json> value;
};

/// What the browser ends up with for one of the client's policies.
struct PolicyOutcome {
  bool applies = false;   ///< the value the browser takes is the client's
  std::string file;       ///< the file it takes the value from; empty: none sets it
  /// That value (null when none), shared with the document read, which
  /// it keeps: reports hold many values and copy none.
  std::shared_ptr<const nlohmann::json> value;
  std::vector<std::string> conflicts;  ///< other files that set another value
};

/// What the client's settings are now.
struct Expected {
  std::optional<config::Config> config;  ///< nothing: config.json cannot be read
  bool switchedOff = false;
  /// The state records Chrome's enrolment file as the kit's; one it does
  /// not record belongs to another tool, and the kit leaves it.
  bool enrollmentRecorded = false;
  /// The policy files the state records as the kit's. A Firefox
  /// policies.json it does not record and that does not hold what the kit
  /// writes there belongs to another tool, and the kit leaves it.
  std::vector<std::string> recorded;
};

/// What verify expects on a machine with this state: the configuration
/// given, the client's lifecycle and the files the state records.
Expected expectedFor(std::optional<config::Config> config, const kit::State& s);

/// verify's verdict on one build.
struct BuildReport {
  FoundBuild build;
  /// What the build reads: its managed directory, or for Firefox its one
  /// policies.json (the distribution's beside the program while the kit's
  /// is missing).
  std::string reads;
  std::vector<Finding> problems;
  std::vector<Finding> notes;
  std::map<std::string, PolicyOutcome> policies;  ///< by policy name, as policiesOf names them
  /// The policies in which the kit's own file differs from the client's
  /// stored configuration (its "drift" problem), in name order.
  std::vector<std::string> drift;

  bool applies() const { return problems.empty(); }
};

/// Checks one build, reading only; every path is looked up under Root.
BuildReport checkBuild(const kit::Env& env, const FoundBuild& build, const Expected& expected);

/// The Flatpak part of checkBuild: problems when the application may not
/// see the host's /etc (its metadata, the system overrides, the overrides in
/// every readable home), notes for homes that cannot be read.
void checkFlatpakHostEtc(const kit::Env& env, const std::string& app, std::vector<Finding>& problems,
                         std::vector<Finding>& notes);

}  // namespace reach
