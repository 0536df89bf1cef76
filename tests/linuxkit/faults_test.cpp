// Faults on a scratch root, with real files and real errors: a policy path
// that is a directory, a read-only policy directory, a full file system, an
// unwritable kit directory, a setup killed at many points, and a refresh
// running side by side with a setup. After each, every file the kit owns
// holds its old or its new content whole, and a following run completes.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <iostream>
#include <map>
#include <set>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "linuxkit/state.h"
#include "support/child.h"
#include "support/kit_fixture.h"
#include "support/testenv.h"
#include "support/tls_server.h"

namespace fs = std::filesystem;

namespace {

using testsupport::Child;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::TestEnv;

const std::string kChromePolicy = "/etc/opt/chrome/policies/managed/orvanthe-browser.json";
const std::string kKitDir = "/var/lib/orvanthe-browser";
const std::string kConfigPath = std::string("/mail/ovb/config/") + kittest::kCanonicalCode + ".json";

// A second client for the same code: every file the kit writes differs from
// the first client's.
std::string BoltDocument() {
  std::string doc = kittest::AcmeDocument();
  for (auto [from, to] : {std::pair<std::string, std::string>{"Acme Logistics & Co.", "Bolt Freight Ltd"},
                          {"#1A5FB4", "#C01C28"},
                          {"acme-enrol_0123456789", "bolt-enrol_9876543210"},
                          {"/mail/acme", "/mail/bolt"}})
    doc.replace(doc.find(from), from.size(), to);
  return doc;
}

// The files under a root that the kit owns, by path relative to the root,
// with their contents. The log (appended, not replaced) and the scratch
// temporary directory are left out.
using Snapshot = std::map<std::string, std::string>;

Snapshot Files(const std::string& root) {
  Snapshot out;
  for (const std::string& rel : testsupport::Tree(root)) {
    const std::string full = root + "/" + rel;
    if (rel.starts_with("tmp") || rel.find("/log.txt") != std::string::npos || !fs::is_regular_file(full)) continue;
    out[rel] = ReadFile(full);
  }
  return out;
}

std::set<std::string> Dirs(const std::string& root) {
  std::set<std::string> out;
  for (const std::string& rel : testsupport::Tree(root))
    if (!rel.starts_with("tmp") && fs::is_directory(root + "/" + rel)) out.insert(rel);
  return out;
}

bool IsTemporary(const std::string& rel) { return rel.ends_with(".tmp"); }

// Every file present now holds its content from `before` or from `after`,
// whole; a file that both have is never missing. Leftover temporary siblings
// are counted, not judged: they are not what any reader opens.
void ExpectOldOrNew(const Snapshot& now, const Snapshot& before, const Snapshot& after, int* temporaries) {
  for (const auto& [rel, content] : now) {
    if (IsTemporary(rel)) {
      ++*temporaries;
      continue;
    }
    const auto b = before.find(rel);
    const auto a = after.find(rel);
    const bool old = b != before.end() && b->second == content;
    const bool fresh = a != after.end() && a->second == content;
    EXPECT_TRUE(old || fresh) << rel << " holds neither its old nor its new content (" << content.size()
                              << " bytes)";
  }
  for (const auto& [rel, content] : before)
    if (after.count(rel)) {
      EXPECT_TRUE(now.count(rel)) << rel << " is missing";
    }
}

// Every JSON file the kit owns parses.
void ExpectParseable(const Snapshot& files) {
  for (const auto& [rel, content] : files) {
    if (!rel.ends_with(".json")) continue;
    EXPECT_TRUE(nlohmann::json::accept(content)) << rel << " is not JSON:\n" << content;
  }
}

// No file below the root but setup-code.txt, logs included, and no output
// holds the setup code in full; setup-code.txt is for root only; nothing is
// writable by everyone.
void ExpectCodeKept(const std::string& root, const std::vector<std::string>& outputs) {
  const auto forms = testsupport::CodeForms(kittest::kCode);
  for (const std::string& rel : testsupport::Tree(root)) {
    const std::string full = root + "/" + rel;
    struct stat st {};
    if (::lstat(full.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
      EXPECT_EQ(st.st_mode & S_IWOTH, 0u) << rel << " is writable by everyone";
    }
    if (rel.ends_with("/setup-code.txt")) {
      EXPECT_EQ(testsupport::Mode(full), 0600) << rel;
    }
    if (!fs::is_regular_file(full) || rel.find("setup-code.txt") != std::string::npos) continue;
    testsupport::ExpectNoCode(forms, ReadFile(full), rel);
  }
  for (const std::string& file : outputs) testsupport::ExpectNoCode(forms, ReadFile(file), file);
}

// The paths whose content differs between two snapshots, one per line.
std::string Diff(const Snapshot& got, const Snapshot& want) {
  std::string out;
  for (const auto& [rel, content] : got) {
    const auto w = want.find(rel);
    if (w == want.end()) out += "  unexpected " + rel + "\n";
    else if (w->second != content) out += "  differs    " + rel + "\n";
  }
  for (const auto& [rel, content] : want)
    if (!got.count(rel)) out += "  missing    " + rel + "\n";
  return out;
}

Snapshot WithoutTemporaries(Snapshot s) {
  std::erase_if(s, [](const auto& kv) { return IsTemporary(kv.first); });
  return s;
}

// ---------------------------------------------------------------------------
// In-process faults.

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    kittest::MakeMachine(t);
    for (const char* v : {"HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) vars.Unset(v);
  }
  testsupport::ScopedEnv vars;
  TestEnv t;
  kittest::ConfigServer server{t};
};

TEST_F(Faults, PolicyPathIsADirectory) {
  fs::create_directories(t.at(kChromePolicy));
  EXPECT_EQ(t.run({"setup", kittest::kCode}), 1);
  EXPECT_TRUE(fs::is_directory(t.at(kChromePolicy))) << "the directory in the way is left alone";
  EXPECT_NE(t.out.find("  problem:    one or more policy files could not be written ("), std::string::npos) << t.out;
  for (const char* other : {"/etc/chromium/policies/managed/orvanthe-browser.json",
                            "/etc/opt/edge/policies/managed/orvanthe-browser.json",
                            "/etc/brave/policies/managed/orvanthe-browser.json"})
    EXPECT_TRUE(fs::is_regular_file(t.at(other))) << other;
  EXPECT_FALSE(PathExists(t.at(kChromePolicy + ".tmp")));
  const auto loaded = linuxkit::loadState(t.env);
  ASSERT_FALSE(loaded.error);
  EXPECT_EQ(loaded.state.PolicyFiles.size(), 3u);
  ExpectParseable(Files(t.root.path()));

  // Once the directory is gone, setup completes; uninstall then removes it all.
  fs::remove(t.at(kChromePolicy));
  EXPECT_EQ(t.run({"setup", kittest::kCode}), 0) << t.err;
  EXPECT_TRUE(fs::is_regular_file(t.at(kChromePolicy)));
  EXPECT_EQ(t.run({"uninstall", "--quiet"}), 0) << t.err;
  EXPECT_TRUE(Files(t.root.path()).empty());
}

// ---------------------------------------------------------------------------
// Faults inside a private mount namespace: the test program runs again as a
// child under `unshare --mount`, where the DISABLED_ test of the same name
// mounts what it needs; the mounts vanish with the child.

class MountGuard {
 public:
  MountGuard() = default;
  ~MountGuard() {
    for (auto it = targets_.rbegin(); it != targets_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }
  /// Makes the directory a read-only view of itself.
  void ReadOnly(const std::string& dir) {
    ASSERT_EQ(::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr), 0) << dir << ": " << strerror(errno);
    targets_.push_back(dir);
    ASSERT_EQ(::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
        << dir << ": " << strerror(errno);
  }
  /// Mounts a tmpfs of that size on the directory.
  void Tmpfs(const std::string& dir, const std::string& size) {
    ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()), 0)
        << dir << ": " << strerror(errno);
    targets_.push_back(dir);
  }
  void Undo(const std::string& dir) {
    ::umount2(dir.c_str(), MNT_DETACH);
    std::erase(targets_, dir);
  }

 private:
  std::vector<std::string> targets_;
};

void RunInMountNamespace(const std::string& test) {
  std::string why;
  if (!testsupport::MountNamespacesWork(&why)) GTEST_SKIP() << "no private mount namespace: " << why;
  testsupport::ScratchDir dir;
  const std::string output = dir.path() + "/child.txt";
  Child child({"DISABLED_FaultsInMountNamespace." + test, {}, output, true});
  const int code = child.Wait();
  EXPECT_EQ(code, 0) << "the child run failed:\n" << ReadFile(output);
}

TEST(FaultsMounted, ReadOnlyPolicyDirectory) { RunInMountNamespace("ReadOnlyPolicyDirectory"); }
TEST(FaultsMounted, FullFileSystem) { RunInMountNamespace("FullFileSystem"); }
TEST(FaultsMounted, UnwritableKitDirectory) { RunInMountNamespace("UnwritableKitDirectory"); }

class DISABLED_FaultsInMountNamespace : public Faults {};

TEST_F(DISABLED_FaultsInMountNamespace, ReadOnlyPolicyDirectory) {
  ASSERT_EQ(t.run({"setup", kittest::kCode}), 0) << t.err;
  const Snapshot acme = Files(t.root.path());
  server.Answer(200, BoltDocument());
  MountGuard mounts;
  mounts.ReadOnly(t.at("/etc/opt/chrome/policies/managed"));
  if (HasFatalFailure()) return;

  t.clearOutput();
  EXPECT_EQ(t.run({"setup", kittest::kCode}), 1);
  EXPECT_EQ(ReadFile(t.at(kChromePolicy)), acme.at(kChromePolicy.substr(1))) << "the old policy stays whole";
  EXPECT_NE(t.out.find("  problem:    one or more policy files could not be written ("), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("Read-only file system"), std::string::npos) << t.out;
  EXPECT_NE(ReadFile(t.at("/etc/chromium/policies/managed/orvanthe-browser.json")),
            acme.at("etc/chromium/policies/managed/orvanthe-browser.json"))
      << "the other browsers get the new policy";
  ExpectParseable(Files(t.root.path()));

  t.clearOutput();
  EXPECT_EQ(t.run({"refresh"}), 1) << t.out;
  EXPECT_EQ(ReadFile(t.at(kChromePolicy)), acme.at(kChromePolicy.substr(1)));

  mounts.Undo(t.at("/etc/opt/chrome/policies/managed"));
  t.clearOutput();
  EXPECT_EQ(t.run({"setup", kittest::kCode}), 0) << t.err;
  EXPECT_NE(ReadFile(t.at(kChromePolicy)), acme.at(kChromePolicy.substr(1)));
  EXPECT_EQ(t.run({"uninstall", "--quiet"}), 0) << t.err;
  EXPECT_TRUE(Files(t.root.path()).empty());
}

TEST_F(DISABLED_FaultsInMountNamespace, FullFileSystem) {
  // The whole scratch machine lives on a small tmpfs.
  MountGuard mounts;
  mounts.Tmpfs(t.root.path(), "2m");
  if (HasFatalFailure()) return;
  fs::create_directories(t.root.path() + "/tmp");
  kittest::MakeMachine(t);
  ASSERT_EQ(t.run({"setup", kittest::kCode}), 0) << t.err;
  const Snapshot acme = Files(t.root.path());
  server.Answer(200, BoltDocument());

  // Fill it to the last byte.
  const std::string filler = t.root.path() + "/filler";
  {
    std::ofstream f(filler, std::ios::binary);
    const std::string block(4096, 'x');
    while (f.write(block.data(), block.size())) {
    }
  }
  {
    std::ofstream f(filler, std::ios::binary | std::ios::app);
    while (f.put('x')) f.flush();
  }

  for (const std::vector<std::string>& args : {std::vector<std::string>{"setup", kittest::kCode},
                                               std::vector<std::string>{"refresh"}}) {
    SCOPED_TRACE(args[0]);
    t.clearOutput();
    EXPECT_EQ(t.run(args), 1) << t.out << t.err;
    EXPECT_NE((t.out + t.err).find("No space left on device"), std::string::npos) << t.out << t.err;
    Snapshot now = Files(t.root.path());
    now.erase("filler");
    EXPECT_EQ(Diff(WithoutTemporaries(now), acme), "") << "every file keeps its old content whole";
  }

  fs::remove(filler);
  t.clearOutput();
  EXPECT_EQ(t.run({"setup", kittest::kCode}), 0) << t.err;
  const Snapshot bolt = Files(t.root.path());
  for (const auto& [rel, content] : bolt) EXPECT_FALSE(IsTemporary(rel)) << rel << " was left behind";
  EXPECT_NE(bolt.at(kChromePolicy.substr(1)), acme.at(kChromePolicy.substr(1)));
  ExpectParseable(bolt);
}

TEST_F(DISABLED_FaultsInMountNamespace, UnwritableKitDirectory) {
  ASSERT_EQ(t.run({"setup", kittest::kCode}), 0) << t.err;
  const Snapshot acme = Files(t.root.path());
  server.Answer(200, BoltDocument());
  MountGuard mounts;
  mounts.ReadOnly(t.at(kKitDir));
  if (HasFatalFailure()) return;

  t.clearOutput();
  EXPECT_EQ(t.run({"setup", kittest::kCode}), 1);
  EXPECT_NE(t.err.find("cannot prepare " + t.at(kKitDir) + ": "), std::string::npos) << t.err;
  EXPECT_EQ(Diff(Files(t.root.path()), acme), "") << "nothing changes when the kit directory cannot be written";

  t.clearOutput();
  EXPECT_EQ(t.run({"refresh"}), 1);
  EXPECT_EQ(Diff(Files(t.root.path()), acme), "");

  t.clearOutput();
  EXPECT_EQ(t.run({"uninstall", "--quiet"}), 0) << t.err;
  EXPECT_EQ(Diff(Files(t.root.path()), Snapshot{{"var/lib/orvanthe-browser/config.json", acme.at("var/lib/orvanthe-browser/config.json")},
                                            {"var/lib/orvanthe-browser/setup-code.txt", acme.at("var/lib/orvanthe-browser/setup-code.txt")},
                                            {"var/lib/orvanthe-browser/state.json", acme.at("var/lib/orvanthe-browser/state.json")}}), "")
      << "everything outside the kit directory is removed";

  mounts.Undo(t.at(kKitDir));
  t.clearOutput();
  EXPECT_EQ(t.run({"uninstall", "--quiet"}), 0) << t.err;
  EXPECT_TRUE(Files(t.root.path()).empty());
}

const std::string kStateFile = "var/lib/orvanthe-browser/state.json";

void ExpectSameStateButCreatedDirs(const std::string& got, const std::string& want) {
  auto g = nlohmann::json::parse(got, nullptr, false);
  auto w = nlohmann::json::parse(want, nullptr, false);
  ASSERT_FALSE(g.is_discarded()) << got;
  ASSERT_FALSE(w.is_discarded()) << want;
  g.erase("created_dirs");
  w.erase("created_dirs");
  EXPECT_EQ(g, w);
}

// ---------------------------------------------------------------------------
// Child processes that run one command of the kit on a given root, against
// the configuration server of the parent.

constexpr const char* kRootVar = "OVB_FAULT_ROOT";
constexpr const char* kPrefixVar = "OVB_FAULT_CONFIG_PREFIX";
constexpr const char* kCAVar = "OVB_FAULT_CA";
constexpr const char* kArgsVar = "OVB_FAULT_ARGS";

// The child: the kit's dispatcher with a scratch root, fakes for systemd and
// programs, and the parent's server. Exits with the command's code.
TEST(DISABLED_FaultChild, RunCommand) {
  linuxkit::Env env;
  env.Version = "1.0.0";
  env.Arch = "amd64";
  env.Root = testsupport::ChildVar(kRootVar);
  env.Stdout = [](std::string_view s) { (void)!::write(1, s.data(), s.size()); };
  env.Stderr = [](std::string_view s) { (void)!::write(2, s.data(), s.size()); };
  fetch::Options o;
  o.caFile = testsupport::ChildVar(kCAVar);
  env.HTTP = std::make_shared<fetch::Client>(o);
  env.URLs = linuxkit::DefaultURLs();
  env.URLs.ConfigPrefix = testsupport::ChildVar(kPrefixVar);
  env.Now = [] { return std::chrono::system_clock::now(); };
  env.Sleep = [](linuxkit::Duration) {};
  env.Exists = [](const std::string&) { return false; };
  env.IsRoot = [] { return true; };
  env.Sys = std::make_shared<testsupport::FakeSystem>();
  env.Proc = std::make_shared<testsupport::FakeRunner>();
  env.ExePath = [] { return base::Result<std::string>("/usr/bin/orvanthe-browser"); };
  env.Lstat = [](const std::string& p) -> base::Result<linuxkit::EntryInfo> {
    return linuxkit::EntryInfo{0, 0755, p == "/usr/bin/orvanthe-browser" ? linuxkit::EntryKind::File
                                                                          : linuxkit::EntryKind::Directory};
  };
  env.TempDir = [root = env.Root] { return root + "/tmp"; };
  std::vector<std::string> args;
  std::string word;
  for (char c : testsupport::ChildVar(kArgsVar) + " ") {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      args.push_back(word), word.clear();
    }
  }
  testsupport::ChildReady();
  testsupport::ChildExit(linuxkit::Run(env, args));
}

class ChildRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) vars.Unset(v);
    Serve(kittest::AcmeDocument());
  }
  void Serve(const std::string& doc) { server.Handle(kConfigPath, testsupport::Route::Answer(200, doc)); }

  // Starts the command on the root; standard output and error go to `output`.
  std::unique_ptr<Child> Start(const std::string& root, const std::string& args, const std::string& output) {
    return std::make_unique<Child>(Child::Options{"DISABLED_FaultChild.RunCommand",
                                                  {{kRootVar, root},
                                                   {kPrefixVar, server.URL("/mail/ovb/config/")},
                                                   {kCAVar, testsupport::SharedPKI().caFile()},
                                                   {kArgsVar, args}},
                                                  output});
  }
  // Runs the command to its end; its exit code.
  int Run(const std::string& root, const std::string& args) {
    const std::string output = work.path() + "/last-output.txt";
    auto c = Start(root, args, output);
    const int code = c->Wait();
    if (code != 0) ADD_FAILURE() << args << " on " << root << ":\n" << ReadFile(output);
    ExpectCodeKept(root, {output});
    return code;
  }
  // A fresh machine root: the system directories a desktop has.
  std::string NewRoot(const std::string& name) {
    const std::string root = work.path() + "/" + name;
    for (const char* d : {"/tmp", "/etc/opt", "/etc/systemd/system", "/usr/share/applications", "/var/lib", "/usr/bin"})
      fs::create_directories(root + d);
    return root;
  }
  std::string CopyRoot(const std::string& from, const std::string& name) {
    const std::string root = work.path() + "/" + name;
    fs::copy(from, root, fs::copy_options::recursive);
    return root;
  }

  testsupport::ScopedEnv vars;
  testsupport::TLSServer server;
  testsupport::ScratchDir work;
};

