/*
 * Checks the text that Config::Canonical writes, both byte for byte and by feeding it back to
 * Parse. Minimal and Full start from the shared base record and stand for the two ends, with the
 * optional values unset or set, and Expected puts the build's host names into the wanted text. The
 * later tests vary a record or a source document and compare canonical texts line by line, or
 * records after a round trip.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "config/config.h"
#include "config/docs.h"

namespace {

using config::Config;
using config::Parse;
using configtest::BaseConfig;
using configtest::Doc;
using configtest::Str;

// The expected text with @MAIL@, @DOWNLOAD@ and @DNS@ standing for the hosts.
std::string Expected(std::string_view text) {
  // Each pass works on the result of the one before, so a host name must not itself contain a
  // marker that a later pass replaces.
  std::string out = base::ReplaceAll(text, "@MAIL@", configtest::MailHost());
  out = base::ReplaceAll(out, "@DOWNLOAD@", configtest::DownloadHost());
  return base::ReplaceAll(out, "@DNS@", configtest::DNSHost());
}

// BaseConfig leaves vault, doh, minimum version and token unset, so clearing the domains as well
// shows the empty form of each: null, {} or [].
Config Minimal() {
  Config c = BaseConfig();
  c.Domains.clear();
  return c;
}

Config Full() {
  Config c = BaseConfig();
  c.ClientName = "Smith & Jones <\"Q\\/> \xe2\x80\xa8\xe2\x80\xa9 \xc3\xa9\xf0\x9f\x98\x80";
  c.Vault = "https://" + configtest::DownloadHost();
  c.DoH = "https://" + configtest::DNSHost() + "/dns-query/c1234-abcdefghij";
  c.MinVersion = "1.20.300";
  c.ChromeEnrollmentToken = "abc_DEF-123";
  return c;
}

TEST(ConfigCanonical, ExactBytes) {
  const struct {
    std::string name;
    Config config;
    std::string want;
  } cases[] = {
      {"without domains, vault, doh, minimum version and token", Minimal(), Expected(R"({
  "v": 1,
  "client": {
    "id": 1234,
    "name": "Example Ltd",
    "color": "#1a2b3c"
  },
  "domains": [],
  "webmail": "https://@MAIL@/mail/",
  "portal": "https://@MAIL@/portal",
  "vault": null,
  "doh": null,
  "kit": {},
  "chrome_enrollment_token": null
}
)")},
      {"with everything", Full(), Expected(R"({
  "v": 1,
  "client": {
    "id": 1234,
    "name": "Smith & Jones <\"Q\\/> \u2028\u2029 )" "\xc3\xa9\xf0\x9f\x98\x80" R"(",
    "color": "#1a2b3c"
  },
  "domains": [
    "example.com",
    "mail.example.org"
  ],
  "webmail": "https://@MAIL@/mail/",
  "portal": "https://@MAIL@/portal",
  "vault": "https://@DOWNLOAD@",
  "doh": "https://@DNS@/dns-query/c1234-abcdefghij",
  "kit": {
    "min_version": "1.20.300"
  },
  "chrome_enrollment_token": "abc_DEF-123"
}
)")},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(tc.config.Canonical(), tc.want);
  }
}

TEST(ConfigCanonical, EscapesOfTextsParseCannotGive) {
  // A record built by hand may hold what a validated one cannot; the text is
  // still JSON.
  Config c = Minimal();
  // The length 10 counts the bytes up to \xff without the literal's terminator; the NUL is then
  // added on its own.
  c.ClientName = std::string("a\x01\b\f\n\r\t\x1f\x7f\xff", 10) + std::string(1, '\0');
  const std::string text = c.Canonical();
  EXPECT_NE(text.find(R"("name": "a\u0001\u0008\u000c\n\r\t\u001f)" "\x7f" R"(\ufffd\u0000",)"),
            std::string::npos)
      << text;
}

std::vector<std::string> Lines(const std::string& text) {
  // Text after the last line feed is dropped, so an unterminated final line would go unnoticed
  // here.
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  return out;
}

TEST(ConfigCanonical, StableAndOnlyTheKitLineDiffers) {
  const Config a = Full();
  EXPECT_EQ(a.Canonical(), a.Canonical());
  Config b = a;
  b.MinVersion = "9.9.9";
  const std::vector<std::string> la = Lines(a.Canonical());
  const std::vector<std::string> lb = Lines(b.Canonical());
  // The loop indexes lb with positions from la, so unequal lengths must stop the test first.
  ASSERT_EQ(la.size(), lb.size());
  for (std::size_t i = 0; i < la.size(); ++i) {
    if (la[i].find("min_version") != std::string::npos) {
      EXPECT_EQ(la[i], "    \"min_version\": \"1.20.300\"");
      EXPECT_EQ(lb[i], "    \"min_version\": \"9.9.9\"");
    } else {
      EXPECT_EQ(la[i], lb[i]);
    }
  }
}

TEST(ConfigCanonical, ParseGivesTheSameRecordBack) {
  std::string longDomains = "[";
  for (int i = 0; i < 200; ++i) {
    // Each label is 4 digits and 58 letters, 62 bytes; four of them with three dots make 251,
    // within the 253 allowed. The 200 names take about 51,000 bytes, which leaves room below the
    // 65536-byte limit for the canonical indentation.
    std::string label = std::to_string(1000 + i) + std::string(58, 'a');
    longDomains += (i ? ",\"" : "\"") + label + "." + label + "." + label + "." + label + "\"";
  }
  longDomains += "]";
  const struct {
    std::string name;
    std::string document;
  } cases[] = {
      {"base", Doc()},
      {"no domains", Doc({{"domains", "[]"}})},
      {"everything",
       Doc({{"client", configtest::Client("2147483647", Str("  Smith & Jones <\\\"Q\\\\/> \\u2028\\u2029 \xc3\xa9 "),
                                         Str("#ABCDEF"))},
            {"vault", Str("https://" + configtest::DownloadHost() + "/")},
            {"doh", Str("https://" + configtest::DNSHost() + "/dns-query/c2147483647-0123456789")},
            {"kit", R"({"min_version": "0.0.0"})"},
            {"chrome_enrollment_token", Str("abcdefgh")}})},
      {"200 domains of 251 bytes", Doc({{"domains", longDomains}})},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const auto first = Parse(tc.document);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    const std::string text = first->Canonical();
    const auto again = Parse(text);
    ASSERT_TRUE(again.has_value()) << again.error().message;
    // The records are compared, not the source text, because Parse has already trimmed,
    // lower-cased and shortened values.
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(again->Canonical(), text);
  }
}

}  // namespace
