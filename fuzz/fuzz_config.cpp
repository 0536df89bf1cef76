// config::Parse over arbitrary documents. A document that passes must give a
// canonical text that parses back to the same configuration, since refresh
// reads config.json back through Parse; the launcher name is derived from
// every accepted client name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/config.h"
#include "support/fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  auto c = config::Parse(doc);
  if (!c) {
    if (c.error().message.rfind("config: ", 0) != 0) fuzzsupport::Broken("error without \"config: \"", c.error().message);
    return 0;
  }
  const std::string canonical = c->Canonical();
  auto again = config::Parse(canonical);
  if (!again) fuzzsupport::Broken("canonical text refused", again.error().message + "\n" + canonical);
  if (!(*again == *c)) fuzzsupport::Broken("canonical text parses to another configuration", canonical);
  if (again->Canonical() != canonical) fuzzsupport::Broken("canonical text not stable", canonical);
  if (config::ShortcutName(c->ClientName).empty()) fuzzsupport::Broken("empty launcher name", c->ClientName);
  return 0;
}
