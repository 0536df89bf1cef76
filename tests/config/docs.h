// Configuration documents for the config tests: a valid document whose
// members can be replaced or dropped one by one.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "build_settings.h"
#include "config/config.h"

namespace configtest {

inline std::string MailHost() { return build::kMailHost; }
inline std::string DownloadHost() { return build::kDownloadHost; }
inline std::string DNSHost() { return build::kDNSHost; }

inline std::string ToUpper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

/// A JSON string literal for plain text (no quotes or backslashes inside).
inline std::string Str(const std::string& s) { return "\"" + s + "\""; }

/// The "client" object as JSON text.
inline std::string Client(const std::string& id, const std::string& name, const std::string& color) {
  return "{\"id\": " + id + ", \"name\": " + name + ", \"color\": " + color + "}";
}

/// One member change: the raw JSON value, or nothing to leave the member out.
using Change = std::pair<std::string, std::optional<std::string>>;

/// The valid document of client 1234 with the changes applied; members not in
/// the base are appended in the order given.
inline std::string Doc(const std::vector<Change>& changes = {}) {
  std::vector<Change> members = {
      {"v", "1"},
      {"client", Client("1234", Str("Example Ltd"), Str("#1A2B3C"))},
      {"domains", "[\"example.com\", \"mail.example.org\"]"},
      {"webmail", Str("https://" + MailHost() + "/mail/")},
      {"portal", Str("https://" + MailHost() + "/portal")},
  };
  for (const Change& c : changes) {
    bool found = false;
    for (Change& m : members)
      if (m.first == c.first) m.second = c.second, found = true;
    if (!found) members.push_back(c);
  }
  std::string out = "{";
  bool first = true;
  for (const Change& m : members) {
    if (!m.second) continue;
    if (!first) out += ", ";
    first = false;
    out += "\"" + m.first + "\": " + *m.second;
  }
  return out + "}";
}

/// The Config that Parse gives for Doc() without changes.
inline config::Config BaseConfig() {
  config::Config c;
  c.ClientID = 1234;
  c.ClientName = "Example Ltd";
  c.Color = "#1a2b3c";
  c.Domains = {"example.com", "mail.example.org"};
  c.Webmail = "https://" + MailHost() + "/mail/";
  c.Portal = "https://" + MailHost() + "/portal";
  return c;
}

}  // namespace configtest