// Kills `setup` (the Bolt configuration) at many points between its start
// and its end, once on a fresh machine and once over a complete Acme setup;
// then runs setup or uninstall to their end.
TEST_F(ChildRuns, SetupKilledAtManyPoints) {
  const std::string fresh = NewRoot("fresh");
  const std::string acmeRoot = CopyRoot(fresh, "acme");
  ASSERT_EQ(Run(acmeRoot, "setup K7PQ-M2XR-9TZD"), 0);
  const Snapshot acme = Files(acmeRoot);
  const std::set<std::string> machineDirs = Dirs(fresh);
  Serve(BoltDocument());

  // How long an undisturbed run takes, from its start to its end.
  const std::string boltRoot = CopyRoot(acmeRoot, "bolt");
  auto probe = Start(boltRoot, "setup K7PQ-M2XR-9TZD", work.path() + "/probe.txt");
  ASSERT_TRUE(probe->WaitReady());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(probe->Wait(), 0) << ReadFile(work.path() + "/probe.txt");
  const auto runTime = std::chrono::steady_clock::now() - start;
  const Snapshot bolt = Files(boltRoot);
  ASSERT_NE(bolt, acme);

  struct Case {
    std::string name;
    const std::string* base;
    const Snapshot* before;
  };
  const Snapshot nothing;
  const Case cases[] = {{"fresh machine", &fresh, &nothing}, {"over the Acme setup", &acmeRoot, &acme}};
  constexpr int kPoints = 24;
  for (const auto& tc : cases) {
    int killedEarly = 0, temporaries = 0;
    for (int i = 0; i < kPoints; ++i) {
      SCOPED_TRACE(tc.name + ", point " + std::to_string(i));
      const std::string root = CopyRoot(*tc.base, "kill-" + std::to_string(i) + (tc.before == &acme ? "a" : "f"));
      const auto delay = runTime * (i + 1) / kPoints;
      auto child = Start(root, "setup K7PQ-M2XR-9TZD", work.path() + "/killed.txt");
      ASSERT_TRUE(child->WaitReady());
      std::this_thread::sleep_for(delay);
      child->Kill();
      const int code = child->Wait();
      killedEarly += code == 128 + SIGKILL;
      ExpectCodeKept(root, {work.path() + "/killed.txt"});
      ExpectOldOrNew(Files(root), *tc.before, bolt, &temporaries);
      ExpectParseable(WithoutTemporaries(Files(root)));

      if (i % 2 == 0) {
        ASSERT_EQ(Run(root, "setup K7PQ-M2XR-9TZD"), 0);
        Snapshot now = Files(root);
        if (tc.before == &nothing) {
          // The directories that the killed run created before it could save
          // the state are not known to the next one; nothing else differs.
          ExpectSameStateButCreatedDirs(now.at(kStateFile), bolt.at(kStateFile));
          now[kStateFile] = bolt.at(kStateFile);
        }
        EXPECT_EQ(Diff(now, bolt), "") << "a following setup completes the machine";
      } else {
        ASSERT_EQ(Run(root, "uninstall --quiet"), 0);
        const Snapshot left = Files(root);
        EXPECT_TRUE(left.empty()) << "uninstall left " << left.begin()->first;
        if (tc.before == &acme) {
          EXPECT_EQ(Dirs(root), machineDirs);
        }
      }
      fs::remove_all(root);
    }
    // Most points must fall inside the run; otherwise the test proves little.
    EXPECT_GE(killedEarly, kPoints / 2) << tc.name;
    std::cout << "[          ] " << tc.name << ": " << killedEarly << " of " << kPoints
              << " runs killed before their end, " << temporaries << " temporary files left by them\n";
  }
}

