// The kit directory holds the lock and the state that tells uninstall what
// to remove: the changing commands trust it only when it is a real
// directory that root alone may change, and uninstall removes only what
// lies where the kit writes, whatever state.json says.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.h"
#include "kit/state.h"
#include "policy/browsers.h"
#include "support/kit_fixture.h"
#include "support/testenv.h"

namespace fs = std::filesystem;

namespace {

using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::TestEnv;
using testsupport::WriteFile;

const std::string kKitDir = "/var/lib/orvanthe-browser";

// Every entry below the root, links not followed: its owner, its mode and
// its content (a link: where it leads).
std::map<std::string, std::string> Everything(const std::string& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    std::string what = std::to_string(st.st_uid) + " " + std::to_string(st.st_mode & 07777) + " ";
    if (S_ISLNK(st.st_mode)) what += "-> " + fs::read_symlink(it->path()).string();
    if (S_ISREG(st.st_mode)) what += ReadFile(it->path().string());
    out[it->path().string().substr(root.size())] = what;
  }
  return out;
}

TEST(KitDirTest, ChangingCommandsRefuseAKitDirectoryThatIsNotRootsAlone) {
  const std::string refusal =
      "; only a directory that root alone may change can hold the kit's lock, state and setup code, so nothing was "
      "changed (make it a directory owned by root with mode 0755, or remove it, and run the command again)\n";
  struct Case {
    std::string name;
    std::function<void(TestEnv&)> spoil;
    std::string what;
    bool needsRoot = false;
  } cases[] = {
      {"a link to a directory elsewhere",
       [](TestEnv& t) {
         ASSERT_EQ(::rename(t.at(kKitDir).c_str(), t.at("/var/lib/elsewhere").c_str()), 0);
         ASSERT_EQ(::chmod(t.at("/var/lib/elsewhere").c_str(), 0700), 0);
         ASSERT_EQ(::symlink(t.at("/var/lib/elsewhere").c_str(), t.at(kKitDir).c_str()), 0);
       },
       "it is a symbolic link"},
      {"a file", [](TestEnv& t) {
         fs::remove_all(t.at(kKitDir));
         WriteFile(t.at(kKitDir), "not a directory\n");
       },
       "it is not a directory"},
      {"writable by its group", [](TestEnv& t) { ASSERT_EQ(::chmod(t.at(kKitDir).c_str(), 0775), 0); },
       "it is writable by group or others (mode 0775)"},
      {"writable by everyone", [](TestEnv& t) { ASSERT_EQ(::chmod(t.at(kKitDir).c_str(), 0777), 0); },
       "it is writable by group or others (mode 0777)"},
      {"owned by another user", [](TestEnv& t) { ASSERT_EQ(::chown(t.at(kKitDir).c_str(), 1000, 1000), 0); },
       "it is owned by user 1000, not root", true},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"setup", kittest::kCode}, {"apply"}, {"apply", "--config", kittest::ExampleFile("minimal.json")},
      {"refresh"},               {"uninstall"}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    if (tc.needsRoot && ::geteuid() != 0) continue;
    TestEnv t;
    kittest::MakeMachine(t);
    kittest::ConfigServer server(t);
    t.programs = {"/usr/bin/google-chrome"};
    kittest::PlanSetup(t);
    ASSERT_EQ(t.run({"setup", kittest::kCode}), 0) << t.err;
    t.clearOutput();
    tc.spoil(t);
    const auto before = Everything(t.root.path());
    for (const auto& args : commands) {
      SCOPED_TRACE(args[0] + (args.size() > 1 && args[1] == "--config" ? " --config" : ""));
      EXPECT_EQ(t.run(args), 1);
      EXPECT_EQ(t.err, "cannot prepare " + t.at(kKitDir) + ": " + tc.what + refusal);
      EXPECT_EQ(t.out, "");
      EXPECT_EQ(Everything(t.root.path()), before) << "nothing changed, nothing chmod'ed through a link";
      t.clearOutput();
    }
    // Nothing below the scratch root may stay writable by everyone.
    ::chmod(t.at(kKitDir).c_str(), 0755);
  }
}

// A state.json that names other files (written by whoever could write the
// kit directory, or by hand): uninstall removes only what lies at the
// places the kit writes to, and names each recorded path it leaves.
TEST(KitDirTest, UninstallRemovesOnlyWhereTheKitWrites) {
  TestEnv t;
  kittest::MakeMachine(t);
  const std::string chrome = policy::ByKey("chrome")->PolicyPath();
  WriteFile(t.at(chrome), "{}\n");
  const std::vector<std::string> victims = {"/etc/important.conf", "/home/alice/thesis.txt",
                                            "/etc/systemd/system/other.service", "/etc/cron.daily/other"};
  for (const std::string& v : victims) WriteFile(t.at(v), "not the kit's\n");
  fs::create_directories(t.at("/srv/empty"));
  fs::create_directories(t.at("/etc/opt/chrome/policies/enrollment"));
  kit::State s;
  s.Browser = "chrome";
  s.PolicyFiles = {chrome, victims[0]};
  s.Launchers = {victims[1]};
  s.Units = {victims[2]};
  s.Cron = victims[3];
  s.CreatedDirs = {"/srv/empty", "/etc/opt/chrome/policies/enrollment", "/etc/opt/chrome/../../srv/empty", "/"};
  ASSERT_TRUE(kit::saveState(t.env, s));

  const auto refused = [](const std::string& path) {
    return "uninstall: state.json records " + base::Quote(path) +
           ", which is not a place the kit writes to; it is left as it is\n";
  };
  const std::string warnings = refused(victims[0]) + refused(victims[1]) + refused(victims[2]) +
                               refused("/srv/empty") + refused("/etc/opt/chrome/../../srv/empty") + refused("/") +
                               refused(victims[3]);
  EXPECT_EQ(t.run({"uninstall", "--what-if"}), 0);
  EXPECT_TRUE(t.out.starts_with(warnings)) << t.out;
  for (const std::string& v : victims) EXPECT_EQ(t.out.find("REMOVE  " + v), std::string::npos) << v;
  t.clearOutput();

  EXPECT_EQ(t.run({"uninstall", "--quiet"}), 0) << t.err;
  EXPECT_TRUE(t.out.starts_with(warnings + "policies: removed " + chrome + " (uninstall)\n")) << t.out;
  for (const std::string& v : victims) EXPECT_EQ(ReadFile(t.at(v)), "not the kit's\n") << v;
  EXPECT_TRUE(PathExists(t.at("/srv/empty")));
  EXPECT_FALSE(PathExists(t.at(chrome)));
  EXPECT_FALSE(PathExists(t.at("/etc/opt/chrome/policies/enrollment"))) << "a directory on the way goes";
  EXPECT_FALSE(PathExists(t.at(kKitDir)));
}

}  // namespace
