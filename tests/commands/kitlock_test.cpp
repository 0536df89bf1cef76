// The kit lock: setup, apply, refresh and uninstall change the machine one at
// a time. A lock held by the test itself stands for another kit process:
// locks belong to open files, so a command that opens the lock file again
// waits for it exactly as it would for another process.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "kit/env.h"
#include "kit/lock.h"
#include "kit/state.h"
#include "placement/policy_files.h"
#include "policy/browsers.h"
#include "policy/chromium.h"
#include "support/kit_fixture.h"
#include "support/testenv.h"

namespace fs = std::filesystem;

namespace {

using kit::Duration;
using kit::KitLock;
using kit::LockError;
using kit::LockRequest;
using testsupport::Mode;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::TestEnv;
using testsupport::WriteFile;
using namespace std::chrono_literals;

const std::string kLock = "/var/lib/orvanthe-browser/lock";
const std::string kKitDir = "/var/lib/orvanthe-browser";

std::string Me(const std::string& command) { return command + ", process " + std::to_string(::getpid()); }

// Every file below the root with its content, the log apart.
std::map<std::string, std::string> Contents(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const std::string& rel : testsupport::Tree(root))
    if (fs::is_regular_file(root + "/" + rel) && !rel.ends_with("log.txt")) out[rel] = ReadFile(root + "/" + rel);
  return out;
}

TEST(KitLockTest, HeldRecordedAndRemovedWithTheHolder) {
  TestEnv t;
  ASSERT_TRUE(t.env.ensureStateDir());
  {
    auto held = kit::lockKit(t.env, LockRequest{"setup", 0ms, false, {}});
    ASSERT_TRUE(held) << held.error().message;
    EXPECT_EQ(Mode(t.at(kLock)), 0600);
    EXPECT_EQ(ReadFile(t.at(kLock)), std::to_string(::getpid()) + " setup\n");

    // Another taker tries every poll interval until its limit is slept away,
    // and hears once who holds the lock.
    Duration slept{0};
    int pauses = 0;
    t.env.Sleep = [&](Duration d) { slept += d, ++pauses; };
    std::vector<std::string> heard;
    auto second = kit::lockKit(
        t.env, LockRequest{"refresh", 3s, false, [&](const std::string& holder) { heard.push_back(holder); }});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, LockError::Kind::TimedOut);
    EXPECT_EQ(second.error().holder, Me("setup"));
    EXPECT_EQ(heard, std::vector<std::string>{Me("setup")});
    EXPECT_EQ(slept, 3s);
    EXPECT_EQ(pauses, 3s / kit::kLockPoll);
    EXPECT_EQ(ReadFile(t.at(kLock)), std::to_string(::getpid()) + " setup\n") << "the waiter wrote nothing";
  }
  EXPECT_FALSE(PathExists(t.at(kLock))) << "the lock file goes with its holder";
  auto again = kit::lockKit(t.env, LockRequest{"apply", 0ms, false, {}});
  EXPECT_TRUE(again);
}

