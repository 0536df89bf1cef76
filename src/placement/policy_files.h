// The policy files of each browser on disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "config/config.h"
#include "kit/changes.h"
#include "kit/env.h"
#include "kit/state.h"
#include "policy/browsers.h"
#include "policy/chromium.h"
#include "reach/firefox.h"

namespace placement {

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
  policy::Browser browser;
  std::string path;
  std::string title;
};

/// Every place the kit writes a policy file, in order: the policy file of
/// each browser of the Chromium family's table, then one in each further
/// directory that a build of that family found on the machine reads
/// (extraPolicyDirs: Ubuntu's Chromium, the Flatpak Chromium), then
/// Firefox's: /etc/firefox/policies/policies.json and, while the Flatpak
/// Firefox is installed, the policies.json of its systemconfig extension.
/// applyPolicies writes them, verify checks where the builds read,
/// removePolicies looks in knownPolicyLocations.
std::vector<PolicyLocation> policyLocations(const kit::Env& env);

/// policyLocations with the further directories of every build the kit
/// knows, installed or not: where removePolicies looks for the kit's files.
std::vector<PolicyLocation> knownPolicyLocations(const kit::Env& env);

/// The change that puts a document into the policy file at the location
/// (mode 0644; the Chromium family's temporary file in policyTempDir,
/// Firefox's beside its policies.json, of which Firefox reads nothing else);
/// the directories made for it are recorded in the state.
kit::FileChange policyChange(const PolicyLocation& at, const std::string& document, kit::State& s);

/// What the kit puts at a location on this machine.
struct PlannedPolicy {
  /// The document the kit writes there: the browser's, for Firefox's host
  /// file with the policies of the distribution's policies.json carried
  /// over (firefoxPlan).
  std::string document;
  /// Why the file there stays as it is: another tool's Firefox
  /// policies.json (see ownsPolicyFile), in kit::othersFile's words. Empty:
  /// the kit writes it.
  std::string leftBecause;
  /// The distribution files that Firefox's host file takes the place of.
  std::vector<reach::DistributionSource> sources;
};
/// `takingOver`: another tool's Firefox file is there and its original is
/// (or in what-if, would be) kept: the document carries its policies over.
PlannedPolicy plannedPolicy(const kit::Env& env, const kit::State& s, const PolicyLocation& at, const config::Config& c,
                            bool takingOver = false);

/// The WARN line about another tool's file at a place the kit shares, in
/// kit::othersFile's words.
void sayOthersFile(kit::Changes& ch, const std::string& path, bool uninstalling = false);

/// Says what Firefox's host file carries over from the distribution files
/// it hides from Firefox (INFO, the names quoted), which of them could not
/// be read or trusted, and what of them was left out as the client's alone
/// (WARN): what follows a write of that file, or in what-if the SET line.
void sayCarried(kit::Changes& ch, const PolicyLocation& at, const std::vector<reach::DistributionSource>& sources);

/// Whether the file at the location is the kit's to replace and remove. The
/// Chromium family's files carry the kit's own name and always are. Firefox
/// reads one policies.json, which another tool may have written, also over
/// the kit's: it is the kit's when it holds what the kit last wrote there
/// (its digest in the state's SharedFiles), or exactly what the kit writes
/// there for `document` (the one about to be written, which is then already
/// in place) or for the stored configuration, with the distribution's
/// policies carried as they are now or with none. Anything else is another
/// writer's, whatever the state records.
/// `stored` is the stored configuration when the caller has read it
/// already; without it, config.json is read here.
bool ownsPolicyFile(const kit::Env& env, const kit::State& s, const PolicyLocation& at, std::string_view document = {},
                    const config::Config* stored = nullptr);

/// Writes the policy file of every location whose content differs, records
/// written and unchanged files and the created directories in the state,
/// and gives the number of files changed (in what-if: that would change)
/// and the first error. Chrome's enrolment file follows the Chromium
/// family's files (applyEnrollment), Firefox's files come last. Another
/// tool's Firefox policies.json is left as it is, with a WARN line saying
/// so, and is neither counted nor recorded (a record of it is dropped);
/// with `takeOver` its original is kept first (keepOriginal) and the kit's
/// document, carrying its policies over, takes its place.
/// What the kit writes to, or finds in place in, a Firefox policies.json or
/// the enrolment file is remembered by its digest (State::rememberShared).
struct ApplyResult {
  int changed = 0;
  std::optional<base::Error> error;
};
ApplyResult applyPolicies(kit::Changes& ch, const config::Config& c, kit::State& s, bool takeOver = false);

/// apply --browser: the policy files of that one browser (and for Google
/// Chrome its enrolment file), each recorded in the state whether written,
/// unchanged or failed, another tool's Firefox file apart. Failures are not
/// logged by file (the command words them); a file counts as changed when
/// it is written.
ApplyResult applyBrowserPolicies(kit::Changes& ch, const config::Config& c, kit::State& s, const policy::Browser& one);

/// What setup's summary says of the policy files, one line each: the
/// Chromium family's, then each Firefox file the state records.
std::vector<std::string> policySummary(const kit::Env& env, const kit::State& s);

/// Chrome's enrolment file: written with the token alone (mode 0644) when
/// the Chrome document carries a token, and recorded in the state like a
/// policy file; otherwise the kit's file is removed (see ownsEnrollmentFile).
/// Another tool's file is never written over nor removed: it is left as it
/// is, with a WARN line saying so, unless `takeOver` keeps its original
/// first (keepOriginal). applyPolicies does this after the policy files;
/// apply calls it for --browser chrome. A failure is kept in the Changes.
void applyEnrollment(kit::Changes& ch, const config::Config& c, kit::State& s, bool takeOver = false);

/// Whether the enrolment file is the kit's: holding what the kit last wrote
/// there (its digest in the state's SharedFiles), or the token of the
/// stored configuration or `token` (the one about to be written, which is
/// then already in place). Another tool's file stays.
bool ownsEnrollmentFile(const kit::Env& env, const kit::State& s, std::string_view token = {},
                        const config::Config* stored = nullptr);

/// The record without the Firefox policies.json files and the enrolment
/// file that are there and no longer the kit's (another writer replaced
/// what the kit wrote): what verify takes for the kit's files. `stored` as
/// for ownsPolicyFile.
kit::State withoutOthersFiles(const kit::Env& env, kit::State s, const config::Config* stored = nullptr);

/// Whether the state records the enrolment file as the kit's.
bool recordsEnrollmentFile(const kit::State& s);

/// Removes the kit's policy files (those recorded, the kit's at every known
/// location, and the kit's enrolment file), giving the reason in the lines;
/// forgets them in the state when all went. Another tool's Firefox
/// policies.json or enrolment file stays, recorded or not, with a WARN line
/// saying so, and is forgotten in the state. Where the kit took another
/// tool's file over, its original comes back instead (putBackOriginals).
/// Gives the first failure.
[[nodiscard]] base::Status removePolicies(kit::Changes& ch, kit::State& s, const std::string& reason);

/// Removes the recorded created directories where empty, deepest first.
void removeCreatedDirs(kit::Changes& ch, kit::State& s);

}  // namespace placement
