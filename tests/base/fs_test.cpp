#include "base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/testenv.h"

namespace {

using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::ScratchDir;
using testsupport::WriteFile;

// The same entries through each look-up: links followed or not, and a
// failed look-up with the errno that tells missing from unreadable.
// A path is made lexically clean, element by element: "." and empty
// elements go, ".." takes the element before it off but never the root nor
// a relative path's leading "..".
TEST(FsTest, CleanPath) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"", "."},
      {"/", "/"},
      {".", "."},
      {"..", ".."},
      {"//", "/"},
      {"a/..", "."},
      {"../a/../..", "../.."},
      {"/a/b/../../..", "/"},
      {"a//b/./c/", "a/b/c"},
      {"/etc/opt", "/etc/opt"},
      {"./a/", "a"},
      {"a/b/../../../c", "../c"},
      {"/..//x/.", "/x"},
      {"...", "..."},
      {"a/.../..", "a"},
      {"/a/.", "/a"},
  };
  for (const auto& tc : cases) EXPECT_EQ(base::fs::CleanPath(tc.in), tc.want) << tc.in;
}

TEST(FsTest, LookUpsFollowLinksOrNot) {
  ScratchDir s;
  const std::string d = s.path();
  WriteFile(d + "/file", "12345", 0640);
  ASSERT_EQ(::mkdir((d + "/dir").c_str(), 0750), 0);
  ASSERT_EQ(::symlink("file", (d + "/link-to-file").c_str()), 0);
  ASSERT_EQ(::symlink("dir", (d + "/link-to-dir").c_str()), 0);
  ASSERT_EQ(::symlink("gone", (d + "/dangling").c_str()), 0);
  using base::fs::EntryKind;
  struct Case {
    std::string name;
    bool exists, lexists, isDir;
    int statErr;  // 0: stat succeeds
    EntryKind lkind;
  } cases[] = {
      {"file", true, true, false, 0, EntryKind::File},
      {"dir", true, true, true, 0, EntryKind::Directory},
      {"link-to-file", true, true, false, 0, EntryKind::Link},
      {"link-to-dir", true, true, true, 0, EntryKind::Link},
      {"dangling", false, true, false, ENOENT, EntryKind::Link},
      {"file/below", false, false, false, ENOTDIR, EntryKind::Other},
      {"missing", false, false, false, ENOENT, EntryKind::Other},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string p = d + "/" + tc.name;
    EXPECT_EQ(base::fs::exists(p), tc.exists);
    EXPECT_EQ(base::fs::lexists(p), tc.lexists);
    EXPECT_EQ(base::fs::isDir(p), tc.isDir);
    const base::fs::Lookup followed = base::fs::stat(p);
    EXPECT_EQ(followed ? 0 : followed.error(), tc.statErr);
    if (const base::fs::Lookup own = base::fs::lstat(p); tc.lexists) {
      ASSERT_TRUE(own);
      EXPECT_EQ(own->kind, tc.lkind);
      EXPECT_EQ(own->uid, ::geteuid());
    }
  }
  const base::fs::Lookup file = base::fs::stat(d + "/link-to-file");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->kind, EntryKind::File);
  EXPECT_EQ(file->mode, 0640u);
  EXPECT_EQ(file->size, 5u);
}

// A bounded read gives the first bytes of a longer file, also across the
// read buffer's size, and the whole of a shorter one.
TEST(FsTest, ReadFileStopsAtTheLimit) {
  ScratchDir s;
  std::string big;
  for (std::size_t i = 0; i < 200000; ++i) big += static_cast<char>('a' + i % 26);
  WriteFile(s.path() + "/small", "0123456789");
  WriteFile(s.path() + "/big", big);
  struct Case {
    std::string name, file;
    std::size_t limit;
    std::string want;
  } cases[] = {
      {"over the limit", "small", 4, "0123"},
      {"exactly the limit", "small", 10, "0123456789"},
      {"under the limit", "small", 11, "0123456789"},
      {"no limit", "small", base::fs::kNoLimit, "0123456789"},
      {"zero", "small", 0, ""},
      {"over the limit, past one buffer", "big", 70001, big.substr(0, 70001)},
      {"no limit, several buffers", "big", base::fs::kNoLimit, big},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const auto got = base::fs::readFile(s.path() + "/" + tc.file, tc.limit);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, tc.want);
  }
  const auto missing = base::fs::readFile(s.path() + "/missing", 4);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "open " + s.path() + "/missing: No such file or directory");
  const auto dir = base::fs::readFile(s.path(), 4);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message, "read " + s.path() + ": Is a directory");
}

