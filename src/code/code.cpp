#include "code/code.h"

#include <cstddef>
#include <optional>
#include <string>

#include "base/text.h"

namespace code {

base::Result<std::string> Normalize(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const base::Rune r = base::DecodeRune(text);
    text.remove_prefix(r.size);
    if (!r.valid) return base::Fail(std::string(kInvalid));
    char32_t c = r.cp;
    if (c == '-' || base::IsSpace(c)) continue;
    if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return base::Fail(std::string(kInvalid));
    out.push_back(static_cast<char>(c));
    if (out.size() > 12) return base::Fail(std::string(kInvalid));
  }
  if (out.size() != 12) return base::Fail(std::string(kInvalid));
  return out;
}

std::string Format(std::string_view text) {
  if (text.size() != 12) return std::string(text);
  return std::string(text.substr(0, 4)) + "-" + std::string(text.substr(4, 4)) + "-" +
         std::string(text.substr(8, 4));
}

std::string Mask(std::string_view text) {
  if (text.size() < 4) return "****";
  return std::string(text.substr(0, 4)) + "-****-****";
}

namespace {

bool isAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The length of the hyphens and blanks at the start of the text (blanks as
// Normalize takes them, Unicode spaces among them).
std::size_t separatorAt(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size()) {
    const base::Rune r = base::DecodeRune(text.substr(n));
    if (!r.valid || !(r.cp == '-' || base::IsSpace(r.cp))) break;
    n += r.size;
  }
  return n;
}

// A code-shaped part found at one place of a text.
struct Shaped {
  std::size_t end = 0;      ///< one past its last letter or digit
  std::string letters;      ///< its twelve letters and digits
  int breaks = 0;           ///< how many separators stand within it: 0, 1 or 2
};

// Twelve letters or digits from `at`, with separators only after the
// fourth and the eighth; nothing when the text does not go on so.
std::optional<Shaped> shapedAt(std::string_view text, std::size_t at) {
  Shaped s;
  std::size_t i = at;
  while (s.letters.size() < 12) {
    if (s.letters.size() == 4 || s.letters.size() == 8) {
      const std::size_t sep = separatorAt(text.substr(i));
      if (sep > 0 && i + sep < text.size() && isAlnum(text[i + sep])) {
        i += sep;
        ++s.breaks;
      }
    }
    if (i >= text.size() || !isAlnum(text[i])) return std::nullopt;
    s.letters.push_back(text[i++]);
  }
  s.end = i;
  return s;
}

bool holdsDigit(std::string_view s) {
  return s.find_first_of("0123456789") != std::string_view::npos;
}

}  // namespace

namespace {

// One pass of MaskWithin: the code-shaped parts that stand apart, or those
// run together with a word.
std::string maskPass(std::string_view text, bool glued) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::optional<Shaped> s = isAlnum(text[i]) ? shapedAt(text, i) : std::nullopt;
    const bool gluedBefore = i > 0 && isAlnum(text[i - 1]);
    const bool gluedAfter = s && s->end < text.size() && isAlnum(text[s->end]);
    // Only the printed form or twelve in a row: "detailed-exit" is not one.
    const bool shaped = s && s->breaks != 1;
    const bool taken = shaped && (glued ? (gluedBefore || gluedAfter) && holdsDigit(s->letters)
                                        : !gluedBefore && !gluedAfter);
    if (!taken) {
      out.push_back(text[i++]);
      continue;
    }
    std::string letters = s->letters;
    std::size_t end = s->end;
    if (s->breaks == 0) {
      // Twelve in a longer run: where the code starts in it is not known,
      // so the whole run goes, less what was already written.
      while (end < text.size() && isAlnum(text[end])) ++end;
    }
    for (char& c : letters) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    out += Mask(letters);
    i = end;
  }
  return out;
}

}  // namespace

std::string MaskWithin(std::string_view text) {
  // Those that stand apart first: in "chrome K7PQ-M2XR-9TZD" the code, not
  // "rome K7PQ-M2XR" run together with "ch".
  return maskPass(maskPass(text, false), true);
}

}  // namespace code
