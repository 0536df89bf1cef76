#include "base/sha256.h"

#include <openssl/evp.h>

#include <string>

#include "base/dynlib.h"

namespace base {
namespace {

// The libcrypto functions of a one-shot digest, as openssl/evp.h declares them.
struct Digest {
  decltype(&::EVP_Digest) digest = nullptr;
  decltype(&::EVP_sha256) sha256 = nullptr;
};

Result<Digest> loadDigest() {
  auto lib = Library::open("libcrypto.so.3");
  if (!lib) return Fail(lib.error());
  Digest d;
  if (auto s = lib->Bind("EVP_Digest", d.digest); !s) return Fail(s.error());
  if (auto s = lib->Bind("EVP_sha256", d.sha256); !s) return Fail(s.error());
  return d;
}

// libcrypto, opened once per process.
const Result<Digest>& digest() {
  static const Result<Digest> loaded = loadDigest();
  return loaded;
}

}  // namespace

Result<std::string> Sha256Hex(std::string_view bytes) {
  const Result<Digest>& d = digest();
  if (!d) return Fail(d.error());
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (d->digest(bytes.data(), bytes.size(), md, &size, d->sha256(), nullptr) != 1 || size != 32)
    return Fail("libcrypto: SHA-256 failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * size);
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 0xf]);
  }
  return out;
}

}  // namespace base