// What a user may put where root reads: only a regular file within the
// limit is read, never through a link at the end of the path, and nothing
// blocks (a named pipe), never ends (/dev/zero) or fills the memory (a
// sparse giant, a file that tells a size of 0 and holds more).
TEST(FsTest, ReadUntrustedReadsOnlyARegularFileWithinTheLimit) {
  using base::fs::Skip;
  ScratchDir s;
  const std::string d = s.path();
  WriteFile(d + "/file", "0123456789");
  WriteFile(d + "/secret", "only root may read this", 0600);
  ASSERT_EQ(::symlink((d + "/file").c_str(), (d + "/link-to-file").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", (d + "/link-to-zero").c_str()), 0);
  ASSERT_EQ(::symlink((d + "/secret").c_str(), (d + "/link-to-secret").c_str()), 0);
  ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir((d + "/dir").c_str(), 0755), 0);
  {
    const int fd = ::open((d + "/sparse").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 6LL << 30), 0);  // 6 GiB of nothing
    ::close(fd);
  }
  struct Case {
    std::string name;
    std::string path;
    std::size_t limit;
    std::optional<std::string> content;  // nothing: skipped
    Skip why;
    std::string words;
  } cases[] = {
      {"a regular file", d + "/file", 1024, "0123456789", {}, ""},
      {"exactly the limit is read", d + "/file", 10, "0123456789", {}, ""},
      {"one byte over the limit", d + "/file", 9, std::nullopt, Skip::TooLarge,
       "is larger than 9 bytes, more than the kit reads of such a file"},
      {"missing", d + "/missing", 10, std::nullopt, Skip::Missing, "does not exist"},
      {"below a file", d + "/file/below", 10, std::nullopt, Skip::Missing, "does not exist"},
      {"a link to a regular file", d + "/link-to-file", 10, std::nullopt, Skip::Link,
       "is a symbolic link, which the kit does not follow"},
      {"a link to /dev/zero", d + "/link-to-zero", 10, std::nullopt, Skip::Link,
       "is a symbolic link, which the kit does not follow"},
      {"a link to a file only root may read", d + "/link-to-secret", 1024, std::nullopt, Skip::Link,
       "is a symbolic link, which the kit does not follow"},
      {"a named pipe nobody writes to", d + "/fifo", 10, std::nullopt, Skip::Fifo,
       "is a named pipe (FIFO), not a regular file"},
      {"a directory", d + "/dir", 10, std::nullopt, Skip::Directory, "is a directory, not a regular file"},
      {"a device", "/dev/null", 10, std::nullopt, Skip::Device, "is a device, not a regular file"},
      {"a sparse file of 6 GiB", d + "/sparse", 1024 * 1024, std::nullopt, Skip::TooLarge,
       "is larger than 1 MiB, more than the kit reads of such a file"},
      // Its size says 0; the reading stops one byte past the limit.
      {"a file that holds more than its size says", "/proc/self/maps", 16, std::nullopt, Skip::TooLarge,
       "is larger than 16 bytes, more than the kit reads of such a file"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const base::fs::Untrusted got = base::fs::readUntrusted(tc.path, tc.limit);
    if (tc.content) {
      ASSERT_TRUE(got) << got.error().words();
      EXPECT_EQ(*got, *tc.content);
      continue;
    }
    ASSERT_FALSE(got) << *got;
    EXPECT_EQ(got.error().why, tc.why);
    EXPECT_EQ(got.error().words(), tc.words);
  }
  if (::geteuid() != 0) {
    ::chmod((d + "/file").c_str(), 0);
    const base::fs::Untrusted got = base::fs::readUntrusted(d + "/file", 10);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().why, Skip::Unreadable);
    EXPECT_EQ(got.error().words(), "cannot be read (Permission denied)");
  }
}

