// readPolicyJSON over arbitrary policy file bytes: the lenient reading that
// verify gives foreign policy files. Whatever strict JSON accepts it must
// read to the same value (comments and trailing commas only ever add) unless
// it nests deeper than the kit reads, which it must then refuse; and
// blanking a trailing comma must never make a file readable that has a
// comma standing alone.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/jsonread.h"
#include "reach/reach.h"
#include "support/fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto lenient = reach::readPolicyJSON(text);
  const bool tooDeep = base::jsonread::NestedDeeperThan(text, reach::kMaxPolicyNesting);
  if (tooDeep && lenient) fuzzsupport::Broken("a document nested too deeply was read", std::string(text));
  const auto strict = nlohmann::json::parse(text, nullptr, false);
  if (!strict.is_discarded() && !tooDeep && (!lenient || *lenient != strict))
    fuzzsupport::Broken("strict JSON read otherwise", std::string(text));
  if (lenient) (void)reach::policiesOf(*lenient);
  for (std::string_view lone : {"[,", "{,", ",,", ":,"}) {
    if (strict.is_discarded() && lenient && text.find(lone) != std::string_view::npos &&
        text.find('"') == std::string_view::npos && text.find('/') == std::string_view::npos)
      fuzzsupport::Broken("a lone comma was read", std::string(text));
  }
  return 0;
}
