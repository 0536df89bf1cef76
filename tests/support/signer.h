// Test support: Ed25519 signing keys made at test time with OpenSSL, for
// manifests signed the way a release is signed.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "linuxkit/env.h"

namespace testsupport {

/// A fresh Ed25519 key pair.
class Signer {
 public:
  Signer();
  ~Signer();
  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;

  /// The raw 32-byte public key, as the build carries it.
  const linuxkit::PublicKey& publicKey() const { return pub_; }
  /// The 64-byte signature (pure Ed25519) over the message.
  std::string Sign(std::string_view message) const;
  /// The signature file as a release publishes it: padded base64 and a line feed.
  std::string SignatureFile(std::string_view message) const;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
  linuxkit::PublicKey pub_{};
};

}  // namespace testsupport