// The tail of a file another hand may have put there (the log): the same
// refusals as readUntrusted, but a longer file gives its last bytes.
TEST(FsTest, ReadUntrustedTailReadsTheEndOfARegularFileOnly) {
  using base::fs::Skip;
  ScratchDir s;
  const std::string d = s.path();
  WriteFile(d + "/file", "0123456789");
  ASSERT_EQ(::symlink((d + "/file").c_str(), (d + "/link-to-file").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", (d + "/link-to-zero").c_str()), 0);
  ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0644), 0);
  struct Case {
    std::string name;
    std::string path;
    std::size_t tail;
    std::optional<std::string> content;  // nothing: skipped
    Skip why;
  } cases[] = {
      {"shorter than the tail", d + "/file", 1024, "0123456789", {}},
      {"longer than the tail", d + "/file", 4, "6789", {}},
      {"missing", d + "/missing", 4, std::nullopt, Skip::Missing},
      {"a link to a regular file", d + "/link-to-file", 4, std::nullopt, Skip::Link},
      {"a link to /dev/zero", d + "/link-to-zero", 4, std::nullopt, Skip::Link},
      {"a named pipe nobody writes to", d + "/fifo", 4, std::nullopt, Skip::Fifo},
      {"a device", "/dev/zero", 4, std::nullopt, Skip::Device},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const base::fs::Untrusted got = base::fs::readUntrustedTail(tc.path, tc.tail);
    if (tc.content) {
      ASSERT_TRUE(got) << got.error().words();
      EXPECT_EQ(*got, *tc.content);
      continue;
    }
    ASSERT_FALSE(got) << *got;
    EXPECT_EQ(got.error().why, tc.why);
  }
}

// Links in the way of a write: the file itself, or a leftover under a
// temporary name. The write replaces or sweeps the link and never writes
// through it, so what the link points at stays as it was.
TEST(FsTest, WriteFileAtomicNeverWritesThroughALink) {
  struct Case {
    std::string name;
    std::string link;  // relative to the directory of the file
  } cases[] = {
      {"the file is a link", "f"},
      {"a leftover temporary file is a link", "f.0123456789ab.tmp"},
      {"a leftover of an earlier version is a link", "f.tmp"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ScratchDir s;
    const std::string outside = s.path() + "/outside";
    const std::string dir = s.path() + "/managed";
    WriteFile(outside, "not the kit's", 0600);
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (dir + "/" + tc.link).c_str()), 0);

    ASSERT_TRUE(base::fs::writeFileAtomic(dir + "/f", "{}\n", 0644));
    const base::fs::Lookup f = base::fs::lstat(dir + "/f");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, base::fs::EntryKind::File);
    EXPECT_EQ(f->mode, 0644u);
    EXPECT_EQ(ReadFile(dir + "/f"), "{}\n");
    EXPECT_EQ(ReadFile(outside), "not the kit's");
    EXPECT_EQ(base::fs::stat(outside)->mode, 0600u);
    if (tc.link != "f") {
      EXPECT_FALSE(PathExists(dir + "/" + tc.link)) << "the leftover was not swept";
    }
  }
}

// removeTree takes links away without following them, so that nothing
// outside the tree goes; a missing path counts as removed.
TEST(FsTest, RemoveTreeStaysInsideTheTree) {
  struct Case {
    std::string name;
    std::function<void(const std::string& tree, const std::string& outside)> arrange;
  } cases[] = {
      {"a link to a directory outside",
       [](const std::string& tree, const std::string& outside) {
         ASSERT_EQ(::symlink(outside.c_str(), (tree + "/a/out").c_str()), 0);
       }},
      {"a link to a file outside",
       [](const std::string& tree, const std::string& outside) {
         ASSERT_EQ(::symlink((outside + "/keep").c_str(), (tree + "/a/keep").c_str()), 0);
       }},
      {"the tree itself is a link",
       [](const std::string& tree, const std::string& outside) {
         ASSERT_EQ(::rename(tree.c_str(), (tree + ".real").c_str()), 0);
         ASSERT_EQ(::symlink(outside.c_str(), tree.c_str()), 0);
       }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ScratchDir s;
    const std::string tree = s.path() + "/tree";
    const std::string outside = s.path() + "/outside";
    WriteFile(tree + "/a/b/c", "x");
    WriteFile(outside + "/keep", "outside");
    tc.arrange(tree, outside);
    const base::Status removed = base::fs::removeTree(tree);
    EXPECT_TRUE(removed) << removed.error().message;
    EXPECT_FALSE(PathExists(tree));
    EXPECT_EQ(ReadFile(outside + "/keep"), "outside");
  }
  ScratchDir s;
  EXPECT_TRUE(base::fs::removeTree(s.path() + "/missing"));
  EXPECT_TRUE(base::fs::removeTree(s.path() + "/missing/below"));
}

}  // namespace
