#include "logx/logger.h"

#include <chrono>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/testenv.h"

namespace {

using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::WriteFile;

TEST(LoggerTest, TimestampIsUTC) {
  // 7 March 2025, 05:05:09 at UTC+1 is 04:05:09 UTC.
  EXPECT_EQ(logx::Timestamp(testsupport::FixedTime()), "2025-03-07T04:05:09Z");
  EXPECT_EQ(logx::Timestamp(testsupport::FixedTime() + std::chrono::milliseconds(999)),
            "2025-03-07T04:05:09Z");
}

TEST(LoggerTest, WritesLevelLineAndMirrorsBareMessage) {
  ScratchDir d;
  std::string mirror;
  auto log = logx::New(d.path() + "/log.txt", testsupport::FixedTime,
                       [&](std::string_view s) { mirror.append(s); });
  log.Warnf("refresh: {}; will try again at the next run", "down");
  log.Infof("refresh: finished");
  log.Errorf("x {}", 1);
  EXPECT_EQ(ReadFile(d.path() + "/log.txt"),
            "2025-03-07T04:05:09Z [WARN] refresh: down; will try again at the next run\n"
            "2025-03-07T04:05:09Z [INFO] refresh: finished\n"
            "2025-03-07T04:05:09Z [ERROR] x 1\n");
  EXPECT_EQ(mirror, "refresh: down; will try again at the next run\nrefresh: finished\nx 1\n");
  EXPECT_EQ(testsupport::Mode(d.path() + "/log.txt"), 0644);
}

TEST(LoggerTest, EmptyPathWritesOnlyTheMirror) {
  ScratchDir d;
  std::string mirror;
  auto log = logx::New("", testsupport::FixedTime, [&](std::string_view s) { mirror.append(s); });
  log.Infof("hello");
  EXPECT_EQ(mirror, "hello\n");
  EXPECT_TRUE(testsupport::Tree(d.path()).empty());
}

TEST(LoggerTest, RotatesOnlyAboveTheLimit) {
  ScratchDir d;
  const std::string path = d.path() + "/log.txt";
  auto log = logx::New(path, testsupport::FixedTime, nullptr);
  WriteFile(path, std::string(262144, 'a'));
  log.Infof("first");
  EXPECT_FALSE(PathExists(path + ".1"));
  EXPECT_EQ(ReadFile(path).size(), 262144u + 34u);

  WriteFile(path, std::string(262145, 'b'));
  WriteFile(path + ".1", "older generation");
  log.Infof("second");
  EXPECT_EQ(ReadFile(path + ".1"), std::string(262145, 'b'));
  EXPECT_EQ(ReadFile(path), "2025-03-07T04:05:09Z [INFO] second\n");
}

TEST(LoggerTest, MissingDirectoryDropsTheLineSilently) {
  ScratchDir d;
  std::string mirror;
  auto log = logx::New(d.path() + "/missing/log.txt", testsupport::FixedTime,
                       [&](std::string_view s) { mirror.append(s); });
  log.Infof("still mirrored");
  EXPECT_EQ(mirror, "still mirrored\n");
  EXPECT_FALSE(PathExists(d.path() + "/missing"));
}

}  // namespace
