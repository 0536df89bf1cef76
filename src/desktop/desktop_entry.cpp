#include "desktop/desktop_entry.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/text.h"
#include "policy/browsers.h"

namespace desktop {
using policy::AllBrowsers;
using policy::Browser;

namespace {

// The characters that force quoting, one set per format.
// Desktop Entry Specification, Exec key: the reserved characters.
constexpr std::string_view kExecReserved = " \t\n\"'\\><~|&;$*?#()`";
// systemd ExecStart: word separators, quotes, escapes, specifiers and
// variables. A carriage return is quoted too so that it can be escaped.
constexpr std::string_view kUnitReserved = " \t\n\r\"'\\;$%";
// POSIX shell: an allow-list rather than a trigger set, since each shell
// adds expansions of its own (bash, when it is /bin/sh, expands "{a,b}";
// "[" opens a glob bracket). Any other character gets the path quoted.
bool shellSafe(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
         c == '_' || c == '+' || c == '-';
}

bool needsQuotes(std::u32string_view s, std::string_view reserved) {
  if (s.empty()) return true;
  for (char32_t c : s)
    if (c < 0x80 && reserved.find(static_cast<char>(c)) != std::string_view::npos) return true;
  return false;
}

// Escapes a character the way both desktop entry strings and systemd
// command lines read back: line feed, tab and carriage return as \n, \t, \r.
// Gives false for every other character.
bool appendLineBreakEscape(std::string& out, char32_t c) {
  switch (c) {
    case '\n': out += "\\n"; return true;
    case '\t': out += "\\t"; return true;
    case '\r': out += "\\r"; return true;
    default: return false;
  }
}

}  // namespace

std::string cleanLine(std::string_view s) {
  // Printable ASCII, the usual case, has nothing to drop.
  if (std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7f; })) return base::TrimSpace(s);
  std::string kept;
  kept.reserve(s.size());
  for (char32_t c : base::DecodeUTF8(s))
    if (!base::IsControl(c)) base::AppendUTF8(kept, c);
  return base::TrimSpace(kept);
}

// A desktop entry value is read twice: first as a string (where "\\" is one
// backslash and "\n", "\t", "\r" are control characters), then the Exec key
// is split into words (where, inside double quotes, a backslash escapes ",
// `, $ and \). A literal percent sign is "%%" everywhere in the key, since a
// single one starts a field code.
std::string execQuote(std::string_view s) {
  const std::u32string r = base::DecodeUTF8(s);
  const bool quote = needsQuotes(r, kExecReserved);
  std::string out = quote ? "\"" : "";
  for (char32_t c : r) {
    if (appendLineBreakEscape(out, c)) continue;
    switch (c) {
      case '"':
      case '`':
      case '$':
        out += "\\\\";
        out += static_cast<char>(c);
        break;
      case '\\': out += "\\\\\\\\"; break;
      case '%': out += "%%"; break;
      default: base::AppendUTF8(out, c);
    }
  }
  if (quote) out += '"';
  return out;
}

// systemd reads C escapes inside double quotes and expands "%" specifiers in
// the program path, so a literal percent sign is "%%". "$" is left alone:
// systemd does not expand variables in the path it runs.
std::string unitQuote(std::string_view s) {
  const std::u32string r = base::DecodeUTF8(s);
  const bool quote = needsQuotes(r, kUnitReserved);
  std::string out = quote ? "\"" : "";
  for (char32_t c : r) {
    if (appendLineBreakEscape(out, c)) continue;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '%': out += "%%"; break;
      default: base::AppendUTF8(out, c);
    }
  }
  if (quote) out += '"';
  return out;
}

std::string shellQuote(std::string_view s) {
  const std::u32string r = base::DecodeUTF8(s);
  if (!r.empty() && std::all_of(r.begin(), r.end(), shellSafe)) return base::EncodeUTF8(r);
  std::string out = "'";
  for (char32_t c : r) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      base::AppendUTF8(out, c);
    }
  }
  out += '\'';
  return out;
}

namespace {

// A path as a desktop entry string value: backslashes doubled, line breaks
// escaped, so that the key reads back as the path.
std::string stringValue(std::string_view s) {
  std::string out;
  for (char32_t c : base::DecodeUTF8(s)) {
    if (appendLineBreakEscape(out, c)) continue;
    if (c == '\\') {
      out += "\\\\";
    } else {
      base::AppendUTF8(out, c);
    }
  }
  return out;
}

}  // namespace

std::string DesktopEntry(std::string_view mode, std::string_view name, std::string_view exe,
                         std::string_view version, const Browser& b) {
  const std::string clean = cleanLine(name);
  std::string menuName;
  std::string comment;
  if (mode == "private") {
    menuName = clean + " Private+";
    comment = fmt::format("Open a fresh, disposable {} profile with the {} protections; it is deleted when the "
                          "browser is closed",
                          b.Title, clean);
  } else {
    menuName = clean + " Work";
    comment = fmt::format("Open {} with the {} work settings (webmail, password vault, threat filter, bookmarks)",
                          b.Title, clean);
  }
  std::string out;
  out += "[Desktop Entry]\n";
  out += "Version=1.5\n";
  out += "Type=Application\n";
  out += "Name=" + menuName + "\n";
  out += "GenericName=Managed web browser\n";
  out += "Comment=" + cleanLine(comment) + "\n";
  out += fmt::format("Exec={} launch {}\n", execQuote(exe), mode);
  out += "TryExec=" + stringValue(exe) + "\n";
  out += "Icon=orvanthe-browser\n";
  out += "Terminal=false\n";
  out += "Categories=Network;WebBrowser;\n";
  out += fmt::format("Keywords=Orvanthe;browser;{};\n", mode);
  out += "StartupNotify=false\n";
  out += "X-Orvanthe-Kit=" + cleanLine(version) + "\n";
  return out;
}

std::optional<Browser> browserShownBy(std::string_view launcherText) {
  constexpr std::string_view kComment = "\nComment=";
  const std::size_t at = launcherText.find(kComment);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view comment = launcherText.substr(at + kComment.size());
  comment = comment.substr(0, comment.find('\n'));
  for (const Browser& b : AllBrowsers()) {
    // The work launcher's Comment, then the private one's.
    if (comment.starts_with(fmt::format("Open {} with ", b.Title)) ||
        comment.starts_with(fmt::format("Open a fresh, disposable {} profile ", b.Title)))
      return b;
  }
  return std::nullopt;
}

}  // namespace desktop
