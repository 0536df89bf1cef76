// loadState over arbitrary state.json bytes on a scratch root. A record that
// loads must save and load back unchanged; a refused one gives the damaged
// state error and a fresh record.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "kit/state.h"
#include "support/fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzzsupport::ScratchRoot root;
  root.Reset();
  fuzzsupport::FuzzEnv fe(root.path());
  if (!fe.env.ensureStateDir()) fuzzsupport::Broken("cannot make the kit directory", root.path());
  {
    std::ofstream f(fe.env.path("state.json"), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto loaded = kit::loadState(fe.env);
  if (loaded.error) {
    if (loaded.error->message != kit::kDamagedState)
      fuzzsupport::Broken("unexpected error", loaded.error->message);
    if (!(loaded.state == kit::State{})) fuzzsupport::Broken("refused record is not fresh", "");
    return 0;
  }
  if (auto s = kit::saveState(fe.env, loaded.state); !s) fuzzsupport::Broken("save failed", s.error().message);
  auto again = kit::loadState(fe.env);
  if (again.error) fuzzsupport::Broken("saved record refused", kit::encode(loaded.state));
  if (!(again.state == loaded.state)) fuzzsupport::Broken("record changed by a save", kit::encode(loaded.state));
  return 0;
}
