/*
 * Exercises the kit's environment record and the atomic file replacement underneath it. Most tests
 * build a TestEnv, whose scratch directory stands in for the root of the file system and whose
 * hooks record output and notifications, so absolute product paths can be created and broken
 * freely. The write tests follow a replacement from temporary file to rename and check what
 * remains after success, after failure and after earlier interrupted writes. The umask, the file
 * size limit and signal handling belong to the whole process, so tests that change them have to
 * set them back for those that follow.
 */
#include "kit/env.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/fs.h"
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
  // Cleaning works on the text alone: "chrome/.." cancels out although no such directory exists,
  // and doubled slashes, "." and the trailing slash go too.
  EXPECT_EQ(t.env.underRoot("/etc//opt/./chrome/../edge/"), t.root.path() + "/etc/opt/edge");
  kit::Env plain;
  // With "/" as root the result must not begin with two slashes.
  plain.Root = "/";
  EXPECT_EQ(plain.underRoot("/etc//x/../y"), "/etc/y");
  // An absolute path cannot climb above the root, so a leading ".." is dropped. In a relative path
  // it has to stay: in "a/../../b" the first ".." cancels "a" and the second remains, giving
  // "../b".
  EXPECT_EQ(base::fs::CleanPath("/../a"), "/a");
  EXPECT_EQ(base::fs::CleanPath("a/../../b"), "../b");
}

TEST(EnvTest, EnsureStateDirCreatesChainAndFixesMode) {
  TestEnv t;
  ASSERT_TRUE(t.env.ensureStateDir());
  EXPECT_EQ(Mode(t.env.stateDir()), 0755);
  ::chmod(t.env.stateDir().c_str(), 0700);
  // The directory exists by now with mode 0700, so this call has nothing to create and must still
  // restore 0755.
  ASSERT_TRUE(t.env.ensureStateDir());
  EXPECT_EQ(Mode(t.env.stateDir()), 0755);
}

TEST(EnvTest, EnsureDirReportsCreatedDirectoriesOutermostFirst) {
  TestEnv t;
  ::mkdir(t.at("/etc").c_str(), 0755);
  auto created = t.env.ensureDir("/etc/opt/chrome/policies/managed");
  ASSERT_TRUE(created) << created.error().message;
  // /etc was made beforehand and is therefore not listed. The paths come without the scratch root,
  // and parents stand before children, so a caller that wants to undo the work has to remove them
  // in reverse.
  EXPECT_EQ(*created, (std::vector<std::string>{"/etc/opt", "/etc/opt/chrome", "/etc/opt/chrome/policies",
                                                "/etc/opt/chrome/policies/managed"}));
  EXPECT_EQ(Mode(t.at("/etc/opt/chrome")), 0755);
  auto again = t.env.ensureDir("/etc/opt/chrome/policies/managed");
  ASSERT_TRUE(again);
  // Success with an empty list means that everything was already there.
  EXPECT_TRUE(again->empty());
}

TEST(EnvTest, EnsureDirFailsUnderAFile) {
  TestEnv t;
  // A regular file sits where a parent directory is needed; it must give an error and not be
  // replaced.
  WriteFile(t.at("/etc/opt"), "not a directory");
  auto r = t.env.ensureDir("/etc/opt/chrome");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("Not a directory"), std::string::npos) << r.error().message;
}

TEST(EnvTest, WriteFileAtomicReplacesWithExactMode) {
  TestEnv t;
  const std::string f = t.root.path() + "/f";
  WriteFile(f, "old", 0644);
  // Stands for what an interrupted write left behind. It must neither block the new write nor
  // survive it.
  WriteFile(f + ".tmp", "stale temporary", 0644);
  ::umask(022);
  ASSERT_TRUE(base::fs::writeFileAtomic(f, "new", 0600));
  EXPECT_EQ(ReadFile(f), "new");
  EXPECT_EQ(Mode(f), 0600);
  EXPECT_FALSE(PathExists(f + ".tmp"));
  // The cron script mode survives the umask.
  ::umask(077);
  // Under umask 077 a file created with 0755 would end up as 0700, so the mode has to be set apart
  // from creation.
  ASSERT_TRUE(base::fs::writeFileAtomic(f, "script", 0755));
  EXPECT_EQ(Mode(f), 0755);
  ::umask(022);
}

