#include "base/text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(TextTest, QuoteLikeGo) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x00\x1f\x7f", 3), "\"\\x00\\x1f\\x7f\""},
      {"\xff", "\"\\xff\""},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"\xc2\x85\xc2\xa0", "\"\\u0085\\u00a0\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},
      {"safari", "\"safari\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(base::Quote(c.in), c.want);
  }
}

TEST(TextTest, TrimSpaceUsesUnicodeWhiteSpace) {
  EXPECT_EQ(base::TrimSpace(" \t\n Acme \xc2\xa0\xe3\x80\x80"), "Acme");
  EXPECT_EQ(base::TrimSpace("\xc2\x85x\xe2\x80\x8a"), "x");
  EXPECT_EQ(base::TrimSpace("a b"), "a b");
  EXPECT_EQ(base::TrimSpace("   "), "");
  // An invalid byte is not white space and stays.
  EXPECT_EQ(base::TrimSpace(" \xa0 "), "\xa0");
  // Zero-width space is not white space.
  EXPECT_EQ(base::TrimSpace("\xe2\x80\x8bx"), "\xe2\x80\x8bx");
}

TEST(TextTest, DecodeRejectsOverlongSurrogatesAndTruncation) {
  for (std::string bad : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80"}) {
    SCOPED_TRACE(base::Quote(bad));
    EXPECT_FALSE(base::DecodeRune(bad).valid);
    EXPECT_EQ(base::DecodeRune(bad).size, 1u);
    EXPECT_FALSE(base::ValidUTF8(bad));
  }
  EXPECT_EQ(base::RuneCount("\xc3\xa9\xff" "a"), 3u);
  EXPECT_EQ(base::DecodeUTF8("a\xff"), std::u32string(U"a\uFFFD"));
}

// Which words a slip is taken for: one edit in a short word, two in a
// longer one, letter case free; the closest words only.
TEST(TextTest, ClosestWordsToASlip) {
  const std::vector<std::string> words = {"setup", "status", "refresh", "update", "uninstall", "verify",
                                          "check-code", "help", "version", "apply", "launch"};
  struct Case {
    std::string name, typed;
    std::vector<std::string> want;
  } cases[] = {
      {"two letters swapped", "stauts", {"status"}},
      {"a letter missing", "verfy", {"verify"}},
      {"a letter too many", "refreshh", {"refresh"}},
      {"a letter changed", "setip", {"setup"}},
      {"two edits in a long word", "unistal", {"uninstall"}},
      {"letter case only", "HELP", {"help"}},
      {"one edit in a short word", "hlp", {"help"}},
      {"two edits are too many for a short word", "hpl", {}},
      {"two letters missing in a short word", "stts", {}},
      {"nothing like it", "force", {}},
      {"an empty word", "", {}},
      {"the closer word wins", "updat", {"update"}},
      {"a long argument is not compared", std::string(100000, 'a'), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base::Closest(c.typed, words), c.want);
  }
  // Equally close words come in their order.
  EXPECT_EQ(base::Closest("dif", {"diff", "dig", "config"}), (std::vector<std::string>{"diff", "dig"}));
}

}  // namespace
