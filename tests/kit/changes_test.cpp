// Changes: the one place that decides between changing a file and
// announcing the change, and that keeps each writer's first failure.
#include "kit/changes.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "support/testenv.h"

namespace {

namespace fs = std::filesystem;
using kit::Changes;
using kit::Compare;
using kit::FileChange;
using kit::FileOutcome;
using kit::unifiedDiff;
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

// What-if on a file that cannot be read: a link that leads nowhere is no
// file (the write would put one), while something there that cannot be read
// is compared neither way, its line says why, and --detailed-exitcode does
// not guess.
TEST(ChangesTest, WhatIfDoesNotGuessAFileItCannotRead) {
  struct Case {
    std::string name;
    std::function<void(const std::string& full)> arrange;
    std::string line;  // the SET line
    int changed;
    std::string summary;
    commands::Exit detailed;
  };
  const Case cases[] = {
      {"a link that leads nowhere", [](const std::string& full) { fs::create_symlink("/nowhere/at/all", full); },
       "SET     /etc/kit/file.conf   # the file\n", 1, "1 to change, 0 unchanged", commands::Exit::WouldChange},
      {"a directory in its place", [](const std::string& full) { fs::create_directory(full); },
       "SET     /etc/kit/file.conf   # the file; not compared: is a directory", 0, "0 to change, 0 unchanged, 1 not compared",
       commands::Exit::Failure},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestEnv t;
    const std::string full = t.at(kPath);
    fs::create_directories(fs::path(full).parent_path());
    tc.arrange(full);
    logx::Logger log = logx::New("", t.env.Now, t.env.Stdout);
    Changes ch(t.env, true, log);
    ASSERT_TRUE(ch.setFile({.path = kPath, .content = "a = 1\n", .report = {.comment = "the file"}}));
    EXPECT_TRUE(t.out.starts_with(tc.line)) << t.out;
    EXPECT_EQ(ch.changed(), tc.changed);
    EXPECT_EQ(ch.summary(), tc.summary);
    const commands::Preview detailed{.diff = false, .detailedExit = true};
    EXPECT_EQ(commands::endWhatIf(t.env, ch, detailed, commands::Exit::Ok), tc.detailed);
    EXPECT_EQ(commands::endWhatIf(t.env, ch, {}, commands::Exit::Ok), commands::Exit::Ok) << "without the option";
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
  EXPECT_EQ(*removed, kit::RemoveOutcome::Removed);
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

// What a program prints, standard error included, and its exit status.
std::pair<std::string, int> runShell(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return {"", -1};
  char buf[4096];
  while (const std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  return {out, ::pclose(p)};
}

// The diff is a real unified diff: GNU patch, run in the root directory and
// allowed neither fuzz nor offsets, turns the old file into the new one.
TEST(UnifiedDiffTest, PatchTurnsTheOldFileIntoTheNew) {
  std::string long12;
  for (int i = 1; i <= 12; ++i) long12 += "line " + std::to_string(i) + "\n";
  struct Case {
    std::string name;
    std::string before;
    std::string after;
    std::string want;  // the diff in full; empty: only patch judges it
  };
  const Case cases[] = {
      {"one value changed", "{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 3\n}\n", "{\n  \"a\": 1,\n  \"b\": 5,\n  \"c\": 3\n}\n",
       "--- /etc/kit/file.conf\n+++ /etc/kit/file.conf\n@@ -1,5 +1,5 @@\n {\n   \"a\": 1,\n-  \"b\": 2,\n+  \"b\": 5,\n"
       "   \"c\": 3\n }\n"},
      {"a line added at the end, three lines of context", long12, long12 + "line 13\n",
       "--- /etc/kit/file.conf\n+++ /etc/kit/file.conf\n@@ -10,3 +10,4 @@\n line 10\n line 11\n line 12\n+line 13\n"},
      {"a line removed", "one\ntwo\nthree\n", "one\nthree\n",
       "--- /etc/kit/file.conf\n+++ /etc/kit/file.conf\n@@ -1,3 +1,2 @@\n one\n-two\n three\n"},
      {"two changes far apart make two hunks", long12,
       "line 0\n" + long12.substr(0, long12.rfind("line 12")) + "line twelve\n", ""},
      {"a hand edit without the last line feed", "one\ntwo", "one\ntwo\n",
       "--- /etc/kit/file.conf\n+++ /etc/kit/file.conf\n@@ -1,2 +1,2 @@\n one\n-two\n\\ No newline at end of file\n"
       "+two\n"},
      {"an empty file", "", "a\nb\n", "--- /etc/kit/file.conf\n+++ /etc/kit/file.conf\n@@ -0,0 +1,2 @@\n+a\n+b\n"},
      {"emptied", "a\n", "", "--- /etc/kit/file.conf\n+++ /etc/kit/file.conf\n@@ -1 +0,0 @@\n-a\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestEnv t;
    const std::string diff = unifiedDiff(kPath, tc.before, tc.after);
    if (!tc.want.empty()) {
      EXPECT_EQ(diff, tc.want);
    }
    WriteFile(t.at(kPath), tc.before);
    WriteFile(t.at("/diff.patch"), diff);
    const auto [out, status] =
        runShell("patch -p1 -F0 --no-backup-if-mismatch -d " + t.root.path() + " < " + t.at("/diff.patch"));
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("offset"), std::string::npos) << out;
    EXPECT_EQ(ReadFile(t.at(kPath)), tc.after);
  }
  EXPECT_EQ(unifiedDiff(kPath, "same\n", "same\n"), "");
}

// With diffs, a replaced file shows what changes, a new one its whole
// content, an unchanged one its OK line whichever way it is compared; the
// summary counts what the bytes say.
TEST(ChangesTest, DiffsShowWhatAReplacedFileLoses) {
  TestEnv t;
  WriteFile(t.at("/etc/kit/replaced"), "a = 1\nb = 2\n");
  WriteFile(t.at("/etc/kit/same"), "x\n");
  WriteFile(t.at("/etc/kit/gone"), "old\n");
  logx::Logger log = logx::New("", t.env.Now, t.env.Stdout);
  Changes ch(t.env, true, log, true);
  const kit::FileReport shown{.comment = "doc", .showContent = true};
  EXPECT_TRUE(ch.setFile({.path = "/etc/kit/replaced", .content = "a = 1\nb = 3\n", .report = shown}));
  EXPECT_TRUE(ch.setFile({.path = "/etc/kit/new", .content = "n = 1\n", .report = shown}));
  EXPECT_TRUE(ch.setFile({.path = "/etc/kit/same", .content = "x\n", .compare = Compare::Never, .report = shown}));
  EXPECT_TRUE(ch.removeFile({.path = "/etc/kit/gone", .area = "kit"}));
  EXPECT_EQ(t.out,
            "SET     /etc/kit/replaced   # doc\n"
            "--- /etc/kit/replaced\n+++ /etc/kit/replaced\n@@ -1,2 +1,2 @@\n a = 1\n-b = 2\n+b = 3\n"
            "SET     /etc/kit/new   # doc\n"
            "        n = 1\n"
            "OK      /etc/kit/same   # unchanged\n"
            "REMOVE  /etc/kit/gone\n");
  EXPECT_EQ(ch.summary(), "3 to change, 1 unchanged");
  Changes none(t.env, true, log, true);
  EXPECT_EQ(none.summary(), "nothing to change");
}

}  // namespace
