// Helpers shared by the fuzz targets: an Env on a scratch root that starts
// no program, reaches no network and keeps its output in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "linuxkit/env.h"

namespace fuzzsupport {

/// A scratch directory made once per process and emptied before each input,
/// so that one input never sees what another left behind.
class ScratchRoot {
 public:
  ScratchRoot();
  ~ScratchRoot();
  const std::string& path() const { return path_; }
  /// Removes everything below the root and makes the empty directory again.
  void Reset() const;

 private:
  std::string path_;
};

/// The Env the targets run against: the root as given, a fixed clock, root
/// rights, no HTTP client, no programs present, and process and systemd hooks
/// that refuse to do anything.
struct FuzzEnv {
  explicit FuzzEnv(const std::string& root);
  std::string out;
  std::string err;
  linuxkit::Env env;
};

/// The input split at NUL bytes into arguments (an empty input gives none).
std::vector<std::string> SplitArgs(const std::uint8_t* data, std::size_t size);

/// Stops the process with a message on standard error: a broken invariant.
[[noreturn]] void Broken(std::string_view what, std::string_view detail);

}  // namespace fuzzsupport
