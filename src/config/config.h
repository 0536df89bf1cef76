// The client configuration: strict validation of the document the server
// sends, its canonical stored form and the launcher name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace config {

/// Documents larger than this are refused before they are parsed.
inline constexpr std::size_t kMaxDocument = 65536;

/// A validated client configuration; Parse is the only way to obtain one.
struct Config {
  std::int64_t ClientID = 0;
  std::string ClientName;  ///< trimmed
  std::string Color;       ///< "#" and six lower-case hex digits
  std::vector<std::string> Domains;
  std::string Webmail;     ///< normalised https address on the mail host
  std::string Portal;      ///< normalised https address on the mail host
  std::string Vault;       ///< empty, or "https://" + download host
  std::string DoH;         ///< empty, or the DNS-over-HTTPS address
  std::string MinVersion;  ///< empty, or X.Y.Z
  std::string ChromeEnrollmentToken;  ///< empty, or the token

  bool operator==(const Config&) const = default;

  /// The canonical text of config.json: fixed member order, two-space
  /// layout, one final line feed; equal configurations give equal bytes.
  std::string Canonical() const;
};

/// Validates a configuration document. Every error begins with "config: ".
[[nodiscard]] base::Result<Config> Parse(std::string_view document);

/// Checks and normalises an https address on the required host. An absent
/// value gives an empty text. Exposed for tests.
[[nodiscard]] base::Result<std::string> httpsURL(std::string_view field, const std::string* value,
                                                 std::string_view host, bool hostOnly);

/// The launcher name derived from the client name ("Orvanthe" when nothing
/// usable is left).
std::string ShortcutName(std::string_view name);

}  // namespace config
