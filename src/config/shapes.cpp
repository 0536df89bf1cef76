/*
 * Decides whether a whole text has a given form and, for web addresses and DoH paths, cuts out its
 * parts. The matchers build on run, which counts the leading characters that pass a test: allOf
 * requires that count to cover the text, and takeDigits consumes it from a view. Results are views
 * into the caller's text, which must outlive them, and are written only on a match. No length is
 * capped here, so Parse and its helpers add the limits.
 */
#include "config/shapes.h"

#include <cstddef>

namespace config {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
bool lower(char c) { return c >= 'a' && c <= 'z'; }
bool upper(char c) { return c >= 'A' && c <= 'Z'; }
bool alnum(char c) { return digit(c) || lower(c) || upper(c); }
bool hex(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Without ":" and "@", an address with a port or user name does not match.
bool hostChar(char c) { return alnum(c) || c == '.' || c == '-'; }
bool pathChar(char c) { return alnum(c) || c == '.' || c == '_' || c == '~' || c == '-'; }
bool labelChar(char c) { return digit(c) || lower(c) || c == '-'; }
bool tokenChar(char c) { return alnum(c) || c == '_' || c == '-'; }

// The length of the run of characters at the start of text that pass.
template <class Pred>
std::size_t run(std::string_view text, Pred pass) {
  std::size_t n = 0;
  while (n < text.size() && pass(text[n])) ++n;
  return n;
}

// One or more characters, all of which pass.
template <class Pred>
bool allOf(std::string_view text, Pred pass) {
  // An empty text fails, which isDomain relies on to refuse empty labels.
  return !text.empty() && run(text, pass) == text.size();
}

// A run of one or more digits at the start of text, taken off it.
bool takeDigits(std::string_view& text, std::string_view& digits) {
  const std::size_t n = run(text, digit);
  if (n == 0) return false;
  digits = text.substr(0, n);
  text.remove_prefix(n);
  return true;
}

}  // namespace

bool matchWebAddress(std::string_view text, std::string_view& host, std::string_view& path) {
  constexpr std::string_view kScheme = "https://";
  if (!text.starts_with(kScheme)) return false;
  text.remove_prefix(kScheme.size());
  // The host's characters never include "/", with which the path begins.
  const std::size_t n = run(text, hostChar);
  if (n == 0) return false;
  const std::string_view rest = text.substr(n);
  const auto pathOrSlash = [](char c) { return c == '/' || pathChar(c); };
  if (!rest.empty() && (rest.front() != '/' || run(rest, pathOrSlash) != rest.size())) return false;
  host = text.substr(0, n);
  path = rest;
  return true;
}

// The "#" test comes first because substr(1) throws on an empty text.
bool isColor(std::string_view text) { return text.starts_with('#') && allOf(text.substr(1), hex); }

bool isDomain(std::string_view text) {
  std::size_t labels = 0;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view label = text.substr(0, dot);
    // allOf must come first: front and back are undefined on an empty label, such as the one after
    // the last dot of "example.com.".
    if (!allOf(label, labelChar) || label.front() == '-' || label.back() == '-') return false;
    ++labels;
    if (dot == std::string_view::npos) return labels >= 2;
    text.remove_prefix(dot + 1);
  }
}

bool matchDoHPath(std::string_view text, std::string_view& id, std::string_view& digits,
                  std::string_view& suffix) {
  constexpr std::string_view kPrefix = "/dns-query/";
  if (!text.starts_with(kPrefix)) return false;
  const std::string_view whole = text.substr(kPrefix.size());
  // For "/dns-query/c42-ab12", whole stays "c42-ab12" while rest is consumed, giving digits "42"
  // and suffix "ab12".
  std::string_view rest = whole;
  std::string_view number;
  if (!rest.starts_with('c')) return false;
  rest.remove_prefix(1);
  if (!takeDigits(rest, number) || !rest.starts_with('-')) return false;
  rest.remove_prefix(1);
  if (!allOf(rest, [](char c) { return digit(c) || lower(c); })) return false;
  id = whole;
  digits = number;
  suffix = rest;
  return true;
}

bool isDottedVersion(std::string_view text) {
  std::string_view part;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (!text.starts_with('.')) return false;
      text.remove_prefix(1);
    }
    if (!takeDigits(text, part)) return false;
  }
  return text.empty();
}

bool isToken(std::string_view text) { return allOf(text, tokenChar); }

}  // namespace config
