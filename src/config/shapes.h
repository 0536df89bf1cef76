// The shapes that values of a configuration must have, each judged on the
// whole text. They are written out as code rather than compiled regular
// expressions: a launcher validates the installed configuration at every
// click, and compiling the expressions cost more than the rest of that
// validation. Only ASCII characters ever match. Exposed for tests.
#pragma once

#include <string_view>

namespace config {

/// "https://", then the host: one or more of A-Z a-z 0-9 . -; then the path:
/// nothing, or segments that each begin with "/" and hold A-Z a-z 0-9 . _ ~ -.
/// Gives the host and the path.
bool matchWebAddress(std::string_view text, std::string_view& host, std::string_view& path);

/// "#" and one or more hexadecimal digits.
bool isColor(std::string_view text);

/// Two or more labels joined by ".": each of a-z 0-9 -, not empty, and
/// neither beginning nor ending with "-".
bool isDomain(std::string_view text);

/// "/dns-query/" and the DNS id: "c", one or more digits, "-", one or more of
/// a-z 0-9. Gives the id, its digits and what follows the "-".
bool matchDoHPath(std::string_view text, std::string_view& id, std::string_view& digits,
                  std::string_view& suffix);

/// Three runs of one or more digits joined by ".".
bool isDottedVersion(std::string_view text);

/// One or more of A-Z a-z 0-9 _ -.
bool isToken(std::string_view text);

}  // namespace config
