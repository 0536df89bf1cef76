/*
 * Feeds JSON texts to selfupdate::ParseManifest and checks either the parsed fields or the
 * refusal. One table holds inputs that must be accepted, a second those that must be refused along
 * with their messages, and a last test looks at the wording of JSON errors. Many inputs come from
 * a builder that supplies a matching version and installer name, so a case shows just the members
 * it is about.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "selfupdate/selfupdate.h"

namespace {

// Exactly 64 lower-case hexadecimal digits. Refused cases derive from it: without the first digit
// it has 63, with a 0 appended 65, and with the first dropped and a g appended it keeps 64
// characters but is no longer hexadecimal.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Doubles as a marker in the Refused table: a case whose expected text equals it is matched by
// prefix, the others by the whole message.
const std::string kJSONError = "selfupdate: manifest is not valid JSON: ";

// A manifest of version 1.2.3 with the given members after the installer
// name, which must start with a comma when there are any.
std::string Manifest(const std::string& rest = R"(,"sha256":")" + kDigest + R"(","min":"1.0.0")") {
  // The literal includes the closing quote of the installer name and the brace comes last, so an
  // empty rest still gives valid JSON, without a digest.
  return R"({"version":"1.2.3","installer":"OrvantheBrowser-Setup-1.2.3.exe")" + rest + "}";
}

// A valid manifest padded with white space after the value to n bytes.
std::string ManifestOfSize(std::size_t n) {
  std::string m = Manifest();
  // n must not be below the size of the plain manifest, or the unsigned subtraction wraps to a
  // huge count and append throws. Trailing white space is legal JSON, so only the size can decide
  // the outcome.
  m.append(n - m.size(), ' ');
  return m;
}

// The defaults are what Manifest() without arguments must parse to, so a case names just the
// fields that differ. A case whose input has no min must set 0.0.0 itself.
struct Want {
  std::string version = "1.2.3";
  std::string installer = "OrvantheBrowser-Setup-1.2.3.exe";
  std::string sha256 = kDigest;
  std::string min = "1.0.0";
  bool authenticode = false;
};

TEST(ParseManifestTest, Accepted) {
  struct Case {
    const char* name;
    std::string data;
    Want want;
  };
  // The case using this keeps the default expectation, kDigest, so it passes only if the parser
  // lowers the letters.
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  // The duplicate case gives 9.9.9 first and 1.2.3 later under Version, so names must match in
  // either letter case and the last value must win, or the installer name would not fit. A null
  // keeps what an earlier member set: the version stays 1.2.3, while a min that was never set ends
  // as 0.0.0. 1e400 is beyond the range of a double, yet passes in an unknown member.
  const Case cases[] = {
      {"all five members",
       R"({"version":"1.2.3","installer":"OrvantheBrowser-Setup-1.2.3.exe","sha256":")" + kDigest +
           R"(","min":"1.0.0","authenticode":true})",
       {.authenticode = true}},
      {"upper-case digest is kept in lower case",
       Manifest(R"(,"sha256":")" + upper + R"(","min":"1.0.0")"),
       {}},
      {"missing min becomes 0.0.0",
       Manifest(R"(,"sha256":")" + kDigest + R"(")"),
       {.min = "0.0.0"}},
      {"empty min becomes 0.0.0",
       Manifest(R"(,"sha256":")" + kDigest + R"(","min":"")"),
       {.min = "0.0.0"}},
      {"null min becomes 0.0.0",
       Manifest(R"(,"sha256":")" + kDigest + R"(","min":null)"),
       {.min = "0.0.0"}},
      {"leading zeros matching the installer name",
       R"({"version":"01.2.3","installer":"OrvantheBrowser-Setup-01.2.3.exe","sha256":")" +
           kDigest + R"("})",
       {.version = "01.2.3", .installer = "OrvantheBrowser-Setup-01.2.3.exe", .min = "0.0.0"}},
      {"unknown members ignored, nested ones too",
       Manifest(
           R"(,"sha256":")" + kDigest +
           R"(","min":"1.0.0","notes":{"version":"9.9.9","list":[1,2.5e3,null,false]},"x":1e400)"),
       {}},
      {"member names in any letter case",
       R"({"VERSION":"1.2.3","Installer":"OrvantheBrowser-Setup-1.2.3.exe","SHA256":")" + kDigest +
           R"(","mIn":"1.0.0","AuthentiCode":true})",
       {.authenticode = true}},
      {"a later duplicate wins",
       R"({"version":"9.9.9","installer":"OrvantheBrowser-Setup-1.2.3.exe","sha256":")" + kDigest +
           R"(","min":"1.0.0","Version":"1.2.3"})",
       {}},
      {"null leaves an earlier value",
       Manifest(R"(,"sha256":")" + kDigest + R"(","min":"1.0.0","version":null)"),
       {}},
      {"bytes that are not UTF-8 in an unknown member",
       Manifest(R"(,"sha256":")" + kDigest + "\",\"min\":\"1.0.0\",\"note\":\"\xff\xfe\""),
       {}},
      {"escaped surrogates without their partner in an unknown member",
       Manifest(R"(,"sha256":")" + kDigest +
                R"(","min":"1.0.0","note":"\ud800 \udc00 \ud83d\ude00 \ud800\u0041 \\ud800")"),
       {}},
      {"escapes in the values",
       R"({"version":"\u0031.2.3","installer":"OrvantheBrowser-Setup-1.2.3.exe","sha256":")" +
           kDigest + R"("})",
       {.min = "0.0.0"}},
      {"white space around the value", " \n\t" + Manifest() + "\r\n", {}},
      {"exactly 16384 bytes", ManifestOfSize(16384), {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const auto got = selfupdate::ParseManifest(tc.data);
    // The field reads below need a value, so a refusal ends the test; the EXPECT lines can report
    // several wrong fields in one run.
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->Version, tc.want.version);
    EXPECT_EQ(got->Installer, tc.want.installer);
    EXPECT_EQ(got->SHA256, tc.want.sha256);
    EXPECT_EQ(got->Min, tc.want.min);
    EXPECT_EQ(got->Authenticode, tc.want.authenticode);
  }
}

TEST(ParseManifestTest, Refused) {
  struct Case {
    const char* name;
    std::string data;
    std::string want;  // the message, or its start for JSON errors
  };
  const std::string sha = R"(,"sha256":")" + kDigest + R"(")";
  // The messages also fix the order of the checks. Size comes before JSON: 16385 exclamation marks
  // are too large, not malformed. The version comes before the installer name, and the name before
  // the digest, which is also absent where the installer is missing. null and {} are readable JSON
  // and fail only at the version. The name for 1.2.4 has an allowed form but belongs to another
  // version.
  const Case cases[] = {
      {"16385 bytes", ManifestOfSize(16385), "selfupdate: manifest too large"},
      {"16385 bytes of no JSON at all", std::string(16385, '!'), "selfupdate: manifest too large"},
      {"empty", "", kJSONError},
      {"not JSON", "version=1.2.3", kJSONError},
      {"trailing data after the value", Manifest() + " x", kJSONError},
      {"two values", Manifest() + Manifest(), kJSONError},
      {"cut short", Manifest().substr(0, 40), kJSONError},
      {"byte-order mark", "\xEF\xBB\xBF" + Manifest(), kJSONError},
      {"a list", "[" + Manifest() + "]", kJSONError},
      {"a string", R"("1.2.3")", kJSONError},
      {"version as a number", R"({"version":1.2})", kJSONError},
      {"authenticode as text", Manifest(sha + R"(,"authenticode":"yes")"), kJSONError},
      {"min as an object", Manifest(sha + R"(,"min":{}})"), kJSONError},
      {"huge number as the version", R"({"version":-1e400})", kJSONError},
      {"number with two exponents", Manifest(sha + R"(,"x":1e400e5)"), kJSONError},
      {"control character in a text", Manifest(sha + ",\"x\":\"a\tb\""), kJSONError},
      {"comment", Manifest(sha + "/* signed */"), kJSONError},
      {"null document", "null", "selfupdate: manifest version is malformed"},
      {"empty object", "{}", "selfupdate: manifest version is malformed"},
      {"version 1.2", R"({"version":"1.2","installer":"OrvantheBrowser-Setup-1.2.exe"})",
       "selfupdate: manifest version is malformed"},
      {"version checked before the installer", R"({"version":"x","installer":"y"})",
       "selfupdate: manifest version is malformed"},
      {"installer missing", R"({"version":"1.2.3"})",
       "selfupdate: manifest installer name is not allowed"},
      {"installer with a path",
       R"({"version":"1.2.3","installer":"/tmp/OrvantheBrowser-Setup-1.2.3.exe"})",
       "selfupdate: manifest installer name is not allowed"},
      {"installer with another prefix",
       R"({"version":"1.2.3","installer":"Orvanthe-Setup-1.2.3.exe"})",
       "selfupdate: manifest installer name is not allowed"},
      {"installer with another extension",
       R"({"version":"1.2.3","installer":"OrvantheBrowser-Setup-1.2.3.msi"})",
       "selfupdate: manifest installer name is not allowed"},
      {"installer of another version",
       R"({"version":"1.2.3","installer":"OrvantheBrowser-Setup-1.2.4.exe"})",
       "selfupdate: installer name does not match the version"},
      {"01.2.3 against the installer name of 1.2.3",
       R"({"version":"01.2.3","installer":"OrvantheBrowser-Setup-1.2.3.exe")" + sha + "}",
       "selfupdate: installer name does not match the version"},
      {"sha256 missing", Manifest(""), "selfupdate: manifest sha256 is malformed"},
      {"sha256 of 63 characters", Manifest(R"(,"sha256":")" + kDigest.substr(1) + R"(")"),
       "selfupdate: manifest sha256 is malformed"},
      {"sha256 of 65 characters", Manifest(R"(,"sha256":")" + kDigest + R"(0")"),
       "selfupdate: manifest sha256 is malformed"},
      {"sha256 not hexadecimal", Manifest(R"(,"sha256":")" + kDigest.substr(1) + R"(g")"),
       "selfupdate: manifest sha256 is malformed"},
      {"min 1.2", Manifest(sha + R"(,"min":"1.2")"), "selfupdate: manifest min is malformed"},
      {"lone surrogate in the version",
       R"({"version":"1.2.3\udc00","installer":"OrvantheBrowser-Setup-1.2.3.exe"})",
       "selfupdate: manifest version is malformed"},
      {"min with a space", Manifest(sha + R"(,"min":" 1.0.0")"),
       "selfupdate: manifest min is malformed"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const auto got = selfupdate::ParseManifest(tc.data);
    ASSERT_FALSE(got);
    // The detail after the prefix is left open, but the size check insists that there is some.
    if (tc.want == kJSONError) {
      EXPECT_TRUE(got.error().message.starts_with(kJSONError)) << got.error().message;
      EXPECT_GT(got.error().message.size(), kJSONError.size())
          << "the reader's own text is missing";
    } else {
      EXPECT_EQ(got.error().message, tc.want);
    }
  }
}

// A wrong type must name the type found, the field and the type needed. In the second input the
// stray comma follows the bad number, so the parser must not report the wrong type before it has
// checked the syntax of the rest.
TEST(ParseManifestTest, JSONErrorsNameTheProblem) {
  const auto wrongType = selfupdate::ParseManifest(R"({"version":123})");
  ASSERT_FALSE(wrongType);
  EXPECT_EQ(
      wrongType.error().message,
      kJSONError + R"(cannot unmarshal number into the manifest field "version" of type string)");

  // A syntax error further on takes precedence over a wrong type before it.
  const auto both = selfupdate::ParseManifest(R"({"version":123,})");
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message.find("cannot unmarshal"), std::string::npos)
      << both.error().message;
  // The JSON library's own exception tag must not show up in the message.
  EXPECT_EQ(both.error().message.find("[json.exception"), std::string::npos)
      << both.error().message;
}

}  // namespace
