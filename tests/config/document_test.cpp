// How Parse reads the JSON text itself: member names, repeated members,
// null, types, syntax, nesting and hostile input.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <random>
#include <string>
#include <string_view>

#include "base/text.h"
#include "config/config.h"
#include "config/docs.h"

namespace {

using config::Config;
using config::Parse;
using configtest::BaseConfig;
using configtest::Client;
using configtest::Doc;
using configtest::MailHost;
using configtest::Str;

// The document with more members added at its end (after those of Doc).
std::string With(const std::string& doc, const std::string& members) {
  // Cuts off the final brace and puts it back after the new members, so doc must end with its
  // closing brace and hold at least one member already, or the comma would be misplaced. The
  // members go in as raw text, which lets the cases add repeated names or broken syntax that Doc,
  // which replaces members of the same name, would not give.
  return doc.substr(0, doc.size() - 1) + ", " + members + "}";
}

// The document's own object counts as one level. Nested(9999) as a member value therefore reaches
// 10000 levels, which is accepted, and Nested(10000) reaches 10001, which is refused.
std::string Nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// The change turns the base record into the expected one, so an empty lambda says that the
// document must read exactly like Doc().
struct DecodeCase {
  std::string name;
  std::string document;
  std::function<void(Config&)> change;
};

// Repeated members follow the shape of their value. A second client object overwrites just the
// members it names, so {"id": 7} leaves name and color in place, while a second domains array
// replaces the whole list. Names match by case folding, which takes the Kelvin sign as k and the
// long s as s, but not the dotless i as i. Members that match no known name may hold bad UTF-8 or
// numbers too large for a double.
TEST(ConfigDocument, MemberNamesRepeatsAndNull) {
  const std::string mail = "https://" + MailHost();
  const DecodeCase cases[] = {
      {"names in any letter case",
       R"({"V": 1, "CLIENT": {"ID": 1234, "Name": "Example Ltd", "cOLOR": "#1a2b3c"},)"
       R"( "Domains": ["example.com", "mail.example.org"], "WebMail": ")" + mail + R"(/mail/",)"
       R"( "PORTAL": ")" + mail + R"(/portal", "Kit": {"MIN_VERSION": "1.2.3"},)"
       R"( "Chrome_Enrollment_Token": "abcdefgh"})",
       [](Config& c) { c.MinVersion = "1.2.3", c.ChromeEnrollmentToken = "abcdefgh"; }},
      {"Kelvin sign and long s fold to k and s",
       With(Doc(), "\"\xE2\x84\xAAit\": {\"min_ver\xC5\xBFion\": \"2.0.0\"}"),
       [](Config& c) { c.MinVersion = "2.0.0"; }},
      {"other look-alike names are unknown", With(Doc(), R"("cl\u0131ent": {"id": 7}, "v ": 2, "portal_": 1)"), [](Config&) {}},
      {"the last of two equal names wins", With(Doc({{"v", "2"}}), R"("V": 1)"), [](Config&) {}},
      {"a repeated client object adds to the first", With(Doc(), R"("Client": {"id": 7})"),
       [](Config& c) { c.ClientID = 7; }},
      {"a repeated domains array replaces the first", With(Doc(), R"("domains": ["b.example"])"),
       [](Config& c) { c.Domains = {"b.example"}; }},
      {"a repeated kit object adds to the first",
       With(Doc({{"kit", R"({"min_version": "1.0.0"})"}}), R"("kit": {"x": 1})"),
       [](Config& c) { c.MinVersion = "1.0.0"; }},
      {"a value after null", With(Doc({{"vault", "null"}}), R"("token": null, "doh": null)"), [](Config&) {}},
      {"unknown members of any shape", With(Doc(), R"("x": {"client": 5, "v": [2]}, "y": [[{}], null, 1.5e300])"),
       [](Config&) {}},
      {"not UTF-8 in unknown members", With(Doc(), "\"\xff\": \"\xc0\xaf\""), [](Config&) {}},
      {"numbers beyond a double in unknown members",
       With(Doc(), R"("x": 1e400, "y": [-1E+999, {"z": 1)" + std::string(400, '0') +
                       R"(}], "kit": {"min_version": "1.0.0", "w": 2e308})"),
       [](Config& c) { c.MinVersion = "1.0.0"; }},
      {"beyond a double and not UTF-8", With(Doc(), "\"\xff\": 1e400, \"n\": \"\xc0\xaf\""), [](Config&) {}},
      {"nesting of 10000 levels", With(Doc(), "\"x\": " + Nested(9999)), [](Config&) {}},
  };
  for (const DecodeCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    const auto got = Parse(tc.document);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    // A fresh base record for each row keeps one row's change from reaching the next.
    Config want = BaseConfig();
    tc.change(want);
    EXPECT_EQ(*got, want);
  }
}

// A null wipes what an earlier member of that name gave. With client objects on both sides of a
// null, the id, name and color of the first are gone, so {"id": 1} alone fails the check for
// required members. A document that is just null reads like an empty one and fails at the version,
// the first member checked, but data after it is reported instead.
TEST(ConfigDocument, NullAndRepeatsCanRemoveAMember) {
  const struct {
    std::string name;
    std::string document;
    std::string want;
  } cases[] = {
      {"null after a value", With(Doc(), R"("webmail": null)"), "config: webmail and portal are required"},
      {"a repeated v of another letter case", With(Doc(), R"("V": 2)"), "config: unsupported version (v must be 1)"},
      {"client null between two objects", With(Doc(), R"("client": null, "client": {"id": 1})"),
       "config: client.id, client.name and client.color are required"},
      {"null document", "null", "config: unsupported version (v must be 1)"},
      {"null document followed by data", "nullx", "config: unexpected data after the JSON object"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const auto got = Parse(tc.document);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, tc.want);
  }
}

// These documents fail while the JSON is being read, before the checks on values. Integers must be
// written without fraction or exponent, so 1.0 and 1e0 fail even though they equal 1, and
// 9223372036854775808 fails because it is one more than a signed 64-bit integer holds. Large
// numbers are tolerated in unknown members, but the syntax around them still counts, as in
// 1e400e5. The row cut to 20 bytes ends right after "client": and so holds both a type error and a
// syntax error.
TEST(ConfigDocument, WrongTypesAndBadSyntaxAreJSONErrors) {
  const std::string client = Client("1234", Str("A"), Str("#000000"));
  const struct {
    std::string name;
    std::string document;
  } cases[] = {
      {"v as text", Doc({{"v", Str("1")}})},
      {"v with a fraction", Doc({{"v", "1.0"}})},
      {"v with an exponent", Doc({{"v", "1e0"}})},
      {"v boolean", Doc({{"v", "true"}})},
      {"v array", Doc({{"v", "[1]"}})},
      {"v object", Doc({{"v", "{}"}})},
      {"v beyond 64 bits", Doc({{"v", "9223372036854775808"}})},
      {"v far beyond 64 bits", Doc({{"v", "100000000000000000000000"}})},
      {"v far below 64 bits", Doc({{"v", "-9223372036854775809"}})},
      {"id with a fraction", Doc({{"client", Client("1.0", Str("A"), Str("#000000"))}})},
      {"id with an exponent", Doc({{"client", Client("1e3", Str("A"), Str("#000000"))}})},
      {"id as text", Doc({{"client", Client(Str("1"), Str("A"), Str("#000000"))}})},
      {"name number", Doc({{"client", Client("1", "5", Str("#000000"))}})},
      {"color array", Doc({{"client", Client("1", Str("A"), "[]")}})},
      {"client array", Doc({{"client", "[" + client + "]"}})},
      {"client text", Doc({{"client", Str("x")}})},
      {"client number", Doc({{"client", "1"}})},
      {"domains text", Doc({{"domains", Str("example.com")}})},
      {"domains object", Doc({{"domains", R"({"a": "example.com"})"}})},
      {"domain number", Doc({{"domains", R"(["example.com", 1])"}})},
      {"domain array", Doc({{"domains", R"([["example.com"]])"}})},
      {"domain boolean", Doc({{"domains", "[true]"}})},
      {"webmail number", Doc({{"webmail", "5"}})},
      {"portal object", Doc({{"portal", "{}"}})},
      {"vault array", Doc({{"vault", "[]"}})},
      {"doh number", Doc({{"doh", "1"}})},
      {"kit text", Doc({{"kit", Str("1.0.0")}})},
      {"kit array", Doc({{"kit", "[]"}})},
      {"min_version number", Doc({{"kit", R"({"min_version": 100})"}})},
      {"token boolean", Doc({{"chrome_enrollment_token", "false"}})},
      {"array document", "[" + Doc() + "]"},
      {"text document", Str("v")},
      {"number document", "1"},
      {"number document followed by data", "1x"},
      {"boolean document", "true"},
      {"empty", ""},
      {"only white space", " \n\t"},
      {"only a byte-order mark", "\xEF\xBB\xBF"},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF" + Doc()},
      {"unterminated", Doc().substr(0, Doc().size() - 1)},
      {"trailing comma", With(Doc(), "\"x\": 1,")},
      {"single quotes", "{'v': 1}"},
      {"leading zero", Doc({{"v", "01"}})},
      {"plus sign", Doc({{"v", "+1"}})},
      {"NaN", Doc({{"x", "NaN"}})},
      {"comment", "/* c */" + Doc()},
      {"control character in a string", Doc({{"client", Client("1", Str("A\x01"), Str("#000000"))}})},
      {"lone surrogate escape", Doc({{"client", Client("1", Str("A\\ud800"), Str("#000000"))}})},
      {"bad escape", Doc({{"client", Client("1", Str("A\\x41"), Str("#000000"))}})},
      {"byte outside strings that is not UTF-8", "{\xff}"},
      {"number beyond a double, then bad syntax", With(Doc(), R"("x": 1e400, "y": 01)")},
      {"number beyond a double with a second exponent", With(Doc(), R"("x": 1e400e5)")},
      {"number beyond a double with a fraction after it", With(Doc(), R"("x": [1e400.5])")},
      {"number beyond a double with a sign after it", With(Doc(), R"("x": -1e999-)")},
      {"type error before a syntax error", Doc({{"v", Str("1")}}).substr(0, 20)},
      {"nesting of 10001 levels", With(Doc(), "\"x\": " + Nested(10000))},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const auto got = Parse(tc.document);
    ASSERT_FALSE(got.has_value());
    // The reader's own wording after the prefix is left open; the next check just asks that there
    // is some.
    EXPECT_TRUE(got.error().message.starts_with("config: not valid JSON: ")) << got.error().message;
    EXPECT_GT(got.error().message.size(), std::string_view("config: not valid JSON: ").size());
  }
}

// A number beyond a double is read like any other number where the document
// uses the member: the message names it as sent (cut short when long).
TEST(ConfigDocument, NumbersBeyondADoubleInKnownMembers) {
  // The id is a 1 with 400 zeros and no exponent, so it is too large by its length alone. Its
  // wanted text stops after the first digits, because the message cuts a long number short.
  const struct {
    std::string name;
    std::string document;
    std::string want;
  } cases[] = {
      {"v", Doc({{"v", "1e400"}}), "config: not valid JSON: v must be an integer, not the number 1e400"},
      {"id without exponent", Doc({{"client", Client("1" + std::string(400, '0'), Str("A"), Str("#000000"))}}),
       "config: not valid JSON: client.id is the number 1000"},
      {"webmail", Doc({{"webmail", "-1e999"}}), "config: not valid JSON: webmail must be a string, not the number -1e999"},
      {"after an unknown one", With(Doc({{"doh", "2e308"}}), R"("x": 1e400)"),
       "config: not valid JSON: doh must be a string, not the number 2e308"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const auto got = Parse(tc.document);
    ASSERT_FALSE(got.has_value());
    // The message is cut to the length of want before comparing, so want acts as a required
    // beginning. A message shorter than want still fails.
    EXPECT_EQ(got.error().message.substr(0, tc.want.size()), tc.want);
  }
}

TEST(ConfigDocument, ReaderMessagesStayShort) {
  // Each document has about 60000 bytes, below the 65536-byte limit, so the reader's message is
  // tested and not the one for size. They put the long run in a string before a control character,
  // in an unterminated string of invalid bytes, and in a number.
  const std::string documents[] = {
      "{\"x\": \"" + std::string(60000, 'a') + "\x01\"}",
      "{\"x\": \"" + std::string(60000, '\xff'),
      Doc({{"v", std::string(60000, '9')}}),
  };
  for (const std::string& document : documents) {
    const auto got = Parse(document);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().message.starts_with("config: not valid JSON: ")) << got.error().message;
    EXPECT_LT(got.error().message.size(), 400u);
    // The second document is full of \xff bytes, so a message that quoted its input unchanged
    // would fail here.
    EXPECT_TRUE(base::ValidUTF8(got.error().message));
  }
}

// Parse must give a record or one "config: " error for any bytes at all,
// without throwing or running out of stack; what it accepts comes back
// unchanged through the canonical text.
void ExpectParseSurvives(const std::string& document) {
  // The result is declared outside the macro because the assignment happens inside it and the
  // checks below still need the value. The function must return void for the ASSERT macros to
  // compile, and a failed one leaves just this function, so the caller's loops go on.
  base::Result<Config> got = Config{};
  ASSERT_NO_THROW(got = Parse(document));
  // An error is a good outcome as long as it carries the prefix; there is no record to send round
  // again.
  if (!got) {
    ASSERT_TRUE(got.error().message.starts_with("config: ")) << got.error().message;
    return;
  }
  const auto again = Parse(got->Canonical());
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(*again, *got);
}

TEST(ConfigDocument, HostileInput) {
  // At exactly 65536 bytes a document still passes the size check, so these runs reach the JSON
  // reader at the greatest length it can be given.
  ExpectParseSurvives(std::string(65536, '['));
  ExpectParseSurvives(std::string(65536, '{'));
  ExpectParseSurvives(std::string(65536, '"'));
  ExpectParseSurvives(std::string(65536, '\xff'));
  ExpectParseSurvives(std::string(65535, '\\'));
  // Each piece has 5 bytes, so the loop stops at 65530 bytes with 13106 objects open, past the
  // limit of 10000 levels.
  std::string deepObjects;
  while (deepObjects.size() < 65530) deepObjects += "{\"a\":";
  ExpectParseSurvives(deepObjects);
  // Balanced this time, and again exactly 65536 bytes.
  ExpectParseSurvives(Nested(32768));
  ExpectParseSurvives(With(Doc(), "\"x\": " + std::string(30000, '[') + "\xff" + std::string(30000, ']')));

  // Every prefix of a full document, and the document with each byte changed.
  const std::string doc =
      With(Doc({{"vault", Str("https://" + configtest::DownloadHost())},
                {"kit", R"({"min_version": "1.2.3"})"}}),
           R"("x": [1, -2.5e3, true, null, "\u00e9\ud83d\ude00\n"])");
  // The range takes in both the empty text and the whole document.
  for (std::size_t i = 0; i <= doc.size(); ++i) ExpectParseSurvives(doc.substr(0, i));
  // These break structure, strings, UTF-8 sequences and numbers in turn; \xc3 starts a two-byte
  // sequence that its neighbour may not complete. An array of char keeps the NUL, which would end
  // a plain string literal.
  const char replacements[] = {'\0', '"', '\\', '{', '}', '[', ']', ',', ':', '\x80', '\xff', '\xc3', 'e', '-', '0'};
  for (std::size_t i = 0; i < doc.size(); ++i) {
    for (char r : replacements) {
      // Copying the document afresh means that at most one byte differs from the valid text at a
      // time.
      std::string changed = doc;
      changed[i] = r;
      ExpectParseSurvives(changed);
    }
  }

  // Random bytes, and random bytes from JSON's own alphabet.
  std::mt19937 rng(20240601);
  const std::string alphabet = "{}[]\",:\\ 0123456789.eE+-truefalsn\x80\xbf\xc3\xef\xff";
  for (int n = 0; n < 2000; ++n) {
    // A length of 0 can come up, which gives an empty document or, inside With, a member without a
    // value.
    std::string bytes(std::uniform_int_distribution<int>(0, 300)(rng), '\0');
    for (char& b : bytes) {
      // Odd rounds draw from all 256 byte values, and even ones from the alphabet, whose texts get
      // further into the reader before they fail.
      b = n % 2 ? static_cast<char>(rng() & 0xFF) : alphabet[rng() % alphabet.size()];
    }
    // One round in four, n = 3, 7, 11 and so on, puts its bytes in as the value of an unknown
    // member. Those rounds are odd, so the bytes wrapped this way come from the full range and the
    // alphabet texts stand alone.
    ExpectParseSurvives(n % 4 == 3 ? With(Doc(), "\"x\": " + bytes) : bytes);
  }
}

}  // namespace
