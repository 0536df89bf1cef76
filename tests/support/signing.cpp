#include "support/signing.h"

#include <openssl/evp.h>

#include <cstddef>
#include <stdexcept>

namespace testsupport {

struct SigningKey::Impl {
  EVP_PKEY* key = nullptr;
};

SigningKey::SigningKey() : impl_(std::make_unique<Impl>()) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &impl_->key) != 1) {
    EVP_PKEY_CTX_free(ctx);
    throw std::runtime_error("Ed25519 key generation failed");
  }
  EVP_PKEY_CTX_free(ctx);
}

SigningKey::~SigningKey() { EVP_PKEY_free(impl_->key); }

selfupdate::PublicKey SigningKey::Public() const {
  selfupdate::PublicKey out{};
  std::size_t len = out.size();
  if (EVP_PKEY_get_raw_public_key(impl_->key, out.data(), &len) != 1 || len != out.size())
    throw std::runtime_error("Ed25519 public key not readable");
  return out;
}

std::string SigningKey::PublicText() const {
  const selfupdate::PublicKey k = Public();
  return Base64({reinterpret_cast<const char*>(k.data()), k.size()});
}

std::string SigningKey::Sign(std::string_view message) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string sig(64, '\0');
  std::size_t len = sig.size();
  static const unsigned char kEmpty = 0;
  const auto* msg =
      message.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(message.data());
  const bool ok = ctx != nullptr &&
                  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, impl_->key) == 1 &&
                  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len, msg,
                                 message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok || len != 64) throw std::runtime_error("Ed25519 signing failed");
  return sig;
}

std::string Base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace testsupport
