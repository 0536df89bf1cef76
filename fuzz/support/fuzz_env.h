// Helpers shared by the fuzz targets: an Env on a scratch root that starts
// no program, reaches no network and keeps its output in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/env.h"
#include "support/fakes.h"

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
/// rights, no HTTP client, no programs present, the tests' fake of systemd
/// taking every call, and their strict fake process runner with nothing
/// planned: a program run or started is refused and kept in its problems.
struct FuzzEnv {
  explicit FuzzEnv(const std::string& root);
  std::string out;
  std::string err;
  std::shared_ptr<testsupport::FakeSystem> sys = std::make_shared<testsupport::FakeSystem>();
  std::shared_ptr<testsupport::FakeRunner> proc = std::make_shared<testsupport::FakeRunner>();
  kit::Env env;
};

/// The input split at NUL bytes into arguments (an empty input gives none).
std::vector<std::string> SplitArgs(const std::uint8_t* data, std::size_t size);

/// Stops the process with a message on standard error: a broken invariant.
[[noreturn]] void Broken(std::string_view what, std::string_view detail);

}  // namespace fuzzsupport
