/*
 * Checks how release versions are read, ordered and turned into an update decision. Compare gives
 * -1, 0 or 1 or an error naming the bad text, ParseVersion gives the three numbers, and Decide
 * weighs the running version against a manifest. The tables use an empty optional for calls that
 * must fail and then compare the error message.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "selfupdate/selfupdate.h"

namespace {

using selfupdate::Outcome;

TEST(CompareTest, ReleaseVersions) {
  struct Case {
    std::string a, b;
    std::optional<int> want;  // nothing: fails
    std::string err = "";
  };
  // Parts compare as numbers, so 1.0.10 is above 1.0.9 and 01.2.3 equals 1.2.3. Four digits a part
  // are accepted, while 10000 is refused. When both texts are bad, the first is named. The raw
  // string for the line-feed case expects a backslash and an n, so the message must escape control
  // characters.
  const Case cases[] = {
      {"1.0.10", "1.0.9", 1},
      {"1.0.9", "1.0.10", -1},
      {"01.2.3", "1.2.3", 0},
      {"1.2.3", "0001.0002.0003", 0},
      {"2.0.0", "1.9999.9999", 1},
      {"1.9.0", "1.10.0", -1},
      {"0.0.0", "0.0.1", -1},
      {"9999.9999.9999", "9999.9999.9999", 0},
      {"1.2", "1.2.0", std::nullopt, R"(selfupdate: "1.2" is not a release version)"},
      {"1.2.0", "1.2", std::nullopt, R"(selfupdate: "1.2" is not a release version)"},
      {"x", "y", std::nullopt, R"(selfupdate: "x" is not a release version)"},
      {"10000.0.0", "1.0.0", std::nullopt, R"(selfupdate: "10000.0.0" is not a release version)"},
      {"1.2.3\n", "1.2.3", std::nullopt, R"(selfupdate: "1.2.3\n" is not a release version)"},
      {" 1.2.3", "1.2.3", std::nullopt, R"(selfupdate: " 1.2.3" is not a release version)"},
      {"v1.2.3", "1.2.3", std::nullopt, R"(selfupdate: "v1.2.3" is not a release version)"},
      {"1.2.3-rc1", "1.2.3", std::nullopt, R"(selfupdate: "1.2.3-rc1" is not a release version)"},
      {"+1.2.3", "1.2.3", std::nullopt, R"(selfupdate: "+1.2.3" is not a release version)"},
      {"1..3", "1.2.3", std::nullopt, R"(selfupdate: "1..3" is not a release version)"},
      {"", "1.2.3", std::nullopt, R"(selfupdate: "" is not a release version)"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.a + " vs " + tc.b);
    const auto got = selfupdate::Compare(tc.a, tc.b);
    if (tc.want) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, *tc.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, tc.err);
    }
  }
}

TEST(ParseVersionTest, NumbersAsIntegers) {
  // Leading zeros must not switch to octal: 0012 is 12, not 10.
  const auto v = selfupdate::ParseVersion("0012.0.9999");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 12);
  EXPECT_EQ(v->minor, 0);
  EXPECT_EQ(v->patch, 9999);
}

TEST(DecideTest, Outcomes) {
  struct Case {
    const char* name;
    std::string running, version, min;
    std::optional<Outcome> want;
    std::string err = "";
  };
  // The manifest's version is compared first, so an older one gives NoUpdate even with a min above
  // the running version. Only for a newer one does min matter: 1.0.0 is below 1.5.0 and needs
  // ManualUpdate, while 1.5.0 itself does not. A min that cannot be read does not hold the update
  // back.
  const Case cases[] = {
      {"same version", "1.0.0", "1.0.0", "0.0.0", Outcome::NoUpdate},
      {"older manifest", "1.2.0", "1.1.9", "0.0.0", Outcome::NoUpdate},
      {"older manifest with a higher min", "1.2.0", "1.1.9", "1.5.0", Outcome::NoUpdate},
      {"newer, min 0.0.0", "1.0.0", "1.1.0", "0.0.0", Outcome::UpdateAvailable},
      {"newer, running older than min", "1.0.0", "2.0.0", "1.5.0", Outcome::ManualUpdate},
      {"newer, running equal to min", "1.5.0", "2.0.0", "1.5.0", Outcome::UpdateAvailable},
      {"newer, running newer than min", "1.6.0", "2.0.0", "1.5.0", Outcome::UpdateAvailable},
      {"newer, min not a release version", "1.0.0", "2.0.0", "1.5", Outcome::UpdateAvailable},
      {"running is a development version", "dev", "2.0.0", "0.0.0", std::nullopt,
       R"(selfupdate: "dev" is not a release version)"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Filled by hand because ParseManifest refuses a malformed min such as 1.5, so that case could
    // not reach Decide through it.
    selfupdate::Manifest m;
    m.Version = tc.version;
    m.Installer = "OrvantheBrowser-Setup-" + tc.version + ".exe";
    m.SHA256 = std::string(64, 'a');
    m.Min = tc.min;
    const auto got = selfupdate::Decide(tc.running, m);
    if (tc.want) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, *tc.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, tc.err);
    }
  }
}

}  // namespace
