// selfupdate::DecodeSignature over arbitrary signature files, and the two
// base64 decoders beneath it: a decoded signature is 64 bytes and never
// verifies under a key that did not make it.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "selfupdate/selfupdate.h"
#include "support/fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  (void)base::DecodeBase64(file);
  (void)base::DecodeBase64Raw(file);
  auto sig = selfupdate::DecodeSignature(file);
  if (!sig) return 0;
  if (sig->size() != 64) fuzzsupport::Broken("signature of wrong length", *sig);
  // The Ed25519 base point's encoding: a valid key whose secret nobody here has.
  static const std::vector<selfupdate::PublicKey> keys = {{0x58, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                                                           0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                                                           0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                                                           0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66}};
  if (selfupdate::Verify(keys, "{}", *sig)) fuzzsupport::Broken("forged signature verified", file);
  return 0;
}
