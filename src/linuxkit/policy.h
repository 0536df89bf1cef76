// The managed policy document of each browser, and the policy files on disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "config/config.h"
#include "linuxkit/browsers.h"
#include "linuxkit/env.h"
#include "linuxkit/state.h"
#include "logx/logger.h"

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
/// file, a half-written temporary one included. fullPath is the policy file
/// under Root.
std::string policyTempDir(const std::string& fullPath);

/// Writes a policy file (a system path) atomically with mode 0644, its
/// temporary file in policyTempDir.
[[nodiscard]] base::Status writePolicyFile(const Env& env, const std::string& policyPath, std::string_view doc);

/// Writes the policy file of every browser of the table whose content
/// differs, records written files and created directories in the state, and
/// gives the number of files changed and the first error.
struct ApplyResult {
  int changed = 0;
  std::optional<base::Error> error;
};
ApplyResult applyPolicies(const Env& env, const config::Config& c, State& s, bool whatIf,
                          logx::Logger& log);

/// Removes the kit's policy files (those recorded and those in the four
/// standard places); gives the first failure.
[[nodiscard]] base::Status removePolicies(const Env& env, State& s, bool whatIf, logx::Logger& log,
                                          const std::string& reason);

/// Removes the recorded created directories where empty, deepest first.
void removeCreatedDirs(const Env& env, State& s, bool whatIf);

}  // namespace linuxkit
