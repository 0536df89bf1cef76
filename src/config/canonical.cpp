// The canonical text of config.json.

#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/text.h"
#include "config/config.h"

namespace config {
namespace {

// A JSON string: quotation mark and backslash escaped, line feed, carriage
// return and tab as \n \r \t, other control characters below U+0020 and the
// line and paragraph separators as \u escapes, a byte that is not UTF-8 as
// \ufffd. <, > and & stay as they are.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    const base::Rune r = base::DecodeRune(s);
    switch (r.cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0x2028: out += "\\u2028"; break;
      case 0x2029: out += "\\u2029"; break;
      default:
        if (!r.valid) {
          out += "\\ufffd";
        } else if (r.cp < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(r.cp));
        } else {
          out.append(s.substr(0, r.size));
        }
    }
    s.remove_prefix(r.size);
  }
  return out + "\"";
}

std::string quotedOrNull(const std::string& s) { return s.empty() ? "null" : quoted(s); }

}  // namespace

std::string Config::Canonical() const {
  std::string out = "{\n";
  out += "  \"v\": 1,\n";
  out += "  \"client\": {\n";
  out += fmt::format("    \"id\": {},\n", ClientID);
  out += "    \"name\": " + quoted(ClientName) + ",\n";
  out += "    \"color\": " + quoted(Color) + "\n";
  out += "  },\n";
  if (Domains.empty()) {
    out += "  \"domains\": [],\n";
  } else {
    out += "  \"domains\": [\n";
    for (std::size_t i = 0; i < Domains.size(); ++i)
      out += "    " + quoted(Domains[i]) + (i + 1 < Domains.size() ? ",\n" : "\n");
    out += "  ],\n";
  }
  out += "  \"webmail\": " + quoted(Webmail) + ",\n";
  out += "  \"portal\": " + quoted(Portal) + ",\n";
  out += "  \"vault\": " + quotedOrNull(Vault) + ",\n";
  out += "  \"doh\": " + quotedOrNull(DoH) + ",\n";
  if (MinVersion.empty()) {
    out += "  \"kit\": {},\n";
  } else {
    out += "  \"kit\": {\n";
    out += "    \"min_version\": " + quoted(MinVersion) + "\n";
    out += "  },\n";
  }
  out += "  \"chrome_enrollment_token\": " + quotedOrNull(ChromeEnrollmentToken) + "\n";
  out += "}\n";
  return out;
}

}  // namespace config
