// Base64 with the standard alphabet, as the update keys and signatures use it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

/// Decodes padded standard base64: the length must be a multiple of four and
/// '=' may stand only at the end. Line feeds and carriage returns inside the
/// text are skipped; unused bits of a final group are ignored. Gives nothing
/// on any other malformation.
std::optional<std::string> DecodeBase64(std::string_view s);

/// Decodes unpadded standard base64 ('=' is not allowed). Line feeds and
/// carriage returns are skipped.
std::optional<std::string> DecodeBase64Raw(std::string_view s);

}  // namespace base
