// SHA-256 through the libcrypto opened at run time, against the standard's
// test vectors and at the lengths where the padding takes one block or two.
#include "base/sha256.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Sha256, StandardVectorsInLowerCaseHex) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string hex;
  } cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a NUL byte and what follows", std::string("a\0b", 3),
       "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
      {"55 bytes: the length fits the block", std::string(55, 'a'),
       "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {"56 bytes: the length takes a second block", std::string(56, 'a'),
       "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {"a million a's", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const auto got = base::Sha256Hex(tc.bytes);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, tc.hex);
  }
}

}  // namespace