TEST(KitLockTest, WhatStandsAtTheLockPath) {
  struct Case {
    std::string name;
    std::function<void(TestEnv&)> prepare;
    bool taken;
    std::string error;  ///< the start of the failure message
  } cases[] = {
      {"a file left by a killed command", [](TestEnv& t) { WriteFile(t.at(kLock), "4321 refresh\n", 0644); }, true,
       ""},
      {"a symbolic link",
       [](TestEnv& t) { fs::create_symlink(t.at("/var/lib/orvanthe-browser/elsewhere"), t.at(kLock)); }, false,
       "open " + std::string("{root}") + kLock + ": Too many levels of symbolic links"},
      {"a directory", [](TestEnv& t) { fs::create_directory(t.at(kLock)); }, false,
       "open {root}" + kLock + ": Is a directory"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestEnv t;
    ASSERT_TRUE(t.env.ensureStateDir());
    tc.prepare(t);
    auto lock = kit::lockKit(t.env, LockRequest{"setup", 0ms, false, {}});
    ASSERT_EQ(lock.has_value(), tc.taken);
    if (tc.taken) {
      EXPECT_EQ(Mode(t.at(kLock)), 0600);
      EXPECT_EQ(ReadFile(t.at(kLock)), std::to_string(::getpid()) + " setup\n");
    } else {
      EXPECT_EQ(lock.error().kind, LockError::Kind::Failed);
      std::string want = tc.error;
      want.replace(want.find("{root}"), 6, t.root.path());
      EXPECT_EQ(lock.error().message, want);
      EXPECT_FALSE(PathExists(t.at("/var/lib/orvanthe-browser/elsewhere")));
    }
  }
}

// A holder that ends the way uninstall does removes the lock file and the
// kit directory while it still holds the lock. The command that waited on
// the removed file must not count that as holding the lock: setup makes the
// directory again and takes the lock on the new file; refresh gives up.
TEST(KitLockTest, AWaiterTakesTheFileThatThePathNamesNow) {
  for (const bool recreate : {true, false}) {
    SCOPED_TRACE(recreate ? "the directory is made again" : "the directory stays gone");
    TestEnv t;
    ASSERT_TRUE(t.env.ensureStateDir());
    auto holder = kit::lockKit(t.env, LockRequest{"uninstall", 0ms, false, {}});
    ASSERT_TRUE(holder);

    kit::Env waiterEnv = t.env;
    waiterEnv.Sleep = [](Duration d) { std::this_thread::sleep_for(d); };
    std::promise<void> waiting;
    std::expected<KitLock, LockError> got = std::unexpected(LockError{});
    std::thread waiter([&] {
      got = kit::lockKit(waiterEnv,
                              LockRequest{"setup", 1min, recreate, [&](const std::string&) { waiting.set_value(); }});
    });
    ASSERT_EQ(waiting.get_future().wait_for(1min), std::future_status::ready);
    holder->removeFile();
    ASSERT_EQ(::rmdir(t.at(kKitDir).c_str()), 0);
    { KitLock ended = std::move(*holder); }
    waiter.join();

    if (recreate) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(Mode(t.at(kKitDir)), 0755);
      auto third = kit::lockKit(t.env, LockRequest{"apply", 0ms, false, {}});
      ASSERT_FALSE(third) << "two commands hold the lock at once";
      EXPECT_EQ(third.error().kind, LockError::Kind::TimedOut);
      EXPECT_EQ(third.error().holder, Me("setup"));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, LockError::Kind::Gone);
      EXPECT_FALSE(PathExists(t.at(kKitDir)));
    }
  }
}

// A set-up machine whose kit lock another command holds.
struct Busy {
  TestEnv t;
  kittest::ConfigServer server{t};
  std::expected<KitLock, LockError> holder;
  Duration slept{0};

  explicit Busy(const std::string& holderCommand) {
    kittest::MakeMachine(t);
    t.programs = {"/usr/bin/google-chrome"};
    kittest::PlanSetup(t);
    EXPECT_EQ(t.run({"setup", kittest::kCode}), 0) << t.err;
    t.clearOutput();
    holder = kit::lockKit(t.env, LockRequest{holderCommand, 0ms, false, {}});
    EXPECT_TRUE(holder);
    t.env.Sleep = [this](Duration d) { slept += d; };
  }
};

std::string WaitLine(const std::string& holder) {
  return "Another orvanthe-browser command (" + holder + ") is running; waiting up to 15 minutes for it to finish.\n";
}

std::string GiveUpLine(const std::string& holder, const std::string& command) {
  return "Another orvanthe-browser command (" + holder + ") is still running after 15 minutes; " + command +
         " stopped without changing anything. Try again when it has finished.\n";
}

