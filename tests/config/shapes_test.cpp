// The hand-written shapes of configuration values against the regular
// expressions that describe them, on every short text over alphabets made
// of the characters that matter to each: the same texts match, with the
// same parts.
#include "config/shapes.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Calls check with every text of up to maxLength characters of alphabet
// (each entry one character, or a multi-byte sequence), after prefix.
void forEachText(const std::string& prefix, const std::vector<std::string>& alphabet, std::size_t maxLength,
                 const std::function<void(const std::string&)>& check) {
  check(prefix);
  if (maxLength == 0) return;
  for (const std::string& c : alphabet) forEachText(prefix + c, alphabet, maxLength - 1, check);
}

// The characters: letters of both cases, digits, the punctuation the shapes
// allow or refuse, a space, and bytes outside ASCII (é, and a lone 0xFF).
std::vector<std::string> chars(std::string_view ascii) {
  std::vector<std::string> out;
  for (char c : ascii) out.emplace_back(1, c);
  out.emplace_back("\xC3\xA9");
  out.emplace_back("\xFF");
  return out;
}

TEST(Shapes, WebAddress) {
  const RE2 re(R"(https://([A-Za-z0-9.-]+)((?:/[A-Za-z0-9._~-]*)*))");
  std::size_t matched = 0;
  auto check = [&](const std::string& text) {
    std::string wantHost, wantPath;
    const bool want = RE2::FullMatch(text, re, &wantHost, &wantPath);
    std::string_view host, path;
    ASSERT_EQ(config::matchWebAddress(text, host, path), want) << text;
    if (!want) return;
    ++matched;
    EXPECT_EQ(host, wantHost) << text;
    EXPECT_EQ(path, wantPath) << text;
  };
  forEachText("https://", chars("aZ9.-/_~:@"), 4, check);
  for (const char* text : {"", "https://", "http://a", "HTTPS://a", "https:/a", "https:a", " https://a",
                           "https://a/b c", "https://mail.example/a//b/./../~x_y-z.w"})
    check(text);
  EXPECT_GT(matched, 1000u);  // the alphabet reaches both sides
}

TEST(Shapes, DoHPath) {
  const RE2 re(R"(/dns-query/(c([0-9]+)-([a-z0-9]+)))");
  std::size_t matched = 0;
  auto check = [&](const std::string& text) {
    std::string wantID, wantDigits, wantSuffix;
    const bool want = RE2::FullMatch(text, re, &wantID, &wantDigits, &wantSuffix);
    std::string_view id, digits, suffix;
    ASSERT_EQ(config::matchDoHPath(text, id, digits, suffix), want) << text;
    if (!want) return;
    ++matched;
    EXPECT_EQ(id, wantID) << text;
    EXPECT_EQ(digits, wantDigits) << text;
    EXPECT_EQ(suffix, wantSuffix) << text;
  };
  forEachText("/dns-query/", chars("c10-aZ/"), 6, check);
  for (const char* text : {"", "/dns-query/", "/DNS-query/c1-a", "dns-query/c1-a", "/dns-query/c1-a/"}) check(text);
  EXPECT_GT(matched, 100u);
}

TEST(Shapes, WholeTextShapes) {
  struct Case {
    std::string name;
    std::string pattern;
    std::function<bool(std::string_view)> shape;
    std::string alphabet;
    std::size_t maxLength;
  };
  const Case cases[] = {
      {"colour", "#[0-9A-Fa-f]+", config::isColor, "#0aF9gG", 5},
      {"domain", R"([a-z0-9]([a-z0-9-]*[a-z0-9])?(\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+)", config::isDomain, "a0-.A_",
       6},
      {"version", R"([0-9]+\.[0-9]+\.[0-9]+)", config::isDottedVersion, "09.a-", 7},
      {"token", "[A-Za-z0-9_-]+", config::isToken, "aZ0_-.~", 4},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const RE2 re(tc.pattern);
    ASSERT_TRUE(re.ok());
    std::size_t matched = 0, refused = 0;
    forEachText("", chars(tc.alphabet), tc.maxLength, [&](const std::string& text) {
      const bool want = RE2::FullMatch(text, re);
      ASSERT_EQ(tc.shape(text), want) << text;
      ++(want ? matched : refused);
    });
    EXPECT_GT(matched, 10u);
    EXPECT_GT(refused, 10u);
  }
}

}  // namespace
