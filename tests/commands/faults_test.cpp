// Faults on a scratch root, with real files and real errors: a policy path
// that is a directory, a read-only policy directory, a full file system, an
// unwritable kit directory, a setup killed at many points, a refresh
// running side by side with a setup or an uninstall, and leftovers of cut-short
// writes that another user holds. After each, every file the kit owns holds
// its old or its new content whole, and a following run completes.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "commands/run.h"
#include "config/config.h"
#include "kit/env.h"
#include "kit/state.h"
#include "placement/policy_files.h"
#include "policy/browsers.h"
#include "policy/chromium.h"
#include "selfupdate/selfupdate.h"
#include "support/child.h"
#include "support/kit_fixture.h"
#include "support/mounts.h"
#include "support/signing.h"
#include "support/testenv.h"
#include "support/tls_server.h"

namespace fs = std::filesystem;

namespace {

using testsupport::Child;
using testsupport::MountGuard;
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

// A temporary file of an atomic write: "<name>.tmp" of earlier kit versions
// or "<name>.<12 hex digits>.tmp".
bool IsTemporary(const std::string& rel) { return rel.ends_with(".tmp"); }

// The kit lock's file, which a killed command leaves behind.
bool IsLockFile(const std::string& rel) { return rel == kKitDir.substr(1) + "/lock"; }

// Every file present now holds its content from `before` or from `after`,
// whole; a file that both have is never missing. Leftover temporary siblings
// are counted, not judged: they are not what any reader opens.
void ExpectOldOrNew(const Snapshot& now, const Snapshot& before, const Snapshot& after, int* temporaries) {
  for (const auto& [rel, content] : now) {
    if (IsTemporary(rel)) {
      ++*temporaries;
      continue;
    }
    if (IsLockFile(rel)) continue;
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
    // These scenarios judge the files that faults leave; how systemd is
    // asked along the way is the command tests' business.
    t.sys->allowAny();
  }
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
  // The temporary file lay above the managed directory, where the browser
  // does not look, and is gone again.
  const std::string failed = "policies: cannot write " + kChromePolicy + " (Google Chrome): rename " +
                             t.at("/etc/opt/chrome/policies/orvanthe-browser.json.");
  EXPECT_NE(t.out.find(failed), std::string::npos) << t.out;
  for (const std::string& rel : testsupport::Tree(t.root.path())) EXPECT_FALSE(IsTemporary(rel)) << rel;
  const auto loaded = kit::loadState(t.env);
  ASSERT_FALSE(loaded.error);
  // The three other policy files, Chrome's enrolment file and Firefox's
  // policies.json.
  EXPECT_EQ(loaded.state.PolicyFiles.size(), 5u);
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

void RunInMountNamespace(const std::string& test) {
  testsupport::RunInMountNamespace("DISABLED_FaultsInMountNamespace." + test);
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
    EXPECT_EQ(Diff(now, acme), "") << "every file keeps its old content whole, and no temporary file stays";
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
constexpr const char* kManifestVar = "OVB_FAULT_MANIFEST";
constexpr const char* kKeyVar = "OVB_FAULT_KEY";
constexpr const char* kInteractiveVar = "OVB_FAULT_INTERACTIVE";

// The child: the kit's dispatcher with a scratch root, fakes for systemd and
// programs, and the parent's server. Exits with the command's code.
TEST(DISABLED_FaultChild, RunCommand) {
  kit::Env env;
  env.Version = "1.0.0";
  env.Arch = "amd64";
  env.Root = testsupport::ChildVar(kRootVar);
  env.Stdout = [](std::string_view s) { (void)!::write(1, s.data(), s.size()); };
  env.Stderr = [](std::string_view s) { (void)!::write(2, s.data(), s.size()); };
  fetch::Options o;
  o.caFile = testsupport::ChildVar(kCAVar);
  env.HTTP = std::make_shared<fetch::Client>(o);
  env.URLs = kit::DefaultURLs();
  env.URLs.ConfigPrefix = testsupport::ChildVar(kPrefixVar);
  env.URLs.ManifestURL = testsupport::ChildVar(kManifestVar);
  env.URLs.ManifestSigURL = env.URLs.ManifestURL + ".sig";
  if (auto keys = selfupdate::ParsePublicKeys(testsupport::ChildVar(kKeyVar)); keys) env.PubKeys = *keys;
  env.Interactive = [] { return testsupport::ChildVar(kInteractiveVar) == "1"; };
  env.Now = [] { return std::chrono::system_clock::now(); };
  // The real sleep: a command that waits for the kit lock waits for real.
  env.Sleep = [](kit::Duration d) { std::this_thread::sleep_for(d); };
  env.Exists = [](const std::string&) { return false; };
  env.IsRoot = [] { return true; };
  // The parent judges the files the command leaves, not its calls to
  // systemd; no command here runs a program.
  auto sys = std::make_shared<testsupport::FakeSystem>();
  sys->allowAny();
  env.Sys = sys;
  env.Proc = std::make_shared<testsupport::FakeRunner>();
  env.ExePath = [] { return base::Result<std::string>("/usr/bin/orvanthe-browser"); };
  env.Lstat = [](const std::string& p) -> base::Result<base::fs::EntryInfo> {
    return base::fs::EntryInfo{0, 0755, p == "/usr/bin/orvanthe-browser" ? base::fs::EntryKind::File
                                                                          : base::fs::EntryKind::Directory};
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
  testsupport::ChildExit(commands::Run(env, args));
}

// A door at which the server's answers to one path wait while it is
// closed, so that a test can hold a command in the middle of its network
// work for as long as it needs.
class Gate {
 public:
  void Close() {
    std::lock_guard lock(mutex_);
    open_ = false;
    arrived_ = 0;
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  /// On the server's thread: counts the request and waits until the door opens.
  void Pass() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  /// The requests that arrived since the door was closed.
  int Arrived() {
    std::lock_guard lock(mutex_);
    return arrived_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int arrived_ = 0;
};

// Waits until the condition holds, at most a minute (far more than any of
// the runs here needs); whether it came true.
bool Eventually(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool Holds(const std::string& file, const std::string& text) {
  return PathExists(file) && ReadFile(file).find(text) != std::string::npos;
}

constexpr std::string_view kManifestPath = "/download/manifest.json";
class ChildRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    Serve(kittest::AcmeDocument());
    // The configuration goes through the gate; the manifest and its
    // signature have routes (or 404) unless a test gates the manifest.
    server.HandleOthers([this](const std::string& path) -> std::optional<testsupport::Route> {
      if (path == kConfigPath) {
        configGate.Pass();
        std::lock_guard lock(docMutex);
        return testsupport::Route::Answer(200, doc);
      }
      if (path == kManifestPath) manifestGate.Pass();
      std::lock_guard lock(docMutex);
      if (manifest.empty()) return std::nullopt;
      if (path == kManifestPath) return testsupport::Route::Answer(200, manifest);
      if (path == std::string(kManifestPath) + ".sig") return testsupport::Route::Answer(200, signature);
      return std::nullopt;
    });
  }
  void TearDown() override {
    configGate.Open();
    manifestGate.Open();
  }
  void Serve(const std::string& d) {
    std::lock_guard lock(docMutex);
    doc = d;
  }
  // Publishes a validly signed update manifest for the version.
  void ServeManifest(const testsupport::SigningKey& key, const std::string& version) {
    std::lock_guard lock(docMutex);
    manifest = "{\"version\": \"" + version + "\", \"installer\": \"OrvantheBrowser-Setup-" + version +
               ".exe\", \"sha256\": \"" + std::string(64, 'a') + "\", \"authenticode\": true}\n";
    signature = testsupport::SignatureFile(key, manifest);
  }

  // Starts the command on the root; standard output and error go to `output`.
  std::unique_ptr<Child> Start(const std::string& root, const std::string& args, const std::string& output) {
    std::map<std::string, std::string> v = {{kRootVar, root},
                                            {kPrefixVar, server.URL("/mail/ovb/config/")},
                                            {kCAVar, testsupport::SharedPKI().caFile()},
                                            {kManifestVar, server.URL(kManifestPath)},
                                            {kArgsVar, args}};
    v.insert(childVars.begin(), childVars.end());
    return std::make_unique<Child>(Child::Options{"DISABLED_FaultChild.RunCommand", v, output});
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

  // The gates outlive the server, whose threads may wait at them until
  // TearDown opens them.
  Gate configGate;
  Gate manifestGate;
  std::mutex docMutex;
  std::string doc, manifest, signature;  ///< what the server answers
  std::map<std::string, std::string> childVars;  ///< added to every child's environment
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
    const auto loaded = kit::loadState(reader.env);
    EXPECT_FALSE(loaded.error) << loaded.error->message;
    EXPECT_EQ(loaded.state.ClientName, "Bolt Freight Ltd");
    now.erase("var/lib/orvanthe-browser/state.json");
    EXPECT_EQ(Diff(now, bolt), "");
    fs::remove_all(root);
  }
}

// An uninstall typed while the daily refresh waits for the server waits for
// the refresh to end, and then removes everything, the refresh's writes
// included: the machine is not left looking set up without a timer or code.
TEST_F(ChildRuns, UninstallWaitsForARefreshAndRemovesItsWrites) {
  const std::string fresh = NewRoot("fresh");
  const std::string root = CopyRoot(fresh, "machine");
  ASSERT_EQ(Run(root, "setup K7PQ-M2XR-9TZD"), 0);
  Serve(BoltDocument());  // the refresh rewrites every policy file

  configGate.Close();
  const std::string refreshOut = work.path() + "/refresh.txt", uninstallOut = work.path() + "/uninstall.txt";
  auto refresh = Start(root, "refresh", refreshOut);
  ASSERT_TRUE(Eventually([&] { return configGate.Arrived() == 1; })) << ReadFile(refreshOut);

  auto uninstall = Start(root, "uninstall --quiet", uninstallOut);
  const std::string waiting = "Another orvanthe-browser command (refresh, process ";
  EXPECT_TRUE(Eventually([&] { return Holds(uninstallOut, waiting); })) << ReadFile(uninstallOut);
  configGate.Open();

  EXPECT_EQ(refresh->Wait(), 0) << ReadFile(refreshOut);
  EXPECT_EQ(uninstall->Wait(), 0) << ReadFile(uninstallOut);
  const std::string said = ReadFile(uninstallOut);
  if (const std::size_t at = said.find(waiting); at != std::string::npos) {
    const std::size_t close = said.find(')', at);
    EXPECT_EQ(said.substr(close, said.find('\n', at) - close + 1),
              ") is running; waiting up to 15 minutes for it to finish.\n")
        << said;
  }
  EXPECT_NE(ReadFile(refreshOut).find("refresh: 5 policy file(s) changed"), std::string::npos) << ReadFile(refreshOut);
  const Snapshot left = Files(root);
  EXPECT_TRUE(left.empty()) << "uninstall left " << left.begin()->first;
  EXPECT_EQ(Dirs(root), Dirs(fresh)) << "the kit directory goes too";
}

// A setup typed while the daily refresh checks the update manifest waits for
// the refresh, so that it does not save the state it loaded before the
// refresh recorded the manifest: the highest manifest stays, and a replayed
// older one is refused afterwards.
TEST_F(ChildRuns, SetupWaitsForARefreshAndKeepsTheHighestManifest) {
  const std::string root = NewRoot("machine");
  ASSERT_EQ(Run(root, "setup K7PQ-M2XR-9TZD"), 0);
  testsupport::SigningKey key;
  childVars[kKeyVar] = key.PublicText();
  ServeManifest(key, "1.2.0");

  manifestGate.Close();
  const std::string refreshOut = work.path() + "/refresh.txt", setupOut = work.path() + "/setup.txt";
  auto refresh = Start(root, "refresh", refreshOut);
  // The manifest is asked for beside the configuration: the refresh is held
  // at the manifest once its configuration has been answered.
  ASSERT_TRUE(Eventually([&] {
    return manifestGate.Arrived() == 1 && Holds(refreshOut, "refresh: the policies are already up to date");
  })) << ReadFile(refreshOut);

  // A setup that went ahead would ask for the configuration now; it is held
  // there until the refresh has saved, and would then save its older state.
  configGate.Close();
  auto setup = Start(root, "setup K7PQ-M2XR-9TZD", setupOut);
  const std::string waiting = "Another orvanthe-browser command (refresh, process ";
  ASSERT_TRUE(Eventually([&] { return Holds(setupOut, waiting) || configGate.Arrived() > 0; }))
      << ReadFile(setupOut);
  EXPECT_TRUE(Holds(setupOut, waiting)) << "setup did not wait for the refresh:\n" << ReadFile(setupOut);
  manifestGate.Open();
  EXPECT_EQ(refresh->Wait(), 0) << ReadFile(refreshOut);
  configGate.Open();
  EXPECT_EQ(setup->Wait(), 0) << ReadFile(setupOut);

  TestEnv reader;
  reader.env.Root = root;
  auto loaded = kit::loadState(reader.env);
  ASSERT_FALSE(loaded.error) << loaded.error->message;
  EXPECT_EQ(loaded.state.HighestManifest, "1.2.0");

  // The older manifest, replayed, is refused and changes nothing.
  ServeManifest(key, "1.1.0");
  ASSERT_EQ(Run(root, "refresh"), 0);
  EXPECT_NE(ReadFile(work.path() + "/last-output.txt")
                .find("update check: REJECTED a manifest for version 1.1.0: it is older than 1.2.0"),
            std::string::npos)
      << ReadFile(work.path() + "/last-output.txt");
  loaded = kit::loadState(reader.env);
  ASSERT_FALSE(loaded.error);
  EXPECT_EQ(loaded.state.HighestManifest, "1.2.0");
}

// An apply typed while a setup for another client waits for the server
// waits for the setup, and only then reads the stored configuration: it
// writes the new client's policies, not the ones of the configuration that
// was stored when it started.
TEST_F(ChildRuns, ApplyWaitsForASetupThatSwitchesTheClient) {
  const std::string root = NewRoot("machine");
  ASSERT_EQ(Run(root, "setup K7PQ-M2XR-9TZD"), 0);
  Serve(BoltDocument());
  configGate.Close();
  const std::string setupOut = work.path() + "/setup.txt", applyOut = work.path() + "/apply.txt";
  auto setup = Start(root, "setup K7PQ-M2XR-9TZD", setupOut);
  ASSERT_TRUE(Eventually([&] { return configGate.Arrived() == 1; })) << ReadFile(setupOut);

  auto apply = Start(root, "apply", applyOut);
  const std::string waiting = "Another orvanthe-browser command (setup, process ";
  EXPECT_TRUE(Eventually([&] { return Holds(applyOut, waiting); })) << ReadFile(applyOut);
  configGate.Open();
  EXPECT_EQ(setup->Wait(), 0) << ReadFile(setupOut);
  EXPECT_EQ(apply->Wait(), 0) << ReadFile(applyOut);

  const auto bolt = config::Parse(BoltDocument());
  ASSERT_TRUE(bolt);
  for (const policy::Browser& b : policy::Browsers())
    EXPECT_EQ(ReadFile(root + b.PolicyPath()), policy::Document(*bolt, b)) << b.Key;
}

// Leftovers of writes cut short (a killed run, a full disk) that another
// user opened and locked: the fixed ".tmp" names of earlier kit versions in
// the kit directory and in the policy directories, where the browser would
// read them as policy files, and unique names of this version. setup does
// not wait for their locks: it ends, sweeps them all, and leaves other
// files alone.
TEST_F(ChildRuns, LockedLeftoversOfAnotherUserDoNotHoldUpSetup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  const std::string root = NewRoot("machine");
  const std::vector<std::string> leftovers = {
      "var/lib/orvanthe-browser/state.json.tmp",
      "var/lib/orvanthe-browser/setup-code.txt.tmp",
      "var/lib/orvanthe-browser/config.json.0123456789ab.tmp",
      "etc/opt/chrome/policies/managed/orvanthe-browser.json.tmp",
      "etc/chromium/policies/managed/orvanthe-browser.json.tmp",
      "etc/opt/chrome/policies/orvanthe-browser.json.00aa11bb22cc.tmp",
      "etc/brave/policies/managed/orvanthe-browser.json.ffeeddccbbaa.tmp",
      "usr/share/applications/orvanthe-browser-work.desktop.tmp",
      "etc/systemd/system/orvanthe-browser.timer.tmp",
  };
  const std::vector<std::string> others = {
      "etc/opt/chrome/policies/managed/other.json",
      "etc/opt/chrome/policies/managed/other.json.tmp",
      "etc/opt/chrome/policies/orvanthe-browser.json.not-ours.tmp",
      "usr/share/applications/orvanthe-browser-work.desktop.bak",
  };
  for (const std::string& rel : leftovers) {
    testsupport::WriteFile(root + "/" + rel, "{\"ExtensionInstallForcelist\": [", 0644);
    ASSERT_EQ(::chown((root + "/" + rel).c_str(), 65534, 65534), 0) << rel;
  }
  for (const std::string& rel : others) testsupport::WriteFile(root + "/" + rel, "{}\n");

  // The other user opens every leftover and holds a lock on it (the
  // scratch directory, made for its owner alone, lets it pass).
  ASSERT_EQ(::chmod(work.path().c_str(), 0755), 0);
  std::vector<std::string> paths;
  for (const std::string& rel : leftovers) paths.push_back(root + "/" + rel);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::close(ready[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    for (const std::string& p : paths) {
      const int fd = ::open(p.c_str(), O_RDONLY);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(2);
    }
    (void)!::write(ready[1], "R", 1);
    while (true) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  const bool holding = ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaper{holder};
  ASSERT_TRUE(holding) << "the other user could not lock the leftovers";

  const std::string output = work.path() + "/setup.txt";
  auto setup = Start(root, "setup K7PQ-M2XR-9TZD", output);
  // Far more than a setup needs here; a setup that waits for a lock on a
  // leftover never ends.
  EXPECT_EQ(setup->WaitAtMost(std::chrono::minutes(2)), 0) << "setup did not end by itself:\n" << ReadFile(output);
  for (const std::string& rel : leftovers) EXPECT_FALSE(PathExists(root + "/" + rel)) << rel << " was not swept";
  for (const std::string& rel : others) EXPECT_TRUE(PathExists(root + "/" + rel)) << rel << " is not the kit's";
  for (const std::string& rel : testsupport::Tree(root)) {
    EXPECT_FALSE(IsTemporary(rel) && std::find(others.begin(), others.end(), rel) == others.end())
        << rel << " was left by setup";
  }
  // The managed directories without foreign files hold the policy file alone.
  for (const char* dir :
       {"etc/chromium/policies/managed", "etc/opt/edge/policies/managed", "etc/brave/policies/managed"}) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(root + "/" + dir)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"orvanthe-browser.json"}) << dir;
  }
}

}  // namespace
