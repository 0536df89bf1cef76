#include "support/kit_fixture.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kittest {

std::string AcmeDocument() {
  return R"({
  "v": 1,
  "client": {"id": 1234, "name": "Acme Logistics & Co.", "color": "#1A5FB4"},
  "domains": ["acme-logistics.example", " Mail.Acme-Logistics.example "],
  "webmail": "https://MAIL.orvanthe.example/mail/acme",
  "portal": "https://mail.orvanthe.example/portal/acme",
  "vault": "https://download.orvanthe.example/",
  "doh": "https://dns.orvanthe.example/dns-query/c1234-k3j5h7g9f2",
  "kit": {"min_version": "1.0.0"},
  "chrome_enrollment_token": "acme-enrol_0123456789",
  "unknown_member": true
})";
}

config::Config Acme() {
  auto c = config::Parse(AcmeDocument());
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().message);
  return c ? *c : config::Config{};
}

std::string ExampleFile(const std::string& name) { return std::string(OVB_SOURCE_DIR) + "/examples/" + name; }

void MakeMachine(testsupport::TestEnv& t) {
  // Open to everyone like a real /: the browsers that setup and refresh
  // check afterwards read from there as ordinary users.
  ::chmod(t.root.path().c_str(), 0755);
  for (const char* d : {"/etc/opt", "/etc/systemd/system", "/usr/share/applications", "/var/lib", "/usr/bin"})
    std::filesystem::create_directories(t.at(d));
}

void PlanMenuRefresh(testsupport::TestEnv& t) {
  t.sys->expect("DesktopDatabaseChanged " + t.at("/usr/share/applications"));
}

void PlanTimerEnabled(testsupport::TestEnv& t, base::Status enabled) {
  t.sys->expect("DaemonReload").expect("EnableTimer orvanthe-browser.timer", std::move(enabled));
}

void PlanTimerDisabled(testsupport::TestEnv& t) {
  t.sys->expect("DisableTimer orvanthe-browser.timer").expect("DaemonReload");
}

void PlanSetup(testsupport::TestEnv& t) {
  PlanMenuRefresh(t);
  PlanTimerEnabled(t);
}

ConfigServer::ConfigServer(testsupport::TestEnv& t) {
  t.env.HTTP = testsupport::TestClient();
  t.env.URLs.ConfigPrefix = server_.URL("/mail/ovb/config/");
  Answer(200, AcmeDocument());
}

void ConfigServer::Answer(int status, std::string body) {
  server_.Handle(std::string("/mail/ovb/config/") + kCanonicalCode + ".json",
                 testsupport::Route::Answer(status, std::move(body)));
}

void ConfigServer::Forget() { Answer(404, "no such code\n"); }

Machine::Machine() {
  MakeMachine(t);
  t.programs = {"/usr/bin/google-chrome"};
}

void Machine::setUp() {
  PlanSetup(t);
  ASSERT_EQ(t.run({"setup", kCode}), 0) << t.err;
  t.sys->unit = {true, true};  // as systemctl enable --now leaves it
}

std::optional<std::string> AsOrdinaryUser(testsupport::TestEnv& t, const std::vector<std::string>& rootOnly,
                                          const std::function<std::string()>& work) {
  const bool wasRoot = t.isRoot;
  t.isRoot = false;
  if (::geteuid() != 0) {
    for (const std::string& f : rootOnly) ::chmod(f.c_str(), 0);
    std::string got = work();
    for (const std::string& f : rootOnly) ::chmod(f.c_str(), 0600);
    t.isRoot = wasRoot;
    return got;
  }
  ::chmod(t.root.path().c_str(), 0755);
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(fds[0]);
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
    const std::string got = work();
    const bool written = ::write(fds[1], got.data(), got.size()) == static_cast<ssize_t>(got.size());
    ::_exit(written ? 0 : 4);
  }
  ::close(fds[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  t.isRoot = wasRoot;
  // Only a child that could not give up root means no ordinary user can be
  // had here; one that died or could not report is a failure of the test.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the child run as an ordinary user ended with status " << status;
    return std::nullopt;
  }
  return got;
}

std::optional<RunResult> RunAsOrdinaryUser(testsupport::TestEnv& t, const std::vector<std::string>& rootOnly,
                                           const std::vector<std::string>& args) {
  // The exit code, the length of standard output, then both streams.
  const auto got = AsOrdinaryUser(t, rootOnly, [&] {
    t.clearOutput();
    const int exit = t.run(args);
    return fmt::format("{}\n{}\n", exit, t.out.size()) + t.out + t.err;
  });
  if (!got) return std::nullopt;
  RunResult r;
  std::size_t outSize = 0;
  const std::size_t first = got->find('\n');
  const std::size_t second = got->find('\n', first + 1);
  r.exit = std::stoi(got->substr(0, first));
  outSize = std::stoul(got->substr(first + 1, second - first - 1));
  r.out = got->substr(second + 1, outSize);
  r.err = got->substr(second + 1 + outSize);
  return r;
}

std::string WithoutOwnerWarnings(const std::string& out) {
  if (::geteuid() == 0) return out;
  const std::string owner = fmt::format("/ is owned by user {}, not root", ::geteuid());
  std::string kept;
  for (const std::string& line : Lines(out)) {
    const bool unapplied = line.find(" will NOT apply the client's settings: ") != std::string::npos;
    if (!(unapplied && line.find(owner) != std::string::npos)) kept += line;
  }
  return kept;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size() - 1;
    out.push_back(text.substr(pos, nl - pos + 1));
    pos = nl + 1;
  }
  return out;
}

std::string LogFile(const testsupport::TestEnv& t) {
  const std::string p = t.at("/var/lib/orvanthe-browser/log.txt");
  return testsupport::PathExists(p) ? testsupport::ReadFile(p) : std::string();
}

std::string Indented(const std::string& document, const std::string& indent) {
  std::string doc = document;
  while (!doc.empty() && doc.back() == '\n') doc.pop_back();
  std::string out;
  for (const std::string& line : Lines(doc + "\n")) out += indent + line;
  return out;
}

}  // namespace kittest
