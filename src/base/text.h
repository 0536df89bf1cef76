// Text helpers shared by the packages: UTF-8, Unicode white space and
// control characters, trimming and Go-style %q quoting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace base {

/// The replacement character that stands for each byte that is not valid UTF-8.
inline constexpr char32_t kReplacement = 0xFFFD;

/// One decoded character: the code point (U+FFFD for an invalid byte) and the
/// number of bytes it took (1 for an invalid byte).
struct Rune {
  char32_t cp;
  std::size_t size;
  bool valid;  // false when the byte at this position is not valid UTF-8
};

/// Decodes the character at the start of s (s must not be empty).
Rune DecodeRune(std::string_view s);

/// Decodes the whole text; each invalid byte becomes U+FFFD.
std::u32string DecodeUTF8(std::string_view s);

/// Appends the UTF-8 form of cp.
void AppendUTF8(std::string& out, char32_t cp);
std::string EncodeUTF8(std::u32string_view s);

/// True when the text is valid UTF-8.
bool ValidUTF8(std::string_view s);

/// Number of code points, each invalid byte counting as one.
std::size_t RuneCount(std::string_view s);

/// Unicode white space: tab, line feed, vertical tab, form feed, carriage
/// return, space, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
/// U+202F, U+205F, U+3000.
bool IsSpace(char32_t cp);

/// Control characters: U+0000-U+001F and U+007F-U+009F.
bool IsControl(char32_t cp);

/// Removes Unicode white space at both ends.
std::string TrimSpace(std::string_view s);

/// ASCII letters to lower / upper case; other bytes unchanged.
std::string ToLowerASCII(std::string_view s);
std::string ToUpperASCII(std::string_view s);

/// Go-style %q: the text in double quotes, with \" \\ \a \b \f \n \r \t \v,
/// other non-printing characters as \xHH (below U+0080 and invalid bytes),
/// \uHHHH or \UHHHHHHHH, printable characters as they are.
std::string Quote(std::string_view s);

/// Joins the parts with the separator.
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
/// Joins the parts, each quoted as Quote does: for names that come from a
/// file someone else wrote, which may hold line breaks or escape sequences.
std::string QuotedJoin(const std::vector<std::string>& parts, std::string_view sep);

/// Replaces every occurrence of from (not empty) with to.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

/// The words of `known` that `typed` is most likely a slip for, in their
/// order: those fewest edits away (a letter added, removed or changed, or two
/// neighbours swapped; letter case not counted), when that is at most one
/// edit for a typed word of up to four characters and two for a longer one.
/// Empty when no word is that close.
std::vector<std::string> Closest(std::string_view typed, const std::vector<std::string>& known);

}  // namespace base
