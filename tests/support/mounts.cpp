#include "support/mounts.h"

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/child.h"
#include "support/testenv.h"

namespace testsupport {

MountGuard::~MountGuard() {
  for (auto it = targets_.rbegin(); it != targets_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
}

void MountGuard::ReadOnly(const std::string& dir) {
  ASSERT_EQ(::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr), 0) << dir << ": " << strerror(errno);
  targets_.push_back(dir);
  ASSERT_EQ(::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
      << dir << ": " << strerror(errno);
}

void MountGuard::Tmpfs(const std::string& dir, const std::string& size) {
  ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()), 0) << dir << ": " << strerror(errno);
  targets_.push_back(dir);
}

void MountGuard::Undo(const std::string& dir) {
  ::umount2(dir.c_str(), MNT_DETACH);
  std::erase(targets_, dir);
}

void RunInMountNamespace(const std::string& test) {
  std::string why;
  if (!MountNamespacesWork(&why)) GTEST_SKIP() << "no private mount namespace: " << why;
  ScratchDir dir;
  const std::string output = dir.path() + "/child.txt";
  Child child({test, {}, output, true});
  EXPECT_EQ(child.Wait(), 0) << "the child run failed:\n" << ReadFile(output);
}

}  // namespace testsupport
