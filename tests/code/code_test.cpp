#include "code/code.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testenv.h"

namespace {

TEST(CodeTest, NormalizeAcceptsTheUsualForms) {
  for (std::string in : {" abcd-efgh-jklm ", "ABCDEFGHJKLM", "abcd efgh jklm", "ABCD--EFGH-JKLM",
                         "ABCD-EFGH-JKLM\n", "\tabcd\xc2\xa0" "efgh\xe3\x80\x80jklm\r\n",
                         "ab\xc2\x85" "cdefghjklm"}) {
    SCOPED_TRACE(in);
    auto c = code::Normalize(in);
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, "ABCDEFGHJKLM");
  }
}

TEST(CodeTest, NormalizeRefusesEverythingElse) {
  for (std::string in : {"ABCD-EFGH-JKL", "ABCD-EFGH-JKLMN", "ABCD_EFGH_JKLM", "ABCD-EFGH-JKL\xc3\xa9",
                         "ABCD\xe2\x80\x93" "EFGH-JKLM", "\xef\xbc\xa1" "BCD-EFGH-JKLM", "ABCD-EFGH-JKL\xff",
                         "", "-", "ABCD-EFGH-JKLM-0000-0000-0000-0000", "ABCD-EFGH-JK\xef\xbc\x91M"}) {
    SCOPED_TRACE(in);
    auto c = code::Normalize(in);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message, "a setup code has 12 letters or digits, like ABCD-EFGH-JKLM");
  }
}

TEST(CodeTest, FormatAndMask) {
  EXPECT_EQ(code::Format("ABCDEFGHJKLM"), "ABCD-EFGH-JKLM");
  EXPECT_EQ(code::Format("ABCDEFGHJKL"), "ABCDEFGHJKL");
  EXPECT_EQ(code::Mask("ABCDEFGHJKLM"), "ABCD-****-****");
  EXPECT_EQ(code::Mask("ABC"), "****");
  EXPECT_EQ(code::Mask(""), "****");
}

// Every code-shaped part of a text is masked, wherever it stands; words
// that only look a little like one stay as typed.
TEST(CodeTest, MaskWithin) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"K7PQ-M2XR-9TZD", "K7PQ-****-****"},
      {"k7pq m2xr 9tzd", "K7PQ-****-****"},
      {"K7PQM2XR9TZD", "K7PQ-****-****"},
      {"K7PQ--M2XR\xc2\xa0" "9TZD", "K7PQ-****-****"},
      {"ABCD-EFGH-JKLM", "ABCD-****-****"},
      {"chrome K7PQ-M2XR-9TZD", "chrome K7PQ-****-****"},
      {"--what-ifK7PQ-M2XR-9TZD", "--what-ifK7PQ-****-****"},
      {"--configK7PQ-M2XR-9TZD", "--configK7PQ-****-****"},
      {"K7PQ-M2XR-9TZDxyz", "K7PQ-****-****xyz"},
      {"--diffK7PQM2XR9TZD", "--DIFF-****-****"},
      {"/tmp/K7PQ-M2XR-9TZD.json and k7pq-m2xr-9tzd", "/tmp/K7PQ-****-****.json and K7PQ-****-****"},
      // Not code-shaped: left as typed.
      {"--detailed-exit-code", "--detailed-exit-code"},
      {"orvanthe-browser", "orvanthe-browser"},
      {"google chrome", "google chrome"},
      {"flag provided", "flag provided"},
      {"detailed-exit", "detailed-exit"},
      {"configuration", "configuration"},
      {"K7PQ-M2XR-9TZ", "K7PQ-M2XR-9TZ"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(code::MaskWithin(c.in), c.out);
  }
}

TEST(CheckCodeTest, Command) {
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string out, err;
  } cases[] = {
      {{"check-code", " abcd-efgh-jklm "}, 0, "ABCD-EFGH-JKLM\n", ""},
      {{"check-code", "abc"}, 10, "", "a setup code has 12 letters or digits, like ABCD-EFGH-JKLM\n"},
      {{"check-code"}, 2, "", "usage: orvanthe-browser check-code CODE\n"},
      {{"check-code", "a", "b"}, 2, "", "usage: orvanthe-browser check-code CODE\n"},
      // A request for help is answered with the usage, not checked as a code.
      {{"check-code", "--help"}, 2, "", "usage: orvanthe-browser check-code CODE\n"},
      {{"check-code", "-help"}, 2, "", "usage: orvanthe-browser check-code CODE\n"},
      {{"check-code", "-h"}, 2, "", "usage: orvanthe-browser check-code CODE\n"},
      {{"check-code", "--", "--help"}, 2, "", "usage: orvanthe-browser check-code CODE\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    testsupport::TestEnv t;
    EXPECT_EQ(t.run(c.args), c.exit);
    EXPECT_EQ(t.out, c.out);
    EXPECT_EQ(t.err, c.err);
  }
}

}  // namespace
