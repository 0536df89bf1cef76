/*
 * Covers the path from text to a checked signature: DecodeSignature turns a signature file into 64
 * bytes, ParsePublicKeys turns a comma-separated text into raw keys, and Verify checks a message
 * against both. Each function has its own table of accepted and refused inputs, and the last test
 * chains them as a caller would. Test keys and signatures come from the support code, the other
 * byte strings from a fixed formula.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "selfupdate/selfupdate.h"
#include "support/signing.h"

namespace {

using testsupport::Base64;

const std::string kBadSignatureFile = "selfupdate: the signature file is not an Ed25519 signature";
const std::string kBadKey =
    "selfupdate: a compiled-in public key is not a valid base64 Ed25519 key";

// n bytes that cover every value, so that base64 of them uses '+' and '/'.
std::string Bytes(std::size_t n, unsigned seed = 7) {
  std::string s(n, '\0');
  // Byte i is (i * 37 + seed) mod 256, so seed 7 starts with 7, 44, 81. Different seeds differ in
  // every position, which gives distinct keys from seeds 1 and 2.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + seed) & 0xFF);
  return s;
}

// 64 bytes encode to 88 characters ending in two padding characters, so 86 remain. 63 bytes divide
// evenly by three, have no padding and come back unchanged.
std::string WithoutPadding(std::string b64) {
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return b64;
}

TEST(DecodeSignatureTest, Forms) {
  const std::string sig = Bytes(64);
  const std::string b64 = Base64(sig);
  ASSERT_EQ(b64.size(), 88u);
  ASSERT_EQ(WithoutPadding(b64).size(), 86u);
  // Valid in both readings, so it shows which one DecodeSignature tries first.
  const std::string printable(64, 'A');  // also valid base64 of 48 bytes

  struct Case {
    const char* name;
    std::string file;
    std::string want;  // empty: the signature-file error
  };
  // A file of exactly 64 bytes is taken as raw before any trimming, even if it is all spaces; one
  // more byte and it is read as text. In text, line breaks are skipped anywhere but an inner space
  // is an error, and padding must be complete or absent. 65 bytes also encode to 88 characters, so
  // the decoded size has to be checked, not the length of the text.
  const Case cases[] = {
      {"64 raw bytes", sig, sig},
      {"64 raw bytes that look like base64 text stay raw", printable, printable},
      {"64 raw bytes of white space stay raw", std::string(64, ' '), std::string(64, ' ')},
      {"88 padded characters and a line feed", b64 + "\n", sig},
      {"88 padded characters alone", b64, sig},
      {"86 characters without padding", WithoutPadding(b64), sig},
      {"86 characters and CRLF", WithoutPadding(b64) + "\r\n", sig},
      {"white space around", "  \t" + b64 + " \n\n", sig},
      {"wrapped at 76 columns", b64.substr(0, 76) + "\n" + b64.substr(76) + "\n", sig},
      {"raw signature and a line feed is not raw", sig + "\n", ""},
      {"decodes to 63 bytes, padded", Base64(Bytes(63)), ""},
      {"decodes to 63 bytes, unpadded", WithoutPadding(Base64(Bytes(63))) + "\n", ""},
      {"decodes to 65 bytes, padded", Base64(Bytes(65)), ""},
      {"decodes to 65 bytes, unpadded", WithoutPadding(Base64(Bytes(65))), ""},
      {"one padding character of two", b64.substr(0, 87), ""},
      {"space inside", b64.substr(0, 40) + " " + b64.substr(40), ""},
      {"URL alphabet", "-_" + b64.substr(2), ""},
      {"empty", "", ""},
      {"only white space", "\n", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const auto got = selfupdate::DecodeSignature(tc.file);
    if (tc.want.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, kBadSignatureFile);
    } else {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, tc.want);
    }
  }
}

TEST(ParsePublicKeysTest, KeyTexts) {
  const std::string k1 = Bytes(32, 1), k2 = Bytes(32, 2);
  const std::string t1 = Base64(k1), t2 = Base64(k2);
  ASSERT_EQ(t1.size(), 44u);

  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want;  // raw keys in order
    // A separate flag is needed because an empty list is a valid result: a text without entries
    // parses to no keys and is not an error.
    bool fails = false;
  };
  // Unlike a signature, a key must carry its padding. 31, 32 and 33 bytes all encode to 44
  // characters, so only the decoded size tells them apart. One bad entry fails the whole text,
  // whatever came before it.
  const Case cases[] = {
      {"empty text", "", {}},
      {"only commas and white space", " , ,\n\t,", {}},
      {"one key", t1, {k1}},
      {"two keys keep their order", t2 + "," + t1, {k2, k1}},
      {"white space and empty entries around keys", "\n " + t1 + " ,, \t" + t2 + " ,\n", {k1, k2}},
      {"line break inside an entry is skipped", t1.substr(0, 20) + "\n" + t1.substr(20), {k1}},
      {"unpadded key", WithoutPadding(t1), {}, true},
      {"31 bytes", Base64(Bytes(31)), {}, true},
      {"33 bytes", Base64(Bytes(33)), {}, true},
      {"not base64", "not a key at all!", {}, true},
      {"a bad entry after a good one gives no partial list", t1 + ",x", {}, true},
      {"space inside an entry", t1.substr(0, 20) + " " + t1.substr(20), {}, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const auto got = selfupdate::ParsePublicKeys(tc.text);
    if (tc.fails) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, kBadKey);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message;
    std::vector<std::string> keys;
    // Copies each key into a string so that the lists can be compared with ==, order included.
    for (const auto& k : *got) keys.emplace_back(reinterpret_cast<const char*>(k.data()), k.size());
    EXPECT_EQ(keys, tc.want);
  }
}

TEST(VerifyTest, SignaturesMadeWithOpenSSL) {
  const testsupport::SigningKey first, second;
  const std::string manifest = R"({"version":"1.2.3"})";
  const std::string bySecond = second.Sign(manifest);
  std::string flipped = bySecond;
  // Flips a single bit and keeps the length, so the signature passes the length check and has to
  // fail in the verification itself.
  flipped[10] = static_cast<char>(flipped[10] ^ 0x01);

  struct Case {
    const char* name;
    std::vector<selfupdate::PublicKey> keys;
    std::string message;
    std::string signature;
    std::string want;  // empty: verified
  };
  const std::string invalid = "selfupdate: the manifest signature is not valid";
  const std::string noKey = "selfupdate: no public key is compiled into this build";
  const std::string length = "selfupdate: wrong signature length";
  // The expected messages fix the order of the checks: an empty key list is reported even when the
  // signature is malformed, then comes the length, then the signature. One matching key is enough,
  // wherever it stands in the list. Verify does not decode base64, so the text form fails on its
  // length of 88.
  const Case cases[] = {
      {"signed by the only key", {second.Public()}, manifest, bySecond, ""},
      {"two keys, the second signed", {first.Public(), second.Public()}, manifest, bySecond, ""},
      {"signer not among the keys", {first.Public()}, manifest, bySecond, invalid},
      {"trailing line feed added to the manifest",
       {second.Public()},
       manifest + "\n",
       bySecond,
       invalid},
      {"one byte of the manifest changed",
       {second.Public()},
       R"({"version":"1.2.4"})",
       bySecond,
       invalid},
      {"one bit of the signature changed", {second.Public()}, manifest, flipped, invalid},
      {"empty message signed", {first.Public()}, "", first.Sign(""), ""},
      {"no keys, even with a malformed signature", {}, manifest, "short", noKey},
      {"no keys, good signature", {}, manifest, bySecond, noKey},
      {"63 bytes", {second.Public()}, manifest, bySecond.substr(0, 63), length},
      {"65 bytes", {second.Public()}, manifest, bySecond + "x", length},
      {"base64 text instead of the bytes", {second.Public()}, manifest, Base64(bySecond), length},
      {"all-zero key", {selfupdate::PublicKey{}}, manifest, bySecond, invalid},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const auto got = selfupdate::Verify(tc.keys, tc.message, tc.signature);
    if (tc.want.empty()) {
      EXPECT_TRUE(got) << got.error().message;
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, tc.want);
    }
  }
}

// The parsers must drop the white space around the key text and the signature, while the manifest
// keeps its line feed, which was signed with it.
TEST(VerifyTest, KeyTextAndSignatureFileTogether) {
  const testsupport::SigningKey key;
  const std::string manifest = "{}\n";
  const auto keys = selfupdate::ParsePublicKeys(" " + key.PublicText() + "\n");
  ASSERT_TRUE(keys);
  const auto sig = selfupdate::DecodeSignature(Base64(key.Sign(manifest)) + "\n");
  ASSERT_TRUE(sig);
  EXPECT_TRUE(selfupdate::Verify(*keys, manifest, *sig));
}

}  // namespace
