// The build's public keys, the detached signature file and Ed25519
// verification through OpenSSL.
#include <openssl/evp.h>

#include <memory>

#include "base/base64.h"
#include "base/text.h"
#include "selfupdate/selfupdate.h"

namespace selfupdate {
namespace {

constexpr std::size_t kSignatureSize = 64;

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Plain Ed25519 (RFC 8032, no pre-hashing, no context) of one key.
bool VerifyWith(const PublicKey& key, std::string_view message, std::string_view signature) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  static const unsigned char kEmpty = 0;
  const auto* msg =
      message.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(message.data());
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), msg, message.size()) == 1;
}

}  // namespace

base::Result<std::vector<PublicKey>> ParsePublicKeys(std::string_view text) {
  std::vector<PublicKey> keys;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string entry = base::TrimSpace(text.substr(start, comma - start));
    start = comma + 1;
    if (entry.empty()) continue;
    const auto raw = base::DecodeBase64(entry);
    if (!raw || raw->size() != PublicKey{}.size())
      return base::Fail("selfupdate: a compiled-in public key is not a valid base64 Ed25519 key");
    PublicKey key;
    std::copy(raw->begin(), raw->end(), key.begin());
    keys.push_back(key);
  }
  return keys;
}

base::Result<std::string> DecodeSignature(std::string_view file) {
  if (file.size() == kSignatureSize) return std::string(file);
  const std::string text = base::TrimSpace(file);
  auto raw = base::DecodeBase64(text);
  if (!raw) raw = base::DecodeBase64Raw(text);
  if (!raw || raw->size() != kSignatureSize)
    return base::Fail("selfupdate: the signature file is not an Ed25519 signature");
  return *raw;
}

base::Status Verify(const std::vector<PublicKey>& keys, std::string_view message,
                    std::string_view signature) {
  if (keys.empty()) return base::Fail("selfupdate: no public key is compiled into this build");
  if (signature.size() != kSignatureSize) return base::Fail("selfupdate: wrong signature length");
  for (const PublicKey& key : keys)
    if (VerifyWith(key, message, signature)) return base::Ok();
  return base::Fail("selfupdate: the manifest signature is not valid");
}

}  // namespace selfupdate
