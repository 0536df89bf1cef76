// SHA-256 of a text, computed here: the digests of the files the kit last
// wrote are asked for by every report (verify, status), which would
// otherwise load and start libcrypto for a few hundred bytes.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

/// The SHA-256 of the bytes as 64 lower-case hexadecimal digits; it does
/// not fail (the result type is kept for the callers' sake).
[[nodiscard]] Result<std::string> Sha256Hex(std::string_view bytes);

}  // namespace base
