// Test support: Ed25519 signing keys made at test time with OpenSSL, for
// signing update manifests the way a release does.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "selfupdate/selfupdate.h"

namespace testsupport {

/// A fresh Ed25519 key pair.
class SigningKey {
 public:
  SigningKey();
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  /// The raw 32-byte public key.
  selfupdate::PublicKey Public() const;
  /// The public key as the build's key text carries it (44 characters).
  std::string PublicText() const;
  /// The 64-byte signature over the message.
  std::string Sign(std::string_view message) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Padded standard base64, on one line.
std::string Base64(std::string_view bytes);

/// The detached signature file as a release publishes it: the signature in
/// base64 and a line feed.
inline std::string SignatureFile(const SigningKey& key, std::string_view message) {
  return Base64(key.Sign(message)) + "\n";
}

}  // namespace testsupport
