#include "code/code.h"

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

}  // namespace code