TEST(KitLockTest, CommandsWhileAnotherHoldsTheLock) {
  const std::string daily =
      "refresh: another orvanthe-browser command (" + Me("refresh") +
      ") is still running after 2 minutes; this run stops without changing anything, and the next daily run "
      "tries again\n";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool interactive;
    int exit;
    std::string err;
    std::string out;
    Duration slept;
  } cases[] = {
      {"setup", {"setup", kittest::kCode}, true, 1, WaitLine(Me("refresh")) + GiveUpLine(Me("refresh"), "setup"),
       "", kit::kTypedLockWait},
      {"apply", {"apply"}, true, 1, WaitLine(Me("refresh")) + GiveUpLine(Me("refresh"), "apply"), "",
       kit::kTypedLockWait},
      {"uninstall", {"uninstall"}, true, 1, WaitLine(Me("refresh")) + GiveUpLine(Me("refresh"), "uninstall"), "",
       kit::kTypedLockWait},
      {"refresh at a terminal", {"refresh"}, true, 1,
       WaitLine(Me("refresh")) + GiveUpLine(Me("refresh"), "refresh"), "", kit::kTypedLockWait},
      {"the daily refresh: a log line, exit 0", {"refresh"}, false, 0, "", daily, kit::kDailyLockWait},
      {"repair", {"repair"}, true, 1,
       WaitLine(Me("refresh")) + GiveUpLine(Me("refresh"), "repair") +
           "repair: run it again when the other command has finished: sudo orvanthe-browser repair\n",
       "", kit::kTypedLockWait},
      {"setup, what-if", {"setup", "--what-if", kittest::kCode}, true, 0, "", "*", 0ms},
      {"repair, what-if", {"repair", "--what-if"}, true, 0, "", "*", 0ms},
      {"apply, what-if", {"apply", "--what-if"}, true, 0, "", "*", 0ms},
      {"refresh, what-if", {"refresh", "--what-if"}, false, 0, "", "*", 0ms},
      {"uninstall, what-if", {"uninstall", "--what-if"}, true, 0, "", "*", 0ms},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Busy m("refresh");
    m.t.env.Interactive = [&] { return tc.interactive; };
    const auto before = Contents(m.t.root.path());
    const std::string logBefore = kittest::LogFile(m.t);
    const std::size_t requests = m.server.RequestCount();

    EXPECT_EQ(m.t.run(tc.args), tc.exit);
    EXPECT_EQ(m.t.err, tc.err);
    if (tc.out != "*") {
      EXPECT_EQ(m.t.out, tc.out);
    }
    EXPECT_EQ(m.slept, tc.slept);
    EXPECT_EQ(Contents(m.t.root.path()), before) << "nothing changed";
    if (tc.slept > 0ms) {
      EXPECT_EQ(m.server.RequestCount(), requests) << "nothing fetched";
    }
    const std::string logged = kittest::LogFile(m.t).substr(logBefore.size());
    if (tc.out == daily) {
      EXPECT_EQ(logged, "2025-03-07T04:05:09Z [WARN] " + daily);
    } else {
      EXPECT_EQ(logged, "");
    }
  }
}

// The holder ends the way uninstall does, while a command waits: the lock
// file and the whole kit directory go. The daily refresh then has nothing
// to do and makes nothing again; setup sets the machine up anew.
TEST(KitLockTest, CommandsAfterAnUninstallTheyWaitedFor) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int exit;
    std::string err;
    bool kitDirAfter;
    std::function<void(TestEnv&)> plan;  ///< what systemd sees of the command
  } cases[] = {
      {"daily refresh", {"refresh"}, 0, "", false, [](TestEnv&) {}},
      // The launchers of the first setup are still there as they were.
      {"setup", {"setup", kittest::kCode}, 0, WaitLine(Me("uninstall")), true,
       [](TestEnv& t) { kittest::PlanTimerEnabled(t); }},
      // Nothing is left to repair, and no kit directory is made for it.
      {"repair", {"repair"}, 3,
       WaitLine(Me("uninstall")) +
           "repair: the kit is not set up on this machine, so there is nothing to repair; run: sudo "
           "orvanthe-browser setup XXXX-XXXX-XXXX with the client's setup code\n",
       false, [](TestEnv&) {}},
      {"uninstall", {"uninstall", "--quiet"}, 0, WaitLine(Me("uninstall")), false,
       [](TestEnv& t) {
         kittest::PlanMenuRefresh(t);
         kittest::PlanTimerDisabled(t);
       }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Busy m("uninstall");
    tc.plan(m.t);
    // The first pause of the waiting command is when the holder ends.
    m.t.env.Sleep = [&](Duration) {
      if (!m.holder) return;
      m.holder->removeFile();
      fs::remove_all(m.t.at(kKitDir));
      m.holder = std::unexpected(LockError{});
    };
    const std::size_t requests = m.server.RequestCount();
    EXPECT_EQ(m.t.run(tc.args), tc.exit);
    EXPECT_EQ(m.t.err, tc.err);
    EXPECT_EQ(PathExists(m.t.at(kKitDir)), tc.kitDirAfter);
    if (tc.args[0] == "refresh") {
      EXPECT_EQ(m.t.out, "refresh: orvanthe-browser was uninstalled while this run waited; nothing to do\n");
      EXPECT_EQ(m.server.RequestCount(), requests);
    }
    if (tc.args[0] == "setup") {
      const auto loaded = kit::loadState(m.t.env);
      EXPECT_FALSE(loaded.error);
      EXPECT_EQ(loaded.state.ClientName, "Acme Logistics & Co.");
      EXPECT_FALSE(PathExists(m.t.at(kLock))) << "released with its file";
    }
  }
}