// Setup (Bolt) and refresh run at the same time on a machine set up for
// Acme: both finish, and every file is whole and parseable.
TEST_F(ChildRuns, RefreshAndSetupSideBySide) {
  const std::string acmeRoot = NewRoot("acme");
  ASSERT_EQ(Run(acmeRoot, "setup K7PQ-M2XR-9TZD"), 0);
  Serve(BoltDocument());
  const std::string boltRoot = CopyRoot(acmeRoot, "bolt");
  ASSERT_EQ(Run(boltRoot, "setup K7PQ-M2XR-9TZD"), 0);
  Snapshot bolt = Files(boltRoot);
  bolt.erase("var/lib/orvanthe-browser/state.json");

  constexpr int kRounds = 12;
  for (int i = 0; i < kRounds; ++i) {
    SCOPED_TRACE("round " + std::to_string(i));
    const std::string root = CopyRoot(acmeRoot, "side-" + std::to_string(i));
    auto setup = Start(root, "setup K7PQ-M2XR-9TZD", work.path() + "/setup.txt");
    auto refresh = Start(root, "refresh", work.path() + "/refresh.txt");
    EXPECT_EQ(setup->Wait(), 0) << ReadFile(work.path() + "/setup.txt");
    EXPECT_EQ(refresh->Wait(), 0) << ReadFile(work.path() + "/refresh.txt");
    ExpectCodeKept(root, {work.path() + "/setup.txt", work.path() + "/refresh.txt"});
    Snapshot now = Files(root);
    ExpectParseable(now);
    TestEnv reader;
    reader.env.Root = root;
    const auto loaded = linuxkit::loadState(reader.env);
    EXPECT_FALSE(loaded.error) << loaded.error->message;
    EXPECT_EQ(loaded.state.ClientName, "Bolt Freight Ltd");
    now.erase("var/lib/orvanthe-browser/state.json");
    EXPECT_EQ(Diff(now, bolt), "");
    fs::remove_all(root);
  }
}

}  // namespace
