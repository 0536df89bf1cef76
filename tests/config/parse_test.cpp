/*
 * Checks which values Parse accepts, how it normalises them, and the exact message for each value
 * it refuses. The tables build their documents with Doc, which changes single members of one valid
 * document, so a row shows just what matters to it. Refused rows compare the whole error text, and
 * accepted rows compare the record with an adjusted BaseConfig and then parse its canonical text
 * again. The last test calls the URL check directly with a host of its own, without a document
 * around it.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "config/config.h"
#include "config/docs.h"

namespace {

using config::Config;
using config::Parse;
using configtest::BaseConfig;
using configtest::Client;
using configtest::Doc;
using configtest::DNSHost;
using configtest::DownloadHost;
using configtest::MailHost;
using configtest::Str;

// Lengths are counted in copies, not bytes: 65 copies of a two-byte letter make 65 characters but
// 130 bytes. A count of zero or less gives an empty string.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// n domains d0.example.com, d1.example.com, ... as a JSON array.
std::string Domains(int n) {
  // The separator goes before each name but the first, so Domains(2) gives ["d0.example.com",
  // "d1.example.com"]. The names are valid and different, so with 201 of them the count alone can
  // cause the refusal.
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += (i ? ", \"d" : "\"d") + std::to_string(i) + ".example.com\"";
  return out + "]";
}

// A document padded to exactly size bytes with an unknown member.
std::string DocOfSize(std::size_t size) {
  // Measuring the document with an empty pad counts the member's name, quotes and separator, and
  // leaves just the filler to work out. The size asked for must be at least that of this base,
  // since the subtraction is unsigned and would wrap round to a huge length.
  const std::string base = Doc({{"pad", Str("")}});
  // Each x adds one byte and needs no escape, so the result has exactly the length asked for. The
  // pad is an unknown member and leaves the record as it was, which lets 65536 be tested as
  // accepted and 65537 as refused with documents that differ by a single x.
  return Doc({{"pad", Str(std::string(size - base.size(), 'x'))}});
}

const std::string kDoH = "https://" + DNSHost() + "/dns-query/c1234-abcdefghij";

// The want text is the complete message and not a beginning of it, so a change of wording in the
// parser has to be made here too.
struct RefusedCase {
  std::string name;
  std::string document;
  std::string want;
};

// Parse stops at the first problem, so the order of its checks is part of what is tested. Size
// comes first, then the JSON and anything after it, then the version, the client, the domains,
// webmail and portal. Several rows carry two faults to fix that order: v is 0 and client is left
// out, yet the version is reported. Leaving a member out with nullopt and writing it as null are
// separate rows, because both must end in the same message.
TEST(ConfigParse, RefusesWithTheFirstProblemFound) {
  // The origins come from the build settings, so the rows hold for whatever hosts the tests are
  // built with. The wanted messages name the host by itself, or the whole origin in the case of
  // vault.
  const std::string mail = "https://" + MailHost();
  const std::string dl = "https://" + DownloadHost();
  const std::string dns = "https://" + DNSHost();
  // URLs are checked in steps: plain form, host, dot segments, then the rule of the single member.
  // A host of 254 bytes fails the form, while one of 253 passes it and fails as the wrong host.
  // For doh, c01234 has a valid form but is not the text of id 1234, so it gets the message about
  // the client, whereas eleven digits fail the form. A domain is quoted as normalised, so "
  // Bad_Name.COM " is reported as bad_name.com, and a null entry reads as an empty name.
  const RefusedCase cases[] = {
      {"larger than the limit", DocOfSize(65537), "config: larger than 65536 bytes"},
      {"two objects", Doc() + Doc(), "config: unexpected data after the JSON object"},
      {"stray characters", Doc() + " x", "config: unexpected data after the JSON object"},
      {"extra closing brace", Doc() + "}", "config: unexpected data after the JSON object"},
      {"vertical tab after the value", Doc() + "\v", "config: unexpected data after the JSON object"},
      {"bytes that are not UTF-8 after the value", Doc() + "\xff", "config: unexpected data after the JSON object"},
      {"version 2", Doc({{"v", "2"}}), "config: unsupported version (v must be 1)"},
      {"version missing", Doc({{"v", std::nullopt}}), "config: unsupported version (v must be 1)"},
      {"version null", Doc({{"v", "null"}}), "config: unsupported version (v must be 1)"},
      {"null document", "null", "config: unsupported version (v must be 1)"},
      {"version checked before client", Doc({{"v", "0"}, {"client", std::nullopt}}),
       "config: unsupported version (v must be 1)"},
      {"client missing", Doc({{"client", std::nullopt}}),
       "config: client.id, client.name and client.color are required"},
      {"client null", Doc({{"client", "null"}}),
       "config: client.id, client.name and client.color are required"},
      {"client empty", Doc({{"client", "{}"}}),
       "config: client.id, client.name and client.color are required"},
      {"id null", Doc({{"client", Client("null", Str("A"), Str("#000000"))}}),
       "config: client.id, client.name and client.color are required"},
      {"name missing", Doc({{"client", R"({"id": 1, "color": "#000000"})"}}),
       "config: client.id, client.name and client.color are required"},
      {"color missing", Doc({{"client", R"({"id": 1, "name": "A"})"}}),
       "config: client.id, client.name and client.color are required"},
      {"id -1", Doc({{"client", Client("-1", Str("A"), Str("#000000"))}}), "config: client.id out of range"},
      {"id 2147483648", Doc({{"client", Client("2147483648", Str("A"), Str("#000000"))}}),
       "config: client.id out of range"},
      {"id far out of range", Doc({{"client", Client("9223372036854775807", Str("A"), Str("#000000"))}}),
       "config: client.id out of range"},
      {"name empty", Doc({{"client", Client("1", Str(""), Str("#000000"))}}),
       "config: client.name must be 1 to 64 characters"},
      {"name only blanks", Doc({{"client", Client("1", Str("   \\t\\u3000 "), Str("#000000"))}}),
       "config: client.name must be 1 to 64 characters"},
      {"name of 65 characters", Doc({{"client", Client("1", Str(Repeat("\xc3\xa9", 65)), Str("#000000"))}}),
       "config: client.name must be 1 to 64 characters"},
      {"name not UTF-8", Doc({{"client", Client("1", Str("Acme \xff Ltd"), Str("#000000"))}}),
       "config: client.name must be 1 to 64 characters"},
      {"name with a broken sequence", Doc({{"client", Client("1", Str("Acme \xe2\x82"), Str("#000000"))}}),
       "config: client.name must be 1 to 64 characters"},
      {"name with a tab inside", Doc({{"client", Client("1", Str("Acme\\tLtd"), Str("#000000"))}}),
       "config: client.name contains control characters"},
      {"name with NUL", Doc({{"client", Client("1", Str("Acme\\u0000"), Str("#000000"))}}),
       "config: client.name contains control characters"},
      {"name with DEL", Doc({{"client", Client("1", Str("Acme\\u007fLtd"), Str("#000000"))}}),
       "config: client.name contains control characters"},
      {"name with U+0085 inside", Doc({{"client", Client("1", Str("Acme\\u0085Ltd"), Str("#000000"))}}),
       "config: client.name contains control characters"},
      {"color with a blank before", Doc({{"client", Client("1", Str("A"), Str(" #1a2b3c"))}}),
       "config: client.color must look like #1a2b3c"},
      {"color with a line feed after", Doc({{"client", Client("1", Str("A"), Str("#1a2b3c\\n"))}}),
       "config: client.color must look like #1a2b3c"},
      {"color of five digits", Doc({{"client", Client("1", Str("A"), Str("#1a2b3"))}}),
       "config: client.color must look like #1a2b3c"},
      {"color of seven digits", Doc({{"client", Client("1", Str("A"), Str("#1a2b3c4"))}}),
       "config: client.color must look like #1a2b3c"},
      {"color not hexadecimal", Doc({{"client", Client("1", Str("A"), Str("#1a2b3g"))}}),
       "config: client.color must look like #1a2b3c"},
      {"color name", Doc({{"client", Client("1", Str("A"), Str("red"))}}),
       "config: client.color must look like #1a2b3c"},
      {"201 domains", Doc({{"domains", Domains(201)}}), "config: too many domains"},
      {"single label", Doc({{"domains", R"(["example.com", "localhost"])"}}), "config: invalid domain \"localhost\""},
      {"hyphen first", Doc({{"domains", R"(["-example.com"])"}}), "config: invalid domain \"-example.com\""},
      {"hyphen at label end", Doc({{"domains", R"(["example-.com"])"}}), "config: invalid domain \"example-.com\""},
      {"empty label", Doc({{"domains", R"(["example..com"])"}}), "config: invalid domain \"example..com\""},
      {"label of 64", Doc({{"domains", "[" + Str(Repeat("a", 64) + ".com") + "]"}}),
       "config: invalid domain \"" + Repeat("a", 64) + ".com\""},
      {"label of 64 after the first", Doc({{"domains", "[" + Str("a." + Repeat("b", 64) + ".com") + "]"}}),
       "config: invalid domain \"a." + Repeat("b", 64) + ".com\""},
      {"domain of 254 bytes",
       Doc({{"domains", "[\"" + Repeat(Repeat("a", 62) + ".", 4) + "ab\"]"}}),
       "config: invalid domain \"" + Repeat(Repeat("a", 62) + ".", 4) + "ab\""},
      {"domain quoted in small letters", Doc({{"domains", R"([" Bad_Name.COM "])"}}),
       "config: invalid domain \"bad_name.com\""},
      {"domain with a quote", Doc({{"domains", R"(["a\"b.com"])"}}), "config: invalid domain \"a\\\"b.com\""},
      {"domain with bytes that are not UTF-8", Doc({{"domains", "[\"\\u0041\xff.com\"]"}}),
       "config: invalid domain \"a\\xff.com\""},
      {"domain null", Doc({{"domains", "[null]"}}), "config: invalid domain \"\""},
      {"domains before webmail", Doc({{"domains", R"(["x"])"}, {"webmail", std::nullopt}}),
       "config: invalid domain \"x\""},
      {"webmail missing", Doc({{"webmail", std::nullopt}}), "config: webmail and portal are required"},
      {"portal null", Doc({{"portal", "null"}}), "config: webmail and portal are required"},
      {"webmail http", Doc({{"webmail", Str("http://" + MailHost() + "/")}}),
       "config: webmail must be a plain https URL"},
      {"webmail scheme in capitals", Doc({{"webmail", Str("HTTPS://" + MailHost() + "/")}}),
       "config: webmail must be a plain https URL"},
      {"webmail with a port", Doc({{"webmail", Str(mail + ":443/")}}), "config: webmail must be a plain https URL"},
      {"webmail with a query", Doc({{"webmail", Str(mail + "/?a=1")}}), "config: webmail must be a plain https URL"},
      {"webmail with a fragment", Doc({{"webmail", Str(mail + "/#top")}}), "config: webmail must be a plain https URL"},
      {"webmail with user information", Doc({{"webmail", Str("https://user@" + MailHost() + "/")}}),
       "config: webmail must be a plain https URL"},
      {"webmail with a percent escape", Doc({{"webmail", Str(mail + "/a%2e")}}),
       "config: webmail must be a plain https URL"},
      {"webmail with a final line feed", Doc({{"webmail", Str(mail + "/\\n")}}),
       "config: webmail must be a plain https URL"},
      {"webmail with a blank", Doc({{"webmail", Str(" " + mail + "/")}}), "config: webmail must be a plain https URL"},
      {"webmail empty", Doc({{"webmail", Str("")}}), "config: webmail must be a plain https URL"},
      {"webmail host too long", Doc({{"webmail", Str("https://" + Repeat("a", 254))}}),
       "config: webmail must be a plain https URL"},
      {"webmail host of 253 bytes", Doc({{"webmail", Str("https://" + Repeat("a", 253))}}),
       "config: webmail must be on " + MailHost()},
      {"webmail on another host", Doc({{"webmail", Str("https://evil.example/")}}),
       "config: webmail must be on " + MailHost()},
      {"webmail on a sub-domain", Doc({{"webmail", Str("https://x." + MailHost() + "/")}}),
       "config: webmail must be on " + MailHost()},
      {"webmail host with a final dot", Doc({{"webmail", Str(mail + ".")}}),
       "config: webmail must be on " + MailHost()},
      {"webmail with ..", Doc({{"webmail", Str(mail + "/a/../b")}}), "config: webmail path is not allowed"},
      {"webmail with .", Doc({{"webmail", Str(mail + "/.")}}), "config: webmail path is not allowed"},
      {"portal on another host", Doc({{"portal", Str("https://" + DownloadHost() + "/")}}),
       "config: portal must be on " + MailHost()},
      {"portal with ..", Doc({{"portal", Str(mail + "/..")}}), "config: portal path is not allowed"},
      {"webmail checked before portal", Doc({{"webmail", Str("x")}, {"portal", Str("y")}}),
       "config: webmail must be a plain https URL"},
      {"vault with a path", Doc({{"vault", Str(dl + "/vault")}}), "config: vault must be just " + dl},
      {"vault with two slashes", Doc({{"vault", Str(dl + "//")}}), "config: vault must be just " + dl},
      {"vault with ..", Doc({{"vault", Str(dl + "/..")}}), "config: vault path is not allowed"},
      {"vault on the mail host", Doc({{"vault", Str(mail)}}), "config: vault must be on " + DownloadHost()},
      {"vault http", Doc({{"vault", Str("http://" + DownloadHost())}}), "config: vault must be a plain https URL"},
      {"vault empty", Doc({{"vault", Str("")}}), "config: vault must be a plain https URL"},
      {"doh on the mail host", Doc({{"doh", Str(mail + "/dns-query/c1234-abcdefghij")}}),
       "config: doh must be on " + DNSHost()},
      {"doh with a query", Doc({{"doh", Str(dns + "/dns-query/c1234-abcdefghij?x")}}),
       "config: doh must be a plain https URL"},
      {"doh with ..", Doc({{"doh", Str(dns + "/dns-query/../c1234-abcdefghij")}}), "config: doh path is not allowed"},
      {"doh without a path", Doc({{"doh", Str(dns)}}), "config: doh path must be /dns-query/<client id>"},
      {"doh with just the prefix", Doc({{"doh", Str(dns + "/dns-query/")}}),
       "config: doh path must be /dns-query/<client id>"},
      {"doh id in capitals", Doc({{"doh", Str(dns + "/dns-query/c1234-ABCDEFGHIJ")}}),
       "config: doh path must be /dns-query/<client id>"},
      {"doh id too short", Doc({{"doh", Str(dns + "/dns-query/c1234-abcdefghi")}}),
       "config: doh path must be /dns-query/<client id>"},
      {"doh id too long", Doc({{"doh", Str(dns + "/dns-query/c1234-abcdefghijk")}}),
       "config: doh path must be /dns-query/<client id>"},
      {"doh with a final slash", Doc({{"doh", Str(dns + "/dns-query/c1234-abcdefghij/")}}),
       "config: doh path must be /dns-query/<client id>"},
      {"doh with eleven digits", Doc({{"doh", Str(dns + "/dns-query/c12345678901-abcdefghij")}}),
       "config: doh path must be /dns-query/<client id>"},
      {"doh id with a leading zero", Doc({{"doh", Str(dns + "/dns-query/c01234-abcdefghij")}}),
       "config: doh client id does not belong to client.id"},
      {"doh id of another client", Doc({{"doh", Str(dns + "/dns-query/c999-abcdefghij")}}),
       "config: doh client id does not belong to client.id"},
      {"min_version empty", Doc({{"kit", R"({"min_version": ""})"}}), "config: kit.min_version must look like 1.0.0"},
      {"min_version 1.0", Doc({{"kit", R"({"min_version": "1.0"})"}}), "config: kit.min_version must look like 1.0.0"},
      {"min_version of five digits", Doc({{"kit", R"({"min_version": "10000.0.0"})"}}),
       "config: kit.min_version must look like 1.0.0"},
      {"min_version with five digits last", Doc({{"kit", R"({"min_version": "1.0.10000"})"}}),
       "config: kit.min_version must look like 1.0.0"},
      {"min_version with a v", Doc({{"kit", R"({"min_version": "v1.0.0"})"}}),
       "config: kit.min_version must look like 1.0.0"},
      {"token of 7", Doc({{"chrome_enrollment_token", Str("abcdefg")}}),
       "config: chrome_enrollment_token has an unexpected shape"},
      {"token with a full stop", Doc({{"chrome_enrollment_token", Str("abcd.efgh")}}),
       "config: chrome_enrollment_token has an unexpected shape"},
      {"token of 129", Doc({{"chrome_enrollment_token", Str(Repeat("a", 129))}}),
       "config: chrome_enrollment_token has an unexpected shape"},
      {"token of blanks", Doc({{"chrome_enrollment_token", Str("         ")}}),
       "config: chrome_enrollment_token has an unexpected shape"},
  };
  for (const RefusedCase& tc : cases) {
    // The rows share the lines below, so the trace is what tells a reader which of them failed.
    SCOPED_TRACE(tc.name);
    const auto got = Parse(tc.document);
    // Must come before the comparison, which reads the error and needs one to be there. As an
    // ASSERT it ends the whole test, so the rows after a document that was wrongly accepted are
    // not run.
    ASSERT_FALSE(got.has_value());
    // Comparing the full text also shows which check refused the document. A row that failed for
    // another reason than the one it is named for would otherwise pass unnoticed.
    EXPECT_EQ(got.error().message, tc.want);
  }
}

// The document and the change have to be kept in step: whatever a row alters in Doc() and Parse
// keeps must be set by the change as well.
struct AcceptedCase {
  std::string name;
  std::string document;
  std::function<void(Config&)> change;  // applied to BaseConfig() to give the expected record
};

// The rows at the limits pair with refused ones. Ids run from 0 to 2147483647, and names may have
// 64 characters, here 161 bytes, because characters are counted and not bytes. Four labels of 62
// with their dots take 252 bytes, so one more letter gives the 253 allowed for a domain and two
// give the 254 refused above. Names and domains are trimmed, colors, domains and hosts become
// lower case, and URL paths keep their letter case.
TEST(ConfigParse, AcceptsAndNormalises) {
  // The expected URLs use the build's hosts as they are, while Parse gives hosts in small letters.
  // The comparisons therefore rely on the build settings holding lower-case names.
  const std::string mail = "https://" + MailHost();
  const std::string dl = "https://" + DownloadHost();
  const std::string dns = "https://" + DNSHost();
  // Some changes capture mail, dl or dns by reference, which works because they run in the loop
  // below while those strings still exist. An unset value has more than one spelling: null works
  // for domains, vault, kit, min_version and token, but an empty string just for the token, as
  // vault and min_version refuse it. Webmail without a path gains a slash, and vault loses its
  // trailing one. Duplicate domains are kept in their order, and members called v or client inside
  // an unknown object do not count as the document's own.
  const AcceptedCase cases[] = {
      {"base document", Doc(), [](Config&) {}},
      {"exactly 65536 bytes", DocOfSize(65536), [](Config&) {}},
      {"trailing white space", Doc() + " \t\r\n\n", [](Config&) {}},
      {"leading white space", "\n\t " + Doc(), [](Config&) {}},
      {"byte-order mark", "\xEF\xBB\xBF" + Doc(), [](Config&) {}},
      {"id 0", Doc({{"client", Client("0", Str("Example Ltd"), Str("#1a2b3c"))}}), [](Config& c) { c.ClientID = 0; }},
      {"id 2147483647", Doc({{"client", Client("2147483647", Str("Example Ltd"), Str("#1a2b3c"))}}),
       [](Config& c) { c.ClientID = 2147483647; }},
      {"id -0", Doc({{"client", Client("-0", Str("Example Ltd"), Str("#1a2b3c"))}}), [](Config& c) { c.ClientID = 0; }},
      {"name trimmed", Doc({{"client", Client("1234", Str("\\u00a0 Example Ltd\\n\\u3000"), Str("#1a2b3c"))}}),
       [](Config&) {}},
      {"name of 64 characters in several bytes",
       Doc({{"client", Client("1234", Str(Repeat("\xc3\xa9", 32) + Repeat("\xe6\x97\xa5", 31) + "\xf0\x9f\x98\x80"),
                              Str("#1a2b3c"))}}),
       [](Config& c) { c.ClientName = Repeat("\xc3\xa9", 32) + Repeat("\xe6\x97\xa5", 31) + "\xf0\x9f\x98\x80"; }},
      {"name with escapes and HTML characters",
       Doc({{"client", Client("1234", Str("Smith & Jones <\\\"Q\\\\\\/> \\u2028x"), Str("#1a2b3c"))}}),
       [](Config& c) { c.ClientName = "Smith & Jones <\"Q\\/> \xe2\x80\xa8x"; }},
      {"color in capitals", Doc({{"client", Client("1234", Str("Example Ltd"), Str("#ABCDEF"))}}),
       [](Config& c) { c.Color = "#abcdef"; }},
      {"domains absent", Doc({{"domains", std::nullopt}}), [](Config& c) { c.Domains.clear(); }},
      {"domains null", Doc({{"domains", "null"}}), [](Config& c) { c.Domains.clear(); }},
      {"domains empty", Doc({{"domains", "[]"}}), [](Config& c) { c.Domains.clear(); }},
      {"domain trimmed and in small letters, duplicates kept",
       Doc({{"domains", R"([" Example.COM ", "example.com", "\tA-1.b2.C3\n"])"}}),
       [](Config& c) { c.Domains = {"example.com", "example.com", "a-1.b2.c3"}; }},
      {"200 domains", Doc({{"domains", Domains(200)}}),
       [](Config& c) {
         // The base record already holds two domains, which would otherwise stay in front of the
         // 200 generated ones.
         c.Domains.clear();
         // Spells the names out again in the order Domains writes them, so a reordered list would
         // fail the comparison.
         for (int i = 0; i < 200; ++i) c.Domains.push_back("d" + std::to_string(i) + ".example.com");
       }},
      {"labels of 63", Doc({{"domains", "[\"" + Repeat("a", 63) + "." + Repeat("b", 63) + "\"]"}}),
       [](Config& c) { c.Domains = {Repeat("a", 63) + "." + Repeat("b", 63)}; }},
      {"domain of 253 bytes", Doc({{"domains", "[\"" + Repeat(Repeat("a", 62) + ".", 4) + "a\"]"}}),
       [](Config& c) { c.Domains = {Repeat(Repeat("a", 62) + ".", 4) + "a"}; }},
      {"webmail host in capitals without a path",
       Doc({{"webmail", Str("https://" + configtest::ToUpper(MailHost()))}}),
       [&](Config& c) { c.Webmail = mail + "/"; }},
      {"path keeps its letter case", Doc({{"webmail", Str(mail + "/Mail/~user/a.b_c-d//")}}),
       [&](Config& c) { c.Webmail = mail + "/Mail/~user/a.b_c-d//"; }},
      {"dots inside segments", Doc({{"portal", Str(mail + "/...a/.b/..c")}}),
       [&](Config& c) { c.Portal = mail + "/...a/.b/..c"; }},
      {"vault with a trailing slash", Doc({{"vault", Str(dl + "/")}}), [&](Config& c) { c.Vault = dl; }},
      {"vault host in capitals", Doc({{"vault", Str("https://" + configtest::ToUpper(DownloadHost()))}}),
       [&](Config& c) { c.Vault = dl; }},
      {"vault null", Doc({{"vault", "null"}}), [](Config&) {}},
      {"doh of this client", Doc({{"doh", Str(dns + "/dns-query/c1234-abcdefghij")}}),
       [&](Config& c) { c.DoH = dns + "/dns-query/c1234-abcdefghij"; }},
      {"doh of client 0", Doc({{"client", Client("0", Str("Example Ltd"), Str("#1a2b3c"))},
                              {"doh", Str("https://" + configtest::ToUpper(DNSHost()) + "/dns-query/c0-0123456789")}}),
       [&](Config& c) { c.ClientID = 0, c.DoH = dns + "/dns-query/c0-0123456789"; }},
      {"doh of a ten-digit client id",
       Doc({{"client", Client("2147483647", Str("Example Ltd"), Str("#1a2b3c"))},
            {"doh", Str(dns + "/dns-query/c2147483647-abcdefghij")}}),
       [&](Config& c) { c.ClientID = 2147483647, c.DoH = dns + "/dns-query/c2147483647-abcdefghij"; }},
      {"kit empty", Doc({{"kit", "{}"}}), [](Config&) {}},
      {"kit null", Doc({{"kit", "null"}}), [](Config&) {}},
      {"min_version null", Doc({{"kit", R"({"min_version": null})"}}), [](Config&) {}},
      {"min_version", Doc({{"kit", R"({"min_version": "0.10.9999", "other": [1]})"}}),
       [](Config& c) { c.MinVersion = "0.10.9999"; }},
      {"token empty", Doc({{"chrome_enrollment_token", Str("")}}), [](Config&) {}},
      {"token null", Doc({{"chrome_enrollment_token", "null"}}), [](Config&) {}},
      {"token of 8", Doc({{"chrome_enrollment_token", Str("aB3_-xyz")}}),
       [](Config& c) { c.ChromeEnrollmentToken = "aB3_-xyz"; }},
      {"token of 128", Doc({{"chrome_enrollment_token", Str(Repeat("Ab_-", 32))}}),
       [](Config& c) { c.ChromeEnrollmentToken = Repeat("Ab_-", 32); }},
      {"unknown members", Doc({{"extra", R"({"v": 2, "client": null, "deep": [[{"x": "\ud83d\ude00"}]]})"},
                               {"flag", "true"}, {"num", "-1.5e300"}, {"big", "123456789012345678901234567890"}}),
       [](Config&) {}},
  };
  for (const AcceptedCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    const auto got = Parse(tc.document);
    // The message is read only when the check fails, so a good result is not asked for an error it
    // does not have.
    ASSERT_TRUE(got.has_value()) << got.error().message;
    // Starting from the full base record means that members a row does not mention are compared
    // too. A document that changes the color must leave, say, the portal alone.
    Config want = BaseConfig();
    tc.change(want);
    EXPECT_EQ(*got, want);
    // What Parse has normalised must pass its own checks and come out the same. A value rewritten
    // into a form that Parse refuses, or changes once more, would show here even if the comparison
    // above holds.
    const auto again = Parse(got->Canonical());
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(*again, *got);
  }
}

// Calls the check with the member name for messages, a pointer to the value, the wanted host and a
// flag. With the flag false the path is kept and a missing one becomes a slash. With it true the
// result is the bare origin, and a path other than a single slash is an error.
TEST(ConfigParse, HTTPSURL) {
  // Capitals here and different ones in v1 show that the host is compared without regard to case
  // on either side, and that the result is in small letters whichever side had the capitals.
  const std::string host = "Mail.Example";
  const std::string v1 = "https://MAIL.example";
  const std::string v2 = "https://mail.example/A//b";
  const std::string v3 = "https://mail.example/";
  // A null pointer stands for a member that is not there. It gives an empty string and no error,
  // so whether the member is required has to be decided by the caller.
  EXPECT_EQ(config::httpsURL("f", nullptr, host, false).value(), "");
  EXPECT_EQ(config::httpsURL("f", nullptr, host, true).value(), "");
  EXPECT_EQ(config::httpsURL("f", &v1, host, false).value(), "https://mail.example/");
  // The capital A and the double slash come through untouched: just the host is normalised, as
  // paths may be case-sensitive.
  EXPECT_EQ(config::httpsURL("f", &v2, host, false).value(), "https://mail.example/A//b");
  // The single slash of v3 is dropped, and v1 on the next line, which has none, gives the same
  // result, so both spellings lead to one value.
  EXPECT_EQ(config::httpsURL("f", &v3, host, true).value(), "https://mail.example");
  EXPECT_EQ(config::httpsURL("f", &v1, host, true).value(), "https://mail.example");
  // The same v2 is accepted above with the flag false, so the flag alone makes the difference. The
  // message starts with the member name passed in and shows the host in small letters, not as it
  // was given.
  EXPECT_EQ(config::httpsURL("f", &v2, host, true).error().message, "config: f must be just https://mail.example");
}

}  // namespace
