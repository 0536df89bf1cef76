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

/// The text with every code-shaped part in its masked form, for messages
/// that show what someone typed. Code-shaped is twelve letters or digits in
/// a row or in the printed form, three groups of four joined by hyphens or
/// blanks: "K7PQM2XR9TZD", "K7PQ-M2XR-9TZD", "k7pq m2xr 9tzd". Standing
/// apart from other letters and digits it is always masked; run together
/// with a word ("--what-ifK7PQ-M2XR-9TZD", a longer run of letters and
/// digits) only when it holds a digit, as nearly every code does and words
/// do not, so that "--detailed-exit-code" stays as typed. Twelve in a row
/// inside a longer run mask the whole run.
std::string MaskWithin(std::string_view text);

}  // namespace code
