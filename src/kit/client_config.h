// Moving configurations between the configuration server, the kit directory
// and the commands.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"
#include "fetch/fetch.h"
#include "kit/env.h"

namespace kit {

/// The error of storedCode when no code is stored.
inline constexpr std::string_view kNoStoredCode = "no setup code is stored";
/// The error of storedCode when a code is stored that the caller, not root,
/// may not read.
inline constexpr std::string_view kRootOnlyCode = "the stored setup code is readable by root only";

/// One deadline of 12 minutes for all requests of a run.
fetch::Deadline runDeadline(const Env& env);

enum class FetchOutcome { Valid, NotFound, Unreachable, OtherStatus, Rejected };

struct FetchedConfig {
  FetchOutcome outcome = FetchOutcome::Unreachable;
  std::optional<config::Config> config;  ///< for Valid
  std::string message;                   ///< for Unreachable, OtherStatus, Rejected
};

/// Fetches the configuration of a canonical setup code and sorts the answer
/// into its outcome. No message contains the full code.
FetchedConfig fetchConfig(const Env& env, const fetch::Deadline& deadline, const std::string& code);

/// Writes config.json when its canonical text differs.
[[nodiscard]] base::Status storeConfig(const Env& env, const config::Config& c);

/// config.json, or nothing when it is missing or invalid.
std::optional<config::Config> loadStoredConfig(const Env& env);

/// Why setup-code.txt gave no code, with the message that says so.
struct CodeNotRead {
  enum class Why {
    Missing,     ///< kNoStoredCode: there is none
    RootOnly,    ///< kRootOnlyCode: there is one, and the caller is not root
    Unreadable,  ///< the read failure
    Invalid,     ///< the text is not a setup code: the code check's message
  };
  Why why = Why::Missing;
  base::Error error;

  bool operator==(const CodeNotRead&) const = default;
};

/// The canonical code in setup-code.txt. A file that is there but cannot be
/// read is never taken for a missing one.
[[nodiscard]] std::expected<std::string, CodeNotRead> storedCode(const Env& env);

/// Reads at most 65537 bytes of a configuration file that the caller named
/// (apply's and launch's --config: a link is followed, as the caller asks)
/// and validates them.
[[nodiscard]] base::Result<config::Config> readConfigFile(const std::string& path);

/// The kit's own config.json, read as readUntrusted reads (only a regular
/// file of at most a document's size, no link followed) and validated. A
/// file that cannot be used says why in words that start with "it is".
[[nodiscard]] base::Result<config::Config> readKitConfig(const Env& env);

/// The largest setup-code.txt read: a code and a line feed, with room for
/// blanks.
inline constexpr std::size_t kMaxCodeFile = 4096;

}  // namespace kit
