// The whole command-line interface, as the process entry calls it.
#pragma once

#include <string>
#include <vector>

#include "kit/env.h"

namespace commands {

/// Runs one command and gives its exit code.
int Run(kit::Env& env, const std::vector<std::string>& args);

}  // namespace commands