// Creating parents is the task of ensureDir; the write itself reports the missing directory and
// leaves it missing.
TEST(EnvTest, WriteFileAtomicIntoMissingDirectoryCreatesNothing) {
  TestEnv t;
  const std::string f = t.root.path() + "/missing/f";
  auto r = base::fs::writeFileAtomic(f, "x", 0644);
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
  // Mode 0555 on the directory prevents the creation of a temporary file beside the target, so the
  // write fails before the old file is touched.
  EXPECT_FALSE(base::fs::writeFileAtomic(dir + "/f", "new", 0644));
  EXPECT_EQ(ReadFile(dir + "/f"), "old");
}

// Failures that root meets too: the old content stays, and the write takes
// its temporary file away again, wherever it failed.
TEST(EnvTest, FailedWritesLeaveTheOldContentAndNoTemporaryFile) {
  struct Case {
    std::string name;
    std::function<void(const std::string& f)> prepare;
    std::string tempDir;  // relative to the scratch root; empty: beside the file
    std::string oldFile;  // relative to the target: the file that holds "old"
    std::string error;    // the start of the error
  } cases[] = {
      {"the temporary file cannot be created", [](const std::string& f) { WriteFile(f, "old"); }, "/missing", "",
       "open "},
      {"writing the temporary file fails",
       [](const std::string& f) {
         // Must come before the limit is lowered, since these three bytes would already exceed it.
         WriteFile(f, "old");
         // One byte per file at most, for this process, until the write is over.
         ::signal(SIGXFSZ, SIG_IGN);
         // By default SIGXFSZ ends the process. With the signal ignored, a write past the limit
         // fails with an error instead, which is what the case needs: of the three bytes of "new",
         // one fits.
         struct rlimit limit {};
         ::getrlimit(RLIMIT_FSIZE, &limit);
         // Only the soft limit is lowered. The hard limit stays, so the saved value can be set
         // again without privileges.
         limit.rlim_cur = 1;
         ::setrlimit(RLIMIT_FSIZE, &limit);
       },
       "", "", "write "},
      {"rename onto a directory that is not empty", [](const std::string& f) { WriteFile(f + "/kept", "old"); }, "",
       "/kept", "rename "},
  };
  // Taken once before the loop, so that each round can put it back whether or not its case changed
  // it.
  struct rlimit saved {};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestEnv t;
    const std::string f = t.root.path() + "/f";
    tc.prepare(f);
    // Taken after prepare, so the comparison at the end shows just what the failed write added or
    // removed.
    const std::set<std::string> before = testsupport::Tree(t.root.path());
    // An empty tempDir is passed on as it is and means beside the target; otherwise it is turned
    // into a path under the scratch root.
    auto r = base::fs::writeFileAtomic(f, "new", 0644, tc.tempDir.empty() ? "" : t.root.path() + tc.tempDir);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, SIG_DFL);
    // The limit and the signal are already restored here, because a failed assertion leaves the
    // test at once and would otherwise pass them on to later tests.
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with(tc.error)) << r.error().message;
    EXPECT_EQ(ReadFile(f + tc.oldFile), "old");
    EXPECT_EQ(testsupport::Tree(t.root.path()), before);
  }
}