// uninstall holds the lock like every changing command, also when the kit
// directory is missing when it starts or goes while it waits: while it
// removes files, no setup or apply can take the lock and write beside it.
TEST(KitLockTest, UninstallHoldsTheLockWhateverTheKitDirectory) {
  struct Case {
    std::string name;
    std::function<void(Busy&)> arrange;
  } cases[] = {
      {"the kit directory is missing when it starts",
       [](Busy& m) {
         m.holder = std::unexpected(LockError{});
         fs::remove_all(m.t.at(kKitDir));
       }},
      {"the kit directory goes while it waits",
       [](Busy& m) {
         // The holder ends the way uninstall does at its first pause.
         m.t.env.Sleep = [&m](Duration) {
           if (!m.holder) return;
           m.holder->removeFile();
           fs::remove_all(m.t.at(kKitDir));
           m.holder = std::unexpected(LockError{});
         };
       }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Busy m("uninstall");
    tc.arrange(m);
    kittest::PlanMenuRefresh(m.t);
    kittest::PlanTimerDisabled(m.t);
    // When uninstall has removed its first file, another command tries the
    // lock, making the kit directory where it is missing, as setup does.
    std::optional<std::expected<KitLock, LockError>> other;
    const kit::Writer out = m.t.env.Stdout;
    m.t.env.Stdout = [&](std::string_view text) {
      out(text);
      if (other || !text.starts_with("policies: removed ")) return;
      kit::Env otherEnv = m.t.env;
      otherEnv.Sleep = [](Duration) {};
      ASSERT_TRUE(otherEnv.ensureStateDir());
      other = kit::lockKit(otherEnv, LockRequest{"setup", 0ms, false, {}});
    };
    EXPECT_EQ(m.t.run({"uninstall", "--quiet"}), 0) << m.t.err;
    ASSERT_TRUE(other) << m.t.out;
    ASSERT_FALSE(*other) << "another command took the lock while uninstall removed files";
    EXPECT_EQ(other->error().kind, LockError::Kind::TimedOut);
    EXPECT_EQ(other->error().holder, Me("uninstall"));
    EXPECT_FALSE(PathExists(m.t.at(kKitDir)));
  }
}

// apply without --config reads the stored configuration once it holds the
// lock: queued behind a setup that switches the client, it writes the new
// client's policies, not the old one's.
TEST(KitLockTest, ApplyReadsTheStoredConfigurationUnderTheLock) {
  Busy m("setup");
  std::string bolt = kittest::AcmeDocument();
  bolt.replace(bolt.find("Acme Logistics & Co."), 20, "Bolt Freight Ltd");
  bolt.replace(bolt.find("/mail/acme"), 10, "/mail/bolt");
  const auto boltConfig = config::Parse(bolt);
  ASSERT_TRUE(boltConfig) << boltConfig.error().message;
  // The setup that holds the lock stores the new client's configuration
  // and ends, at apply's first pause.
  m.t.env.Sleep = [&](Duration) {
    if (!m.holder) return;
    WriteFile(m.t.at(kKitDir + "/config.json"), boltConfig->Canonical());
    m.holder = std::unexpected(LockError{});
  };
  EXPECT_EQ(m.t.run({"apply"}), 0) << m.t.err;
  EXPECT_EQ(m.t.err, WaitLine(Me("setup")));
  for (const policy::Browser& b : policy::Browsers()) {
    EXPECT_EQ(ReadFile(m.t.at(b.PolicyPath())), policy::Document(*boltConfig, b)) << b.Key;
  }
}

}  // namespace
