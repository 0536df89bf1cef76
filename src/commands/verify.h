// The verify command: whether every browser build on the machine will apply
// the client's settings and the kit's own files are in place, and if not,
// why.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "kit/env.h"

namespace commands {

struct VerifyOptions {
  bool json = false;  ///< one JSON document instead of the text report
  /// --nagios: the report of a monitoring plugin (commands/monitoring.h),
  /// which cmdVerify runs in place of runVerify.
  bool nagios = false;
};

/// Reads verify's words; nothing (after the parser's message on Stderr)
/// for wrong ones, which end the command with exit code 2.
std::optional<VerifyOptions> parseVerify(const kit::Env& env, const std::vector<std::string>& args);

/// Checks every build found and the kit's own files and reports on Stdout;
/// gives the exit code: Ok, NotApplied or NotSetUp.
Exit runVerify(const kit::Env& env, const VerifyOptions& options);

int cmdVerify(kit::Env& env, const std::vector<std::string>& args);

}  // namespace commands
