#include "base/base64.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* name;
  std::string in;
  std::optional<std::string> padded;  // DecodeBase64
  std::optional<std::string> raw;     // DecodeBase64Raw
};

TEST(Base64Test, DecodesLikeTheStandardAlphabetDecoders) {
  const std::optional<std::string> none;
  const Case cases[] = {
      {"empty", "", "", ""},
      {"full group", "Zm9v", "foo", "foo"},
      {"two pads", "Zm8=", "fo", none},
      {"one pad", "Zg==", "f", none},
      {"unpadded two chars", "Zg", none, "f"},
      {"unpadded three chars", "Zm8", none, "fo"},
      {"one char left over", "Zm9vY", none, none},
      {"line feeds and carriage returns skipped", "Zm\r\n9v\nYmFy", "foobar", "foobar"},
      {"line break between the pads", "Zg=\n=", "f", none},
      {"space is not skipped", "Zm9v YmFy", none, none},
      {"tab is not skipped", "Zm9v\tYmFy", none, none},
      {"pad in the middle", "Zg==Zm9v", none, none},
      {"three pads", "Z===", none, none},
      {"pad without its partner", "Zg=", none, none},
      {"url alphabet refused", "-_-_", none, none},
      {"standard alphabet plus and slash", "+/+/", std::string("\xfb\xff\xbf", 3),
       std::string("\xfb\xff\xbf", 3)},
      // The unused low bits of a final group are not checked: "Zh==" and
      // "Zm9=" carry non-zero bits there.
      {"non-zero trailing bits, padded", "Zh==", "f", none},
      {"non-zero trailing bits, two bytes", "Zm9=", "fo", none},
      {"non-zero trailing bits, unpadded", "Zh", none, "f"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(base::DecodeBase64(tc.in), tc.padded);
    EXPECT_EQ(base::DecodeBase64Raw(tc.in), tc.raw);
  }
}

}  // namespace
