// The managed policy document of each browser, and the policy files on disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "config/config.h"
#include "linuxkit/browsers.h"
#include "linuxkit/changes.h"
#include "linuxkit/env.h"
#include "linuxkit/state.h"

namespace linuxkit {

/// The bookmark list: the client's folder name, webmail, portal, vault.
nlohmann::json bookmarks(const config::Config& c);

/// The policies of one browser, keyed by policy name (sorted by bytes).
nlohmann::json Policies(const config::Config& c, const Browser& b);

/// The policy file text: keys sorted at every level, two-space layout,
/// <, > and & unescaped, one final line feed.
std::string Document(const config::Config& c, const Browser& b);

/// Where the temporary file of a policy file lies: the directory above its
/// managed policy directory, on the same file system but not read by the
/// browser, which takes every file of the managed directory for a policy
/// file, a half-written temporary one included. The path may be a system
/// path or one under Root.
std::string policyTempDir(const std::string& path);

/// One place where the kit keeps a policy file: the browser whose document
/// it holds, and the file as a system path.
struct PolicyLocation {
  Browser browser;
  std::string path;
};

/// Every place the kit writes a policy file, in order: the policy file of
/// each browser of the table. A further place is one more entry here;
/// applyPolicies writes it and removePolicies looks for it.
std::vector<PolicyLocation> policyLocations();

/// The change that puts the browser's document for the configuration into
/// the policy file at the location (mode 0644, its temporary file in
/// policyTempDir); the directories made for it are recorded in the state.
FileChange policyChange(const PolicyLocation& at, const config::Config& c, State& s);

/// Writes the policy file of every location whose content differs, records
/// written and unchanged files and the created directories in the state,
/// and gives the number of files changed (in what-if: that would change)
/// and the first error.
struct ApplyResult {
  int changed = 0;
  std::optional<base::Error> error;
};
ApplyResult applyPolicies(Changes& ch, const config::Config& c, State& s);

/// Removes the kit's policy files (those recorded and those at every
/// location), giving the reason in the lines; forgets them in the state
/// when all went. Gives the first failure.
[[nodiscard]] base::Status removePolicies(Changes& ch, State& s, const std::string& reason);

/// Removes the recorded created directories where empty, deepest first.
void removeCreatedDirs(Changes& ch, State& s);

}  // namespace linuxkit
