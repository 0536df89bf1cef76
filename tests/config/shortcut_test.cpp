/*
 * Runs config::ShortcutName over a table of inputs and compares each result byte for byte.
 * Together the rows pin an order of steps: the text is cleaned, cut to 40 characters, then trimmed
 * again, and a fixed name stands in when nothing is left.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/config.h"

namespace {

// Counts copies of s, not bytes: 41 copies of "\xc3\xa9" are 41 characters in 82 bytes. A zero or
// negative n gives an empty string.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ConfigShortcutName, Cases) {
  // 26 small letters and 14 capitals make exactly 40 characters; the cutting rows rely on that
  // length.
  const std::string forty = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
  // For the cut with full stops, 37 letters and " . " fill the 40 characters, "x" falls away, and
  // trimming leaves the 37 letters.
  const struct {
    std::string name;
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "Example Ltd", "Example Ltd"},
      {"forbidden characters become blanks", "Acme: Sales/Support", "Acme Sales Support"},
      {"all nine forbidden characters", "a<b>c:d\"e/f\\g|h?i*j", "a b c d e f g h i j"},
      {"runs of blanks", "Acme   Sales", "Acme Sales"},
      {"control characters removed, not blanks", "Ac\tme\nLtd\x7f\xc2\x85", "AcmeLtd"},
      {"removed control characters join blanks", "Acme \x01 Ltd", "Acme Ltd"},
      {"Unicode white space trimmed at the ends", "\xe3\x80\x80\xc2\xa0 Acme \xe2\x80\x83", "Acme"},
      {"Unicode white space inside stays", "Acme\xc2\xa0\xc2\xa0Ltd", "Acme\xc2\xa0\xc2\xa0Ltd"},
      {"45 letters give the first 40", forty + "OPQRS", forty},
      {"40 characters then a blank", forty.substr(0, 39) + " more words", forty.substr(0, 39)},
      {"Unicode white space trimmed after the cut", forty.substr(0, 38) + " \xc2\xa0 xyz", forty.substr(0, 38)},
      {"40 multi-byte characters", Repeat("\xc3\xa9", 41), Repeat("\xc3\xa9", 40)},
      {"full stops trimmed at the ends", "...Example Ltd.", "Example Ltd"},
      {"inner full stops kept", "A.B. Example Co.", "A.B. Example Co"},
      {"full stops and blanks after the cut", forty.substr(0, 37) + " . x", forty.substr(0, 37)},
      {"only forbidden characters, blanks and full stops", " <>: . ** . ", "Orvanthe"},
      {"empty", "", "Orvanthe"},
      {"only control characters", "\x01\x02", "Orvanthe"},
      {"bytes that are not UTF-8 become U+FFFD", "Acme\xff Ltd", "Acme\xef\xbf\xbd Ltd"},
      {"ampersand kept", "Smith & Jones", "Smith & Jones"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(config::ShortcutName(tc.in), tc.want);
  }
}

}  // namespace
