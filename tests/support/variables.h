// Test support: environment variables as a table the test owns, for the code
// that reads variables through a look-up instead of the process environment.
#pragma once

#include <map>
#include <string>

#include "fetch/proxy.h"

namespace testsupport {

/// A look-up that knows only the variables given: what the code under test
/// sees never depends on the shell that ran the tests.
fetch::Getenv Variables(std::map<std::string, std::string> vars);

}  // namespace testsupport
