// The policy files of each browser on disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "config/config.h"
#include "linuxkit/browsers.h"
#include "linuxkit/changes.h"
#include "linuxkit/env.h"
#include "linuxkit/state.h"
#include "policy/chromium.h"

namespace linuxkit {

// The documents themselves are built by the policy folder;
// these names keep the kit's callers as they were.
using policy::bookmarks;
using policy::Document;
using policy::Policies;

/// Where the temporary file of a policy file lies: the directory above its
/// managed policy directory, on the same file system but not read by the
/// browser, which takes every file of the managed directory for a policy
/// file, a half-written temporary one included. The path may be a system
/// path or one under Root.
std::string policyTempDir(const std::string& path);

/// One place where the kit keeps a policy file: the browser whose document
/// it holds, the file as a system path, and how the lines name it (the
/// browser's title, or the build that reads there).
struct PolicyLocation {
  Browser browser;
  std::string path;
  std::string title;
};

/// Every place the kit writes a policy file, in order: the policy file of
/// each browser of the table, then one in each further directory that a
/// build found on the machine reads (extraPolicyDirs: Ubuntu's Chromium, the
/// Flatpak Chromium). applyPolicies writes them, verify checks where the
/// builds read, removePolicies looks in knownPolicyLocations.
std::vector<PolicyLocation> policyLocations(const Env& env);

/// policyLocations with the further directories of every build the kit
/// knows, installed or not: where removePolicies looks for the kit's files.
std::vector<PolicyLocation> knownPolicyLocations(const Env& env);

/// The change that puts the browser's document for the configuration into
/// the policy file at the location (mode 0644, its temporary file in
/// policyTempDir); the directories made for it are recorded in the state.
FileChange policyChange(const PolicyLocation& at, const config::Config& c, State& s);

/// Writes the policy file of every location whose content differs, records
/// written and unchanged files and the created directories in the state,
/// and gives the number of files changed (in what-if: that would change)
/// and the first error. Chrome's enrolment file follows (applyEnrollment).
struct ApplyResult {
  int changed = 0;
  std::optional<base::Error> error;
};
ApplyResult applyPolicies(Changes& ch, const config::Config& c, State& s);

/// Chrome's enrolment file: written with the token alone (mode 0644) when
/// the Chrome document carries a token, and recorded in the state like a
/// policy file; otherwise the kit's file is removed (see ownsEnrollmentFile).
/// Another tool's file is never written over nor removed: it is left as it
/// is, with a WARN line saying so. applyPolicies does this after the policy
/// files; apply calls it for --browser chrome. A failure is kept in the
/// Changes.
void applyEnrollment(Changes& ch, const config::Config& c, State& s);

/// Whether the enrolment file is the kit's: recorded in the state, or
/// holding the token of the stored configuration or `token` (the one about
/// to be written, which is then already in place). Another tool's file
/// stays.
bool ownsEnrollmentFile(const Env& env, const State& s, std::string_view token = {});

/// Whether the state records the enrolment file as the kit's.
bool recordsEnrollmentFile(const State& s);

/// Removes the kit's policy files (those recorded, those at every known
/// location, and the kit's enrolment file), giving the reason in the lines;
/// forgets them in the state when all went. Gives the first failure.
[[nodiscard]] base::Status removePolicies(Changes& ch, State& s, const std::string& reason);

/// Removes the recorded created directories where empty, deepest first.
void removeCreatedDirs(Changes& ch, State& s);

}  // namespace linuxkit
