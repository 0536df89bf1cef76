// The option parser over whole argument vectors (arguments separated by NUL
// bytes), declared like the commands declare theirs. On success the remaining
// arguments are a tail of the input; on error or help something was printed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/flags.h"
#include "support/fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto args = fuzzsupport::SplitArgs(data, size);
  std::string out;
  commands::FlagSet fs("setup", [&out](std::string_view s) { out.append(s); });
  std::string* browser = fs.stringFlag("browser", "", "browser key");
  std::string* config = fs.stringFlag("config", "", "configuration file");
  bool* whatIf = fs.boolFlag("what-if", "print the changes instead of making them");
  bool* quiet = fs.boolFlag("quiet", "fewer words");
  (void)browser, (void)config, (void)whatIf, (void)quiet;
  switch (fs.parse(args)) {
    case commands::FlagSet::Outcome::Ok: {
      const auto& rest = fs.args();
      if (rest.size() > args.size()) fuzzsupport::Broken("more arguments left than given", out);
      for (std::size_t i = 0; i < rest.size(); ++i)
        if (rest[rest.size() - 1 - i] != args[args.size() - 1 - i])
          fuzzsupport::Broken("remaining arguments are not a tail of the input", rest[rest.size() - 1 - i]);
      break;
    }
    case commands::FlagSet::Outcome::Error:
    case commands::FlagSet::Outcome::Help:
      if (out.empty()) fuzzsupport::Broken("error or help without a message", "");
      break;
  }
  return 0;
}
