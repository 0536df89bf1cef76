// The whole command-line interface over argument vectors (arguments
// separated by NUL bytes), on a scratch root emptied before each input, with
// no HTTP client and no programs. Every run ends with one of the kit's exit
// codes and runs no program.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "commands/run.h"
#include "support/fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzzsupport::ScratchRoot root;
  static const std::set<int> kExitCodes = {0, 1, 2, 3, 4, 10, 11, 12, 13, 14, 15, 16};
  root.Reset();
  const auto args = fuzzsupport::SplitArgs(data, size);
  fuzzsupport::FuzzEnv fe(root.path());
  const int code = commands::Run(fe.env, args);
  if (!kExitCodes.count(code)) fuzzsupport::Broken("exit code outside the kit's table", std::to_string(code));
  // With no browser present, no input may get as far as running one.
  if (const auto p = fe.proc->problems(); !p.empty()) fuzzsupport::Broken("a program was run", p.front());
  return 0;
}
