// Test support for scenarios inside a private mount namespace: the test
// program runs again as a child under `unshare --mount`, where a DISABLED_
// test mounts what it needs (a read-only view, a small tmpfs); the mounts
// vanish with the child.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

/// Mounts made in the child, undone (lazily) in reverse order at the end.
class MountGuard {
 public:
  MountGuard() = default;
  ~MountGuard();
  MountGuard(const MountGuard&) = delete;
  MountGuard& operator=(const MountGuard&) = delete;
  /// Makes the directory a read-only view of itself.
  void ReadOnly(const std::string& dir);
  /// Mounts a tmpfs of that size on the directory.
  void Tmpfs(const std::string& dir, const std::string& size);
  void Undo(const std::string& dir);

 private:
  std::vector<std::string> targets_;
};

/// Runs the DISABLED_ test of that full name ("Suite.Name") in a child in a
/// private mount namespace and fails when the child does not pass; skips
/// the calling test where no such namespace can be had.
void RunInMountNamespace(const std::string& test);

}  // namespace testsupport
