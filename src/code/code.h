// Setup codes: twelve capitals and digits, shown as XXXX-XXXX-XXXX and only
// ever logged in masked form.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace code {

/// The one error for a text that is not a setup code.
inline constexpr std::string_view kInvalid =
    "a setup code has 12 letters or digits, like ABCD-EFGH-JKLM";

/// The canonical 12-character code, or the invalid-code error.
[[nodiscard]] base::Result<std::string> Normalize(std::string_view text);

/// ABCD-EFGH-JKLM for a 12-character text; any other text unchanged.
std::string Format(std::string_view text);

/// ABCD-****-****, or "****" for a text shorter than four bytes.
std::string Mask(std::string_view text);

}  // namespace code
