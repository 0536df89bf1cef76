// The JSON text of the kit's own files and of the policy documents: two-space
// layout, members on their own lines, <, > and & written as they are, one
// final line feed.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace base {

/// The indented text of a value (json: keys sorted by bytes; ordered_json:
/// members in insertion order). U+2028 and U+2029 are written escaped, so
/// the text stays valid inside JavaScript too.
std::string IndentedJSON(const nlohmann::json& j);
std::string IndentedJSON(const nlohmann::ordered_json& j);

/// An object of one member. Documents are built with it instead of an
/// initializer list, which copies every value once more than needed.
nlohmann::json ObjectWith(std::string_view key, nlohmann::json value);

}  // namespace base
