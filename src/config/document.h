// Reading a configuration document: one JSON value decoded into the members
// the kit knows, before any of their values are checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace config {

/// Containers nested deeper than this make the document invalid JSON.
inline constexpr std::size_t kMaxNesting = 10000;

/// The members of "client"; each is absent when missing or null.
struct ClientMembers {
  std::optional<std::int64_t> id;
  std::optional<std::string> name;
  std::optional<std::string> color;
};

/// The members of "kit".
struct KitMembers {
  std::optional<std::string> minVersion;
};

/// The known members of a configuration document, exactly as sent. Strings
/// keep bytes that are not valid UTF-8 as they were sent.
struct Document {
  std::optional<std::int64_t> v;
  std::optional<ClientMembers> client;
  std::optional<std::vector<std::string>> domains;
  std::optional<std::string> webmail;
  std::optional<std::string> portal;
  std::optional<std::string> vault;
  std::optional<std::string> doh;
  std::optional<KitMembers> kit;
  std::optional<std::string> chromeEnrollmentToken;
};

/// Decodes the first JSON value of text (the byte-order mark already
/// removed). Member names match regardless of letter case, the last of two
/// equal names wins, null counts as absent, unknown members are ignored and a
/// value of the wrong JSON type is an error. Errors are the full "config: "
/// messages: invalid JSON, or data other than white space after the value.
[[nodiscard]] base::Result<Document> readDocument(std::string_view text);

}  // namespace config
