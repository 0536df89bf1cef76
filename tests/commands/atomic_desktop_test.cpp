// An atomic desktop (Fedora Silverblue, openSUSE Aeon): /usr is read-only
// and /usr/local a link into /var. The launchers go to
// /usr/local/share/applications, stay there once recorded, and every
// command finds them there.
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/state.h"
#include "support/kit_fixture.h"
#include "support/mounts.h"
#include "support/testenv.h"

namespace fs = std::filesystem;

namespace {

using testsupport::MountGuard;
using testsupport::PathExists;
using testsupport::Tree;
using testsupport::WriteFile;
using Strings = std::vector<std::string>;

const std::string kLocalDir = "/usr/local/share/applications";
const std::string kLocalWork = kLocalDir + "/orvanthe-browser-work.desktop";
const std::string kLocalPrivate = kLocalDir + "/orvanthe-browser-private.desktop";
const std::string kWork = "/usr/share/applications/orvanthe-browser-work.desktop";
const std::string kState = "/var/lib/orvanthe-browser/state.json";
const std::string kKitFilesInPlace = "  verdict:    all in place, as the kit wrote them\n";

// A set-up machine in the making whose /usr/local leads into /var, as on
// an ostree system.
struct AtomicMachine : kittest::Machine {
  AtomicMachine() {
    fs::create_directories(t.at("/var/usrlocal"));
    fs::create_directory_symlink("../var/usrlocal", t.at("/usr/local"));
    // The system's own menu entries, in the image.
    WriteFile(t.at("/usr/share/applications/org.mozilla.firefox.desktop"), "[Desktop Entry]\n");
  }
  void planMenuRefresh() { t.sys->expect("DesktopDatabaseChanged " + t.at(kLocalDir)); }
  Strings launchers() const { return kit::loadState(t.env).state.Launchers; }
  // Runs the command and gives its exit code, with the output kept for the
  // checks that follow.
  int run(const Strings& args) {
    t.clearOutput();
    return t.run(args);
  }
};

// Setup, status and verify find the launchers under /usr/local.
void ExpectSetUpUnderUsrLocal(AtomicMachine& m) {
  m.planMenuRefresh();
  kittest::PlanTimerEnabled(m.t);
  ASSERT_EQ(m.run({"setup", kittest::kCode}), 0) << m.t.out << m.t.err;
  EXPECT_NE(m.t.out.find("launchers: wrote " + kLocalWork + "\n"), std::string::npos) << m.t.out;
  EXPECT_TRUE(fs::is_regular_file(m.t.at(kLocalWork)));
  EXPECT_TRUE(fs::is_regular_file(m.t.at(kLocalPrivate)));
  EXPECT_TRUE(fs::is_regular_file(m.t.at("/var/usrlocal/share/applications/orvanthe-browser-work.desktop")));
  EXPECT_EQ(m.launchers(), (Strings{kLocalWork, kLocalPrivate}));
  m.t.sys->unit = {true, true};

  EXPECT_EQ(m.run({"status"}), 0);
  EXPECT_NE(m.t.out.find("launcher:   " + kLocalWork + " present\nlauncher:   " + kLocalPrivate + " present\n"),
            std::string::npos)
      << m.t.out;
  EXPECT_EQ(m.run({"status", "--json"}), 0);
  EXPECT_NE(m.t.out.find("\"path\": \"" + kLocalWork + "\",\n      \"present\": true"), std::string::npos) << m.t.out;
  EXPECT_EQ(m.run({"verify"}), 0) << m.t.out << m.t.err;
  EXPECT_NE(m.t.out.find(kKitFilesInPlace), std::string::npos) << m.t.out;
}

// Repair puts a lost launcher back where the state records it, and a lost
// state record is rebuilt from the launchers found there.
void ExpectRepairedUnderUsrLocal(AtomicMachine& m) {
  ::unlink(m.t.at(kLocalPrivate).c_str());
  EXPECT_EQ(m.run({"verify"}), 1);
  EXPECT_NE(m.t.out.find(kLocalPrivate + " is missing"), std::string::npos) << m.t.out;
  m.planMenuRefresh();
  EXPECT_EQ(m.run({"repair"}), 0) << m.t.out << m.t.err;
  EXPECT_TRUE(fs::is_regular_file(m.t.at(kLocalPrivate)));

  ::unlink(m.t.at(kState).c_str());
  EXPECT_EQ(m.run({"repair"}), 0) << m.t.out << m.t.err;
  EXPECT_NE(m.t.out.find("repair: found the kit's " + kLocalWork + "\n"), std::string::npos) << m.t.out;
  EXPECT_EQ(m.launchers(), (Strings{kLocalWork, kLocalPrivate}));
  EXPECT_EQ(m.run({"verify"}), 0) << m.t.out << m.t.err;
}

// Uninstall takes the launchers from /usr/local as from anywhere the kit
// writes, and leaves no recorded path aside.
void ExpectUninstalled(AtomicMachine& m) {
  m.planMenuRefresh();
  kittest::PlanTimerDisabled(m.t);
  EXPECT_EQ(m.run({"uninstall"}), 0) << m.t.out << m.t.err;
  EXPECT_NE(m.t.out.find("launchers: removed " + kLocalWork + "\nlaunchers: removed " + kLocalPrivate + "\n"),
            std::string::npos)
      << m.t.out;
  EXPECT_EQ(m.t.out.find("not a place the kit writes to"), std::string::npos) << m.t.out;
  EXPECT_FALSE(PathExists(m.t.at(kLocalWork)));
  EXPECT_FALSE(PathExists(m.t.at(kLocalPrivate)));
}

TEST(AtomicDesktopTest, ReadOnlyUsr) {
  testsupport::RunInMountNamespace("DISABLED_AtomicDesktopInMountNamespace.ReadOnlyUsr");
}

TEST(DISABLED_AtomicDesktopInMountNamespace, ReadOnlyUsr) {
  AtomicMachine m;
  const std::set<std::string> usr = Tree(m.t.at("/usr"));
  MountGuard mounts;
  mounts.ReadOnly(m.t.at("/usr"));
  if (HasFatalFailure()) return;

  ExpectSetUpUnderUsrLocal(m);
  EXPECT_EQ(m.run({"refresh"}), 0) << m.t.out << m.t.err;
  ExpectRepairedUnderUsrLocal(m);

  // /usr writable again: nothing moves behind the administrator's back.
  mounts.Undo(m.t.at("/usr"));
  kittest::PlanTimerEnabled(m.t);
  EXPECT_EQ(m.run({"setup", kittest::kCode}), 0) << m.t.out << m.t.err;
  ::unlink(m.t.at(kLocalWork).c_str());
  m.planMenuRefresh();
  EXPECT_EQ(m.run({"repair"}), 0) << m.t.out << m.t.err;
  EXPECT_TRUE(fs::is_regular_file(m.t.at(kLocalWork)));
  EXPECT_EQ(m.run({"verify"}), 0) << m.t.out << m.t.err;
  EXPECT_EQ(Tree(m.t.at("/usr")), usr) << "nothing is written under /usr";

  ExpectUninstalled(m);
  EXPECT_EQ(Tree(m.t.at("/usr")), usr);
}

// The ostree marker alone tells a read-only /usr; an ordinary machine keeps
// /usr/share/applications.
TEST(AtomicDesktopTest, OstreeMarker) {
  AtomicMachine m;
  WriteFile(m.t.at("/run/ostree-booted"), "");
  EXPECT_EQ(m.run({"setup", "--what-if", kittest::kCode}), 0) << m.t.err;
  EXPECT_NE(m.t.out.find("SET     " + kLocalWork + "   # launcher \"Acme Logistics & Co Work\"\n"), std::string::npos)
      << m.t.out;
  EXPECT_FALSE(PathExists(m.t.at("/var/usrlocal/share")));
  ExpectSetUpUnderUsrLocal(m);
  EXPECT_FALSE(PathExists(m.t.at(kWork)));
  ExpectUninstalled(m);
}

}  // namespace
