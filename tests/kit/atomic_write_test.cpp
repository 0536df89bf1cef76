// writeFileAtomic under concurrent writers: the daily refresh and a command
// typed by hand may try to replace the same file at the same moment, and
// take turns through the kit lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "kit/env.h"
#include "kit/lock.h"
#include "support/testenv.h"

namespace {

// Two writers that take the kit lock for each write replace one file with
// different contents over and over while a reader watches it: every write
// succeeds and the reader only ever sees one of the two contents whole.
TEST(AtomicWrite, ConcurrentWritersNeverPublishAMixture) {
  testsupport::ScratchDir dir;
  kit::Env env;
  env.Root = dir.path();
  kit::FillDefaults(env);  // the real sleep
  ASSERT_TRUE(env.ensureStateDir());
  const std::string file = env.path("state.json");
  const std::string contents[2] = {std::string(1 << 20, 'a'), std::string((1 << 20) + 7, 'b')};
  ASSERT_TRUE(base::fs::writeFileAtomic(file, contents[0], 0644));

  constexpr int kWrites = 25;
  std::atomic<int> writersLeft{2};
  std::vector<std::string> failures[2];
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kWrites; ++i) {
        auto lock = kit::lockKit(env, kit::LockRequest{"apply", std::chrono::minutes(1), false, {}});
        if (!lock) {
          failures[w].push_back("no lock: " + lock.error().message);
          continue;
        }
        if (auto r = base::fs::writeFileAtomic(file, contents[w], 0644); !r) failures[w].push_back(r.error().message);
      }
      --writersLeft;
    });
  }
  int torn = 0, reads = 0;
  while (writersLeft > 0) {
    auto got = base::fs::readFile(file);
    ASSERT_TRUE(got) << got.error().message;
    ++reads;
    if (*got != contents[0] && *got != contents[1]) ++torn;
  }
  for (auto& t : writers) t.join();
  EXPECT_TRUE(failures[0].empty()) << failures[0].front();
  EXPECT_TRUE(failures[1].empty()) << failures[1].front();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  auto last = base::fs::readFile(file);
  ASSERT_TRUE(last);
  EXPECT_TRUE(*last == contents[0] || *last == contents[1]);
  EXPECT_EQ(testsupport::Mode(file), 0644);
  EXPECT_EQ(testsupport::Tree(env.stateDir()), std::set<std::string>{"state.json"}) << "no temporary file stays";
}

}  // namespace
