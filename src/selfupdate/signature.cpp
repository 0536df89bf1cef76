// The build's public keys, the detached signature file and Ed25519
// verification through OpenSSL's libcrypto, opened when the first signature
// is checked.
#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "base/dynlib.h"
#include "base/text.h"
#include "selfupdate/selfupdate.h"

namespace selfupdate {
namespace {

constexpr std::size_t kSignatureSize = 64;

// The libcrypto functions of the verification, as openssl/evp.h declares them.
struct Crypto {
  decltype(&::EVP_PKEY_new_raw_public_key) pkey_new_raw_public_key = nullptr;
  decltype(&::EVP_PKEY_free) pkey_free = nullptr;
  decltype(&::EVP_MD_CTX_new) md_ctx_new = nullptr;
  decltype(&::EVP_MD_CTX_free) md_ctx_free = nullptr;
  decltype(&::EVP_DigestVerifyInit) digest_verify_init = nullptr;
  decltype(&::EVP_DigestVerify) digest_verify = nullptr;
};

base::Result<Crypto> loadCrypto() {
  auto lib = base::Library::open("libcrypto.so.3");
  if (!lib) return base::Fail("selfupdate: " + lib.error().message);
  Crypto c;
  for (base::Status s :
       {lib->Bind("EVP_PKEY_new_raw_public_key", c.pkey_new_raw_public_key), lib->Bind("EVP_PKEY_free", c.pkey_free),
        lib->Bind("EVP_MD_CTX_new", c.md_ctx_new), lib->Bind("EVP_MD_CTX_free", c.md_ctx_free),
        lib->Bind("EVP_DigestVerifyInit", c.digest_verify_init), lib->Bind("EVP_DigestVerify", c.digest_verify)}) {
    if (!s) return base::Fail("selfupdate: " + s.error().message);
  }
  return c;
}

// libcrypto, opened once per process.
const base::Result<Crypto>& crypto() {
  static const base::Result<Crypto> loaded = loadCrypto();
  return loaded;
}

// Plain Ed25519 (RFC 8032, no pre-hashing, no context) of one key.
bool VerifyWith(const Crypto& c, const PublicKey& key, std::string_view message, std::string_view signature) {
  const auto pkeyFree = [&c](EVP_PKEY* k) { c.pkey_free(k); };
  std::unique_ptr<EVP_PKEY, decltype(pkeyFree)> pkey(
      c.pkey_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), pkeyFree);
  if (!pkey) return false;
  const auto ctxFree = [&c](EVP_MD_CTX* x) { c.md_ctx_free(x); };
  std::unique_ptr<EVP_MD_CTX, decltype(ctxFree)> ctx(c.md_ctx_new(), ctxFree);
  if (!ctx) return false;
  if (c.digest_verify_init(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  static const unsigned char kEmpty = 0;
  const auto* msg =
      message.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(message.data());
  return c.digest_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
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
  const base::Result<Crypto>& c = crypto();
  if (!c) return base::Fail(c.error());
  for (const PublicKey& key : keys)
    if (VerifyWith(*c, key, message, signature)) return base::Ok();
  return base::Fail("selfupdate: the manifest signature is not valid");
}

}  // namespace selfupdate
