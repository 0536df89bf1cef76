#include "linuxkit/env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "logx/logger.h"
#include "support/testenv.h"

namespace {

using testsupport::Mode;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::TestEnv;
using testsupport::WriteFile;

TEST(EnvTest, PathsResolveUnderRoot) {
  TestEnv t;
  EXPECT_EQ(t.env.path("state.json"), t.root.path() + "/var/lib/orvanthe-browser/state.json");
  EXPECT_EQ(t.env.p("/etc//opt/./chrome/../edge/"), t.root.path() + "/etc/opt/edge");
  linuxkit::Env plain;
  plain.Root = "/";
  EXPECT_EQ(plain.p("/etc//x/../y"), "/etc/y");
  EXPECT_EQ(linuxkit::CleanPath("/../a"), "/a");
  EXPECT_EQ(linuxkit::CleanPath("a/../../b"), "../b");
}

TEST(EnvTest, EnsureStateDirCreatesChainAndFixesMode) {
  TestEnv t;
  ASSERT_TRUE(t.env.ensureStateDir());
  EXPECT_EQ(Mode(t.env.stateDir()), 0755);
  ::chmod(t.env.stateDir().c_str(), 0700);
  ASSERT_TRUE(t.env.ensureStateDir());
  EXPECT_EQ(Mode(t.env.stateDir()), 0755);
}

TEST(EnvTest, EnsureDirReportsCreatedDirectoriesOutermostFirst) {
  TestEnv t;
  ::mkdir(t.at("/etc").c_str(), 0755);
  auto created = t.env.ensureDir("/etc/opt/chrome/policies/managed");
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(*created, (std::vector<std::string>{"/etc/opt", "/etc/opt/chrome", "/etc/opt/chrome/policies",
                                                "/etc/opt/chrome/policies/managed"}));
  EXPECT_EQ(Mode(t.at("/etc/opt/chrome")), 0755);
  auto again = t.env.ensureDir("/etc/opt/chrome/policies/managed");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
}

TEST(EnvTest, EnsureDirFailsUnderAFile) {
  TestEnv t;
  WriteFile(t.at("/etc/opt"), "not a directory");
  auto r = t.env.ensureDir("/etc/opt/chrome");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("Not a directory"), std::string::npos) << r.error().message;
}

TEST(EnvTest, WriteFileAtomicReplacesWithExactMode) {
  TestEnv t;
  const std::string f = t.root.path() + "/f";
  WriteFile(f, "old", 0644);
  WriteFile(f + ".tmp", "stale temporary", 0644);
  ::umask(022);
  ASSERT_TRUE(linuxkit::writeFileAtomic(f, "new", 0600));
  EXPECT_EQ(ReadFile(f), "new");
  EXPECT_EQ(Mode(f), 0600);
  EXPECT_FALSE(PathExists(f + ".tmp"));
  // The cron script mode survives the umask.
  ::umask(077);
  ASSERT_TRUE(linuxkit::writeFileAtomic(f, "script", 0755));
  EXPECT_EQ(Mode(f), 0755);
  ::umask(022);
}

TEST(EnvTest, WriteFileAtomicIntoMissingDirectoryCreatesNothing) {
  TestEnv t;
  const std::string f = t.root.path() + "/missing/f";
  auto r = linuxkit::writeFileAtomic(f, "x", 0644);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("No such file or directory"), std::string::npos);
  EXPECT_FALSE(PathExists(t.root.path() + "/missing"));
}

TEST(EnvTest, FailedWriteLeavesTheOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores the directory's write bit";
  TestEnv t;
  const std::string dir = t.root.path() + "/ro";
  WriteFile(dir + "/f", "old");
  ::chmod(dir.c_str(), 0555);
  EXPECT_FALSE(linuxkit::writeFileAtomic(dir + "/f", "new", 0644));
  EXPECT_EQ(ReadFile(dir + "/f"), "old");
}

// Failures that root meets too: the old content stays, and a temporary
// file is left behind only when writing it failed.
TEST(EnvTest, FailedWritesLeaveTheOldContent) {
  struct Case {
    std::string name;
    std::function<void(const std::string& f)> prepare;
    std::string oldFile;  // relative to the target: the file that holds "old"
    bool tmpLeft;         // the temporary name still exists afterwards
  } cases[] = {
      {"temporary name cannot be opened",
       [](const std::string& f) {
         WriteFile(f, "old");
         ::mkdir((f + ".tmp").c_str(), 0755);
       },
       "", true},
      {"rename onto a directory that is not empty",
       [](const std::string& f) { WriteFile(f + "/kept", "old"); },
       "/kept", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestEnv t;
    const std::string f = t.root.path() + "/f";
    tc.prepare(f);
    const std::set<std::string> before = testsupport::Tree(t.root.path());
    EXPECT_FALSE(linuxkit::writeFileAtomic(f, "new", 0644));
    EXPECT_EQ(PathExists(f + ".tmp"), tc.tmpLeft);
    EXPECT_EQ(ReadFile(f + tc.oldFile), "old");
    EXPECT_EQ(testsupport::Tree(t.root.path()), before);
  }
}

TEST(EnvTest, NeedRootAndFail) {
  TestEnv t;
  EXPECT_TRUE(linuxkit::needRoot(t.env, "setup"));
  t.isRoot = false;
  EXPECT_FALSE(linuxkit::needRoot(t.env, "setup"));
  EXPECT_EQ(t.err, "setup needs root: run it with sudo.\n");

  t.clearOutput();
  t.env.fail("Orvanthe Browser", "boom");
  EXPECT_EQ(t.err, "Orvanthe Browser: boom\n");
  ASSERT_EQ(t.notifications.size(), 1u);
  EXPECT_EQ(t.notifications[0], std::make_pair(std::string("Orvanthe Browser"), std::string("boom")));

  t.clearOutput();
  t.env.Notify = nullptr;
  t.env.fail("Orvanthe Browser", "quiet");
  EXPECT_EQ(t.err, "Orvanthe Browser: quiet\n");
}

TEST(EnvTest, EmptyRecordIsUsableAfterDefaults) {
  linuxkit::Env env;
  linuxkit::FillDefaults(env);
  EXPECT_EQ(env.Root, "/");
  EXPECT_EQ(env.Arch, "unknown");
  EXPECT_FALSE(env.Exists("/bin/sh"));
  EXPECT_FALSE(env.IsRoot());
  EXPECT_FALSE(env.Lstat("/")) << "without a way to look, nothing passes for root's";
  env.Stdout("discarded");
  EXPECT_EQ(env.p("/etc"), "/etc");
}

TEST(EnvTest, DefaultURLsAndUserAgent) {
  TestEnv t;
  EXPECT_EQ(t.env.URLs.ConfigPrefix, "https://mail.orvanthe.example/mail/ovb/config/");
  EXPECT_EQ(t.env.URLs.ManifestURL, "https://download.orvanthe.example/download/manifest.json");
  EXPECT_EQ(t.env.URLs.ManifestSigURL, "https://download.orvanthe.example/download/manifest.json.sig");
  EXPECT_EQ(t.env.userAgent(), "OrvantheBrowser/1.0.0 (Linux)");
}

}  // namespace
