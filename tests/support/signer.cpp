#include "support/signer.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace testsupport {

struct Signer::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

Signer::Signer() : key_(std::make_unique<Key>()) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  const bool ok = ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &key_->pkey) == 1;
  EVP_PKEY_CTX_free(ctx);
  std::size_t len = pub_.size();
  if (!ok || EVP_PKEY_get_raw_public_key(key_->pkey, pub_.data(), &len) != 1 || len != pub_.size())
    throw std::runtime_error("cannot make an Ed25519 key");
}

Signer::~Signer() = default;

std::string Signer::Sign(std::string_view message) const {
  std::string sig(64, '\0');
  std::size_t len = sig.size();
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  const bool ok = md && EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key_->pkey) == 1 &&
                  EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &len,
                                 reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(md);
  if (!ok || len != 64) throw std::runtime_error("cannot sign");
  return sig;
}

std::string Signer::SignatureFile(std::string_view message) const {
  const std::string sig = Sign(message);
  std::string b64(4 * ((sig.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                reinterpret_cast<const unsigned char*>(sig.data()), static_cast<int>(sig.size()));
  b64.resize(static_cast<std::size_t>(n));
  return b64 + "\n";
}

}  // namespace testsupport
