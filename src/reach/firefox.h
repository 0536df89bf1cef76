// Firefox on the machine: the document the kit writes where each Firefox
// build reads, which takes over the policies of a distribution's
// policies.json that the kit's file hides from Firefox, and how Firefox reads
// a policies.json.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "kit/env.h"

namespace reach {

/// The distribution's policies.json beside the program of a Firefox from a
/// package, as system paths: Debian's firefox-esr, Mozilla's and Ubuntu's
/// firefox, Fedora's. Firefox reads one only while
/// /etc/firefox/policies/policies.json does not exist.
const std::vector<std::string>& firefoxDistributionFiles();

/// A distribution's policies.json found on the machine, as the kit took it.
struct DistributionSource {
  std::string path;  ///< system path
  /// What came over into the kit's document, as carryOver names it.
  std::vector<std::string> carried;
  /// Why nothing came over, in plain words after the path ("does not parse
  /// as JSON", "is a symbolic link, which the kit does not follow", ...);
  /// empty when the file was read. For a file someone other than root may
  /// have written (untrusted), why that is so, a sentence of its own
  /// ("/opt/firefox is owned by user 1000, not root").
  std::string unread;
  bool untrusted = false;
  /// Untrusted because someone other than root may change it (else it is
  /// not readable by everyone).
  bool othersMayWrite = false;
  /// What the file sets that stays the client's alone and was left out, as
  /// carryOver names it.
  std::vector<std::string> leftOut;
};

/// What the kit writes to one place where a Firefox build reads.
struct FirefoxPlan {
  nlohmann::json policies;  ///< the document's "policies" object
  std::string document;     ///< the file's text
  /// The distribution files found, for the host's /etc/firefox file.
  std::vector<DistributionSource> sources;
};

/// The kit's Firefox document for the file at `path` (a system path): the
/// client's policies and, for the host's /etc/firefox/policies/policies.json
/// (which the native builds and the snap read, and which hides the
/// distribution's file from them), the policies of every distribution file
/// present carried over, the kit's winning, then the earlier file's, and
/// nothing that governs the client's protections (policy::carryOver). A
/// distribution file is carried over only when root alone can have written
/// it and everyone may read it (trustedFile), and it is read the careful
/// way (a regular file of at most kMaxPolicyFileSize bytes, nested at most
/// kMaxPolicyNesting deep); one that cannot be trusted or read or is no
/// Firefox policy document carries nothing and is named in sources. Setup,
/// refresh and verify compute the same document this way. Where the kit
/// took another tool's file at the path over, the policies of the original
/// it keeps (kit::keptCopyOf) are carried over the same way, before the
/// distribution files'; `takingOver` carries those of the file now at the
/// path instead, which is about to be kept.
FirefoxPlan firefoxPlan(const kit::Env& env, const config::Config& c, const std::string& path,
                        bool takingOver = false);

/// Reads a policies.json the way Firefox does: strict JSON, no comments.
/// Nothing when Firefox cannot parse it or it nests deeper than
/// kMaxPolicyNesting.
std::optional<nlohmann::json> readFirefoxJSON(std::string_view text);

/// The "policies" object of a Firefox document; nothing when it has none,
/// and Firefox then applies no policy at all.
std::optional<nlohmann::json> firefoxPolicies(const nlohmann::json& document);

}  // namespace reach
