// The check-code command: checks a setup code and prints it in its
// canonical form, offline.
#include <expected>
#include <string>

#include <fmt/format.h>

#include "code/code.h"
#include "commands/commands.h"
#include "kit/env.h"

namespace commands {

using kit::Env;
using kit::kProgram;

Parsed<CheckCodeOptions> parseCheckCode(const Env& env, const Args& args) {
  // A request for help is answered like the other commands' help: the
  // usage, and the usage exit code.
  const bool help = args.size() == 1 && (args[0] == "-h" || args[0] == "-help" || args[0] == "--help");
  if (args.size() != 1 || help) {
    env.Stderr(fmt::format("usage: {} check-code CODE\n", kProgram));
    return std::unexpected(Exit::Usage);
  }
  auto c = code::Normalize(args[0]);
  if (!c) {
    env.Stderr(c.error().message + "\n");
    return std::unexpected(Exit::NotACode);
  }
  return CheckCodeOptions{*c};
}

Exit runCheckCode(const Env& env, const CheckCodeOptions& o) {
  env.Stdout(code::Format(o.code) + "\n");
  return Exit::Ok;
}

}  // namespace commands