// Every write sweeps what cut-short writes of the same name left, beside the
// file and in the directory of its temporary files: the fixed ".tmp" name
// of earlier versions and the unique names. Other names stay, and so does a
// directory that happens to bear such a name.
TEST(EnvTest, WriteFileAtomicSweepsLeftoversOfTheSameName) {
  TestEnv t;
  const std::string dir = t.root.path() + "/policies";
  const std::string managed = dir + "/managed";
  const std::string f = managed + "/orvanthe-browser.json";
  // The unique names have exactly twelve lower-case hexadecimal digits between the file name and
  // ".tmp".
  const std::vector<std::string> swept = {
      managed + "/orvanthe-browser.json.tmp", managed + "/orvanthe-browser.json.0123456789ab.tmp",
      dir + "/orvanthe-browser.json.tmp", dir + "/orvanthe-browser.json.abcdef012345.tmp"};
  // Near misses, one rule each: another file's name, capital digits, a different ending, eleven
  // digits instead of twelve, and a longer name that merely ends the same way.
  const std::vector<std::string> kept = {
      managed + "/other.json.tmp", managed + "/orvanthe-browser.json.0123456789AB.tmp",
      managed + "/orvanthe-browser.json.bak", dir + "/orvanthe-browser.json.0123456789a.tmp",
      dir + "/xorvanthe-browser.json.tmp"};
  for (const std::string& p : swept) WriteFile(p, "{\"partial\": ");
  for (const std::string& p : kept) WriteFile(p, "{}");
  // The name matches the pattern in full, so only its being a directory protects it from the
  // sweep.
  ASSERT_EQ(::mkdir((managed + "/orvanthe-browser.json.fedcba987654.tmp").c_str(), 0755), 0);

  // The temporary directory is the parent of the target's own, and leftovers must vanish from
  // both.
  ASSERT_TRUE(base::fs::writeFileAtomic(f, "{}\n", 0644, dir));
  EXPECT_EQ(ReadFile(f), "{}\n");
  for (const std::string& p : swept) EXPECT_FALSE(PathExists(p)) << p;
  for (const std::string& p : kept) EXPECT_TRUE(PathExists(p)) << p;
  EXPECT_TRUE(PathExists(managed + "/orvanthe-browser.json.fedcba987654.tmp"));

  // removeTemporary clears the same names without writing.
  for (const std::string& p : swept) WriteFile(p, "{\"partial\": ");
  base::fs::removeTemporary(f, dir);
  for (const std::string& p : swept) EXPECT_FALSE(PathExists(p)) << p;
  for (const std::string& p : kept) EXPECT_TRUE(PathExists(p)) << p;
  // Clearing temporaries must not touch the finished file.
  EXPECT_EQ(ReadFile(f), "{}\n");
}

TEST(EnvTest, NeedRootAndFail) {
  TestEnv t;
  EXPECT_TRUE(kit::needRoot(t.env, "setup"));
  t.isRoot = false;
  EXPECT_FALSE(kit::needRoot(t.env, "setup"));
  // Comparing the whole output also shows that the successful call above printed nothing.
  EXPECT_EQ(t.err, "setup needs root: run it with sudo.\n");

  t.clearOutput();
  t.env.fail("Orvanthe Browser", "boom");
  EXPECT_EQ(t.err, "Orvanthe Browser: boom\n");
  ASSERT_EQ(t.notifications.size(), 1u);
  EXPECT_EQ(t.notifications[0], std::make_pair(std::string("Orvanthe Browser"), std::string("boom")));

  t.clearOutput();
  // A record without a notification hook must still report on standard error.
  t.env.Notify = nullptr;
  t.env.fail("Orvanthe Browser", "quiet");
  EXPECT_EQ(t.err, "Orvanthe Browser: quiet\n");
}

// Each default takes the cautious answer: not root, not interactive, nothing found. A forgotten
// hook therefore cannot grant anything.
TEST(EnvTest, EmptyRecordIsUsableAfterDefaults) {
  kit::Env env;
  kit::FillDefaults(env);
  EXPECT_EQ(env.Root, "/");
  EXPECT_EQ(env.Arch, "unknown");
  EXPECT_FALSE(env.Exists("/bin/sh"));
  EXPECT_FALSE(env.IsRoot());
  EXPECT_FALSE(env.Lstat("/")) << "without a way to look, nothing passes for root's";
  EXPECT_FALSE(env.Interactive()) << "a run without the hook counts as the daily run";
  EXPECT_EQ(env.HostName(), "") << "a host name not known is left out of the reports";
  // There is nothing to compare; the point is that the default hook can be called.
  env.Stdout("discarded");
  EXPECT_EQ(env.underRoot("/etc"), "/etc");
}

TEST(EnvTest, DefaultURLsAndUserAgent) {
  TestEnv t;
  // The prefix ends in a slash because the code and ".json" are appended directly.
  EXPECT_EQ(t.env.URLs.ConfigPrefix, "https://mail.orvanthe.example/mail/ovb/config/");
  EXPECT_EQ(t.env.URLs.ManifestURL, "https://download.orvanthe.example/download/manifest.json");
  EXPECT_EQ(t.env.URLs.ManifestSigURL, "https://download.orvanthe.example/download/manifest.json.sig");
  EXPECT_EQ(t.env.userAgent(), "OrvantheBrowser/1.0.0 (Linux)");
}

}  // namespace
