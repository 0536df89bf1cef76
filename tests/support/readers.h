// Test support: running the real programs that read the kit's files
// (desktop-file-validate, systemd-analyze, sh, shellcheck) and capturing
// what they say.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct Output {
  int status = -1;  ///< exit status; -1 when it did not run or a signal ended it
  std::string out;
  std::string err;
};

/// Runs the program (looked up in PATH) with the arguments, standard input
/// on the null device, and waits for it.
Output Capture(const std::vector<std::string>& argv);

/// Whether the program is on the PATH.
bool HaveProgram(const std::string& name);

}  // namespace testsupport
