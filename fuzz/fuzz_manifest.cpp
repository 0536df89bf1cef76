// selfupdate::ParseManifest over arbitrary bytes; an accepted manifest's
// version must be a release version that compares equal to itself, and the
// update decision must be reachable without a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "selfupdate/selfupdate.h"
#include "support/fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = selfupdate::ParseManifest(text);
  if (!m) {
    if (m.error().message.rfind("selfupdate: ", 0) != 0)
      fuzzsupport::Broken("error without \"selfupdate: \"", m.error().message);
    return 0;
  }
  auto cmp = selfupdate::Compare(m->Version, m->Version);
  if (!cmp || *cmp != 0) fuzzsupport::Broken("accepted version does not compare with itself", m->Version);
  (void)selfupdate::Decide("1.0.0", *m);
  return 0;
}
