// code::Normalize over arbitrary text: an accepted code is twelve capitals
// and digits, its display form normalises back to it, and its masked form
// never shows more than the first four characters.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "code/code.h"
#include "support/fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string masked = code::Mask(text);
  auto c = code::Normalize(text);
  if (!c) {
    if (c.error().message != code::kInvalid) fuzzsupport::Broken("unexpected error", c.error().message);
    return 0;
  }
  if (c->size() != 12) fuzzsupport::Broken("code of wrong length", *c);
  for (char ch : *c)
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))) fuzzsupport::Broken("character outside A-Z0-9", *c);
  auto again = code::Normalize(code::Format(*c));
  if (!again || *again != *c) fuzzsupport::Broken("display form does not normalise back", *c);
  const std::string m = code::Mask(*c);
  if (m != c->substr(0, 4) + "-****-****") fuzzsupport::Broken("mask shows too much", m);
  return 0;
}
