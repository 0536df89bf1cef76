// The launcher name derived from the client name.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "config/config.h"

namespace config {
namespace {

constexpr std::size_t kMaxShortcutChars = 40;

// Characters that file managers and menus handle badly in a name.
bool isForbidden(char32_t cp) {
  switch (cp) {
    case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
      return true;
    default:
      return false;
  }
}

// The blank, tab, line feed, form feed and carriage return.
bool isBlankLike(char32_t cp) { return cp == ' ' || cp == '\t' || cp == '\n' || cp == '\f' || cp == '\r'; }

void trim(std::u32string& s, bool (*drop)(char32_t)) {
  std::size_t end = s.size();
  while (end > 0 && drop(s[end - 1])) --end;
  std::size_t start = 0;
  while (start < end && drop(s[start])) ++start;
  s = s.substr(start, end - start);
}

bool isSpace(char32_t cp) { return base::IsSpace(cp); }
bool isBlankOrStop(char32_t cp) { return cp == ' ' || cp == '.'; }

}  // namespace

std::string ShortcutName(std::string_view name) {
  // Bytes that are not UTF-8 become U+FFFD here and stay in the name.
  std::u32string s;
  for (char32_t cp : base::DecodeUTF8(name)) {
    if (isForbidden(cp)) cp = ' ';
    if (!base::IsControl(cp)) s.push_back(cp);
  }
  trim(s, isSpace);

  std::u32string collapsed;
  for (char32_t cp : s) {
    if (isBlankLike(cp)) {
      if (collapsed.empty() || collapsed.back() != ' ') collapsed.push_back(' ');
    } else {
      collapsed.push_back(cp);
    }
  }
  s = std::move(collapsed);

  if (s.size() > kMaxShortcutChars) {
    s.resize(kMaxShortcutChars);
    trim(s, isSpace);
  }
  trim(s, isBlankOrStop);
  if (s.empty()) return "Orvanthe";
  return base::EncodeUTF8(s);
}

}  // namespace config
