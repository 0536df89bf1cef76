#include "support/testenv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "code/code.h"
#include "commands/run.h"
#include "kit/env.h"

namespace fs = std::filesystem;

namespace testsupport {

ScratchDir::ScratchDir() {
  std::string tmpl = (fs::temp_directory_path() / "ovb-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Make everything removable again (tests may take write bits away).
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
  }
  fs::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& data, unsigned mode) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
  f.close();
  ::chmod(path.c_str(), mode);
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  EXPECT_TRUE(f.good()) << "cannot read " << path;
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

int Mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

long long MTime(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

void Age(const std::string& path, std::chrono::seconds age) {
  const auto t = std::chrono::system_clock::now() - age;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(secs);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::set<std::string> Tree(const std::string& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    out.insert(fs::relative(it->path(), root).string());
  }
  return out;
}

kit::Time FixedTime() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1741320309));  // 2025-03-07T04:05:09Z
}

TestEnv::TestEnv() : now(FixedTime()) {
  env.Version = "1.0.0";
  env.Arch = "amd64";
  env.Root = root.path();
  env.Stdout = [this](std::string_view s) { out.append(s); };
  env.Stderr = [this](std::string_view s) { err.append(s); };
  env.Now = [this] { return now; };
  env.Sleep = [](kit::Duration) {};
  env.Exists = [this](const std::string& p) { return programs.count(p) > 0; };
  env.IsRoot = [this] { return isRoot; };
  env.HostName = [this] { return hostName; };
  env.Sys = sys;
  env.Proc = proc;
  env.ExePath = [] { return base::Result<std::string>("/usr/bin/orvanthe-browser"); };
  // Every directory and the program file root-owned, mode 0755: a program
  // path that setup accepts.
  env.Lstat = [this](const std::string& p) -> base::Result<base::fs::EntryInfo> {
    const auto exe = env.ExePath ? env.ExePath() : base::Result<std::string>();
    return base::fs::EntryInfo{0, 0755, exe && *exe == p ? base::fs::EntryKind::File : base::fs::EntryKind::Directory};
  };
  env.TempDir = [this] { return root.path() + "/tmp"; };
  env.Notify = [this](const std::string& t, const std::string& b) { notifications.emplace_back(t, b); };
  env.URLs = kit::DefaultURLs();
  env.HideArg = [this](std::size_t i) { hidden.push_back(i); };
  env.ReadSecret = [this](std::string_view prompt) {
    prompts.emplace_back(prompt);
    if (input) codes_.merge(CodeForms(*input));
    return input;
  };
  fs::create_directories(root.path() + "/tmp");
}

int TestEnv::run(const std::vector<std::string>& args) {
  rememberCodes(args);
  return commands::Run(env, args);
}

TestEnv::~TestEnv() {
  for (const std::string& problem : sys->problems()) ADD_FAILURE() << problem;
  for (const std::string& problem : proc->problems()) ADD_FAILURE() << problem;
  expectSecretsKept();
}

std::set<std::string> CodeForms(const std::string& text) {
  auto c = code::Normalize(text);
  if (!c) return {};
  return {text, *c, code::Format(*c)};
}

void ExpectNoCode(const std::set<std::string>& forms, const std::string& text, const std::string& where) {
  // The invalid-code message shows an example code; it gives nothing away.
  std::string hay = text;
  for (std::size_t at; (at = hay.find(code::kInvalid)) != std::string::npos;) hay.erase(at, code::kInvalid.size());
  for (const std::string& form : forms) {
    if (form.empty()) continue;
    EXPECT_EQ(hay.find(form), std::string::npos) << "the setup code " << form << " appears in full in " << where;
  }
}

void TestEnv::rememberCodes(const std::vector<std::string>& args) {
  // check-code exists to show the code back.
  if (args.empty() || args[0] == "check-code") return;
  for (const std::string& a : args) codes_.merge(CodeForms(a));
}

void TestEnv::expectSecretsKept() {
  const std::string stored = root.path() + "/var/lib/orvanthe-browser/setup-code.txt";
  if (fs::is_regular_file(stored)) {
    std::ifstream f(stored, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    codes_.merge(CodeForms(ss.str()));
    EXPECT_EQ(Mode(stored), 0600) << "setup-code.txt must be readable by root only";
  }
  ExpectNoCode(codes_, out, "standard output");
  ExpectNoCode(codes_, err, "standard error");
  ExpectNoCode(codes_, seen_, "earlier standard output or error");
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root.path(), ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    EXPECT_EQ(st.st_mode & S_IWOTH, 0u) << it->path() << " is writable by everyone";
    const std::string name = it->path().filename().string();
    if (!S_ISREG(st.st_mode) || name.starts_with("setup-code.txt")) continue;  // with its temporary files
    std::ifstream f(it->path(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    ExpectNoCode(codes_, ss.str(), it->path().string());
  }
}

}  // namespace testsupport
