// Test support: an Env on a scratch root with a fixed clock, captured
// output and strict fakes of the process runner and systemd.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kit/env.h"
#include "support/fakes.h"

namespace testsupport {

/// A directory made with mkdtemp, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

/// Writes a file (creating parent directories) with the mode.
void WriteFile(const std::string& path, const std::string& data, unsigned mode = 0644);
/// The file's content; fails the test when it cannot be read.
std::string ReadFile(const std::string& path);
bool PathExists(const std::string& path);
/// The permission bits of a path (-1 when missing).
int Mode(const std::string& path);
/// The modification time in nanoseconds (-1 when missing).
long long MTime(const std::string& path);
/// Sets the modification time to that many seconds before now.
void Age(const std::string& path, std::chrono::seconds age);
/// Every regular file and directory below root, as paths relative to it.
std::set<std::string> Tree(const std::string& root);

/// An Env on a scratch root: fixed clock, captured output, root rights,
/// fakes for systemd and processes, programs present when listed in `programs`,
/// and a program path that Lstat shows owned by root, mode 0755.
///
/// The fakes are strict: a test plans every call to systemd and every
/// program it expects the kit to run (t.sys->expect(...),
/// t.proc->expectStart(...)). When the TestEnv goes, each call that no plan
/// covered and each plan never called fails the test.
///
/// It also checks then what every scenario must keep secret: no setup
/// code given to run() (check-code apart) or stored in setup-code.txt appears
/// in full on standard output, standard error or in any file below the root
/// but setup-code.txt itself; setup-code.txt has mode 0600; nothing below the
/// root is writable by everyone.
struct TestEnv {
  ScratchDir root;
  std::string out;
  std::string err;
  std::vector<std::pair<std::string, std::string>> notifications;
  std::set<std::string> programs;  ///< absolute paths that Exists answers true for
  bool isRoot = true;
  kit::Time now;
  std::string hostName = "desk-07.acme.example";  ///< what HostName answers
  std::shared_ptr<FakeSystem> sys = std::make_shared<FakeSystem>();
  std::shared_ptr<FakeRunner> proc = std::make_shared<FakeRunner>();
  /// What ReadSecret gives, as if read from standard input; a setup code in
  /// it is kept secret like one given as an argument.
  base::Result<std::string> input = base::Fail("standard input is closed");
  std::vector<std::string> prompts;  ///< what ReadSecret was called with
  std::vector<std::size_t> hidden;   ///< the argument indexes HideArg was called with
  kit::Env env;

  TestEnv();
  ~TestEnv();
  TestEnv(const TestEnv&) = delete;
  TestEnv& operator=(const TestEnv&) = delete;
  /// A path under the scratch root.
  std::string at(const std::string& systemPath) const { return env.underRoot(systemPath); }
  /// Runs the kit's dispatcher with the arguments.
  int run(const std::vector<std::string>& args);
  void clearOutput() {
    seen_ += out + err;
    out.clear(), err.clear();
  }

 private:
  void rememberCodes(const std::vector<std::string>& args);
  void expectSecretsKept();
  std::set<std::string> codes_;  ///< every form in which a code was given
  std::string seen_;             ///< output cleared away before the check
};

/// The forms of a setup code that must never appear in full where the kit
/// reports or logs: as given, canonical and formatted. Empty for a text that
/// is not a setup code.
std::set<std::string> CodeForms(const std::string& text);

/// Fails the current test for each form of a code found in the text.
void ExpectNoCode(const std::set<std::string>& forms, const std::string& text, const std::string& where);

/// 2025-03-07T04:05:09Z
kit::Time FixedTime();

}  // namespace testsupport
