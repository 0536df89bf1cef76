// The signed update manifest: signature decoding and Ed25519 verification,
// manifest validation and release-version comparison. No network, no log.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace selfupdate {

/// An Ed25519 public key.
using PublicKey = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kMaxManifest = 16384;

struct Manifest {
  std::string Version;
  std::string Installer;
  std::string SHA256;
  std::string Min;
  bool Authenticode = false;
};

enum class Outcome { NoUpdate = 0, UpdateAvailable = 1, ManualUpdate = 2 };

struct Version {
  int major = 0, minor = 0, patch = 0;
};

/// Parses the comma-separated base64 key text of the build.
[[nodiscard]] base::Result<std::vector<PublicKey>> ParsePublicKeys(std::string_view text);
/// The 64 signature bytes of a signature file (raw or base64).
[[nodiscard]] base::Result<std::string> DecodeSignature(std::string_view file);
/// Verifies the Ed25519 signature over the message with any of the keys.
[[nodiscard]] base::Status Verify(const std::vector<PublicKey>& keys, std::string_view message,
                                  std::string_view signature);
[[nodiscard]] base::Result<Manifest> ParseManifest(std::string_view data);
[[nodiscard]] base::Result<Version> ParseVersion(std::string_view v);
/// -1 when a is older than b, 0 when equal, 1 when newer.
[[nodiscard]] base::Result<int> Compare(std::string_view a, std::string_view b);
[[nodiscard]] base::Result<Outcome> Decide(std::string_view running, const Manifest& m);

}  // namespace selfupdate
