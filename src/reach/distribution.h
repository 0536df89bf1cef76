// Whether a distribution's policies.json beside the Firefox program may be
// trusted: what the kit carries over from it lands in root's document for
// every user, so only root may have been able to write it.
#pragma once

#include <expected>
#include <string>

#include "kit/env.h"

namespace reach {

/// Why a file may not be trusted.
struct Distrust {
  std::string words;  ///< in plain words: "/opt/firefox is owned by user 1000, not root"
  /// Someone other than root may change the file or a directory on its way
  /// (else: it is missing, or not readable by everyone).
  bool othersMayWrite = false;
};

/// Follows a system path from / to its end under the environment's root,
/// looking at every entry without following it: each directory on the way
/// must belong to root, be writable by root alone and be open to everyone
/// (below /), and the file at the end must belong to root, be writable by
/// root alone and be readable by everyone (Firefox reads it as the user who
/// runs it). A symbolic link on the way to the file (Debian's distribution
/// directory is one) is followed by its text, a relative one from its own
/// directory, an absolute one from / again, and the path it leads to is
/// judged the same way; a link at the end is not followed, and its path is
/// given for the careful reader (base::fs::readUntrusted) to refuse. Gives
/// the system path the file is found at, links on the way resolved; or why
/// it may not be trusted, in plain words ("/opt/firefox is owned by user
/// 1000, not root"). A missing entry gives "<path> does not exist".
[[nodiscard]] std::expected<std::string, Distrust> trustedFile(const kit::Env& env, const std::string& path);

}  // namespace reach
