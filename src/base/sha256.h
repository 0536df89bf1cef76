// SHA-256 of a text through OpenSSL's libcrypto, opened when the first
// digest is asked for (as the signature check opens it).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

/// The SHA-256 of the bytes as 64 lower-case hexadecimal digits; the error
/// reads "cannot load libcrypto.so.3: ..." or names the function missing.
[[nodiscard]] Result<std::string> Sha256Hex(std::string_view bytes);

}  // namespace base
