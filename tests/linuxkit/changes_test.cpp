// Changes: the one place that decides between changing a file and
// announcing the change, and that keeps each writer's first failure.
#include "linuxkit/changes.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testenv.h"

namespace {

namespace fs = std::filesystem;
using linuxkit::Changes;
using linuxkit::Compare;
using linuxkit::FileChange;
using linuxkit::FileOutcome;
using testsupport::Mode;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::TestEnv;
using testsupport::WriteFile;

constexpr const char* kPath = "/etc/kit/file.conf";

ino_t inode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// What setFile does with each way of comparing, in what-if and for real,
// with the file missing, holding the content already or holding another.
TEST(ChangesTest, SetFileComparesReportsAndWrites) {
  enum class Before { Missing, Same, Other };
  struct Case {
    std::string name;
    Compare compare;
    bool whatIf;
    Before before;
    FileOutcome want;
    std::string out;  // standard output: what-if lines or the echoed log line
    bool quiet = false;
  };
  const Case cases[] = {
      {"what-if, missing", Compare::Content, true, Before::Missing, FileOutcome::WouldWrite,
       "SET     /etc/kit/file.conf   # the file\n        a = 1\n        b = 2\n"},
      {"what-if, same", Compare::Content, true, Before::Same, FileOutcome::Unchanged,
       "OK      /etc/kit/file.conf   # still there\n"},
      {"what-if, other", Compare::Content, true, Before::Other, FileOutcome::WouldWrite,
       "SET     /etc/kit/file.conf   # the file\n        a = 1\n        b = 2\n"},
      {"what-if announces without looking", Compare::WhenWriting, true, Before::Same, FileOutcome::WouldWrite,
       "SET     /etc/kit/file.conf   # the file\n        a = 1\n        b = 2\n"},
      {"what-if, never compared", Compare::Never, true, Before::Same, FileOutcome::WouldWrite,
       "SET     /etc/kit/file.conf   # the file\n        a = 1\n        b = 2\n"},
      {"real, missing", Compare::Content, false, Before::Missing, FileOutcome::Written, "kit: wrote the file\n"},
      {"real, same", Compare::Content, false, Before::Same, FileOutcome::Unchanged, ""},
      {"real, other", Compare::WhenWriting, false, Before::Other, FileOutcome::Written, "kit: wrote the file\n"},
      {"real, same, compared when writing", Compare::WhenWriting, false, Before::Same, FileOutcome::Unchanged, ""},
      {"real, same, never compared", Compare::Never, false, Before::Same, FileOutcome::Written,
       "kit: wrote the file\n"},
      {"what-if, quiet", Compare::Content, true, Before::Other, FileOutcome::WouldWrite, "", true},
      {"real, quiet", Compare::Content, false, Before::Other, FileOutcome::Written, "kit: wrote the file\n", true},
  };
  const std::string content = "a = 1\nb = 2\n";
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestEnv t;
    const std::string full = t.at(kPath);
    if (tc.before == Before::Same) WriteFile(full, content, 0600);
    if (tc.before == Before::Other) WriteFile(full, "a = 0\n", 0600);
    const ino_t inodeBefore = inode(full);
    logx::Logger log = logx::New("", t.env.Now, t.env.Stdout);
    std::vector<std::string> made;
    Changes ch(t.env, tc.whatIf, log);

    const auto done = ch.setFile({
        .path = kPath,
        .content = content,
        .mode = 0640,
        .compare = tc.compare,
        .report = {.comment = "the file", .unchanged = "still there", .showContent = true,
                   .wrote = "kit: wrote the file", .quiet = tc.quiet},
        .dirsMade = [&](const std::vector<std::string>& dirs) { made = dirs; },
    });
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(*done, tc.want);
    EXPECT_EQ(t.out, tc.out);
    // A quiet file is a record of the command's own, not counted. What-if
    // counts what the bytes say, whatever the line announces.
    const bool unchanged = tc.whatIf ? tc.before == Before::Same : tc.want == FileOutcome::Unchanged;
    EXPECT_EQ(ch.changed(), tc.quiet || unchanged ? 0 : 1);
    EXPECT_EQ(ch.unchanged(), !tc.quiet && unchanged ? 1 : 0);
    if (tc.want == FileOutcome::Written) {
      EXPECT_EQ(ReadFile(full), content);
      EXPECT_EQ(Mode(full), 0640);
      EXPECT_NE(inode(full), inodeBefore);
    } else {
      EXPECT_EQ(inode(full), inodeBefore) << "the file is left alone";
      EXPECT_EQ(PathExists(full), tc.before != Before::Missing);
    }
    // The directories made for the file are handed over before the write.
    const bool makesDirs = tc.want == FileOutcome::Written && tc.before == Before::Missing;
    const std::vector<std::string> wantMade = makesDirs ? std::vector<std::string>{"/etc", "/etc/kit"}
                                                        : std::vector<std::string>{};
    EXPECT_EQ(made, wantMade);
  }
}

// Each writer takes its own first failure from its mark; the run keeps the
// first of all; a writer whose changes all went for real may forget them.
TEST(ChangesTest, FirstFailureKeptPerWriterAndForTheRun) {
  TestEnv t;
  logx::Logger log = t.env.logger();
  ASSERT_TRUE(t.env.ensureStateDir());
  // Directories standing where two files should be written.
  fs::create_directories(t.at("/etc/a/one"));
  fs::create_directories(t.at("/etc/b/two"));
  Changes ch(t.env, false, log);

  const std::size_t first = ch.mark();
  EXPECT_FALSE(ch.setFile({.path = "/etc/a/one", .content = "1", .report = {.cannotWrite = "kit: cannot write one"}}));
  EXPECT_TRUE(ch.setFile({.path = "/etc/a/fine", .content = "ok"}));
  const auto firstWriter = ch.firstErrorSince(first);
  ASSERT_FALSE(firstWriter);
  EXPECT_NE(firstWriter.error().message.find("/etc/a/one"), std::string::npos) << firstWriter.error().message;
  EXPECT_FALSE(ch.doneSince(first));
  EXPECT_NE(t.out.find("kit: cannot write one: " + firstWriter.error().message + "\n"), std::string::npos) << t.out;

  const std::size_t second = ch.mark();
  EXPECT_TRUE(ch.firstErrorSince(second)) << "a new writer starts clean";
  EXPECT_TRUE(ch.doneSince(second));
  auto removed = ch.removeFile({.path = "/etc/a/fine", .area = "kit"});
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, linuxkit::RemoveOutcome::Removed);
  EXPECT_TRUE(ch.doneSince(second));
  // A failure without a log line of the writer's own is still kept.
  EXPECT_FALSE(ch.setFile({.path = "/etc/b/two", .content = "2"}));
  EXPECT_FALSE(ch.firstErrorSince(second));
  EXPECT_NE(ch.firstErrorSince(second).error().message.find("/etc/b/two"), std::string::npos);

  EXPECT_EQ(ch.firstError().error(), firstWriter.error());
  EXPECT_EQ(ch.changed(), 2);  // one written, one removed

  Changes whatIf(t.env, true, log);
  EXPECT_FALSE(whatIf.doneSince(whatIf.mark())) << "nothing was done for real";
}

}  // namespace
