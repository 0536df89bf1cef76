// Files the kit did not write, where root's verify, setup and daily refresh
// read: what a local user may put into a home or a writable policy
// directory (a named pipe, a link to /dev/zero or to a file only root may
// read, a sparse file of gigabytes, a document nested a million levels
// deep), and another tool's Chrome enrolment file. Each is named in plain
// words; none hangs a command, fills its memory, crashes it, shows what it
// should not read or is taken over.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/text.h"
#include "desktop/timer.h"
#include "kit/state.h"
#include "kit/taken_over.h"
#include "placement/policy_files.h"
#include "policy/browsers.h"
#include "policy/chromium.h"
#include "reach/reach.h"
#include "support/kit_fixture.h"
#include "support/reach_machine.h"
#include "support/testenv.h"

namespace {

using reachtest::Kinds;
using reachtest::Machine;
using testsupport::ReadFile;
using testsupport::WriteFile;

const std::string kEnrollment(reach::kChromeEnrollmentFile);
const std::string kChromeMeta = "/var/lib/flatpak/app/com.google.Chrome/current/active/metadata";
const std::string kChromiumDir = "/etc/chromium/policies/managed";
// What a file only root may read holds; no report may show it.
const std::string kSecret = "SECRET-7f3a";

// A named pipe that a reader might open and block on: if one still waits
// on it after a minute, the watch opens the other end and closes it again,
// which lets the reader go on, and says so, so that such a reader fails
// the test instead of hanging it.
class PipeWatch {
 public:
  explicit PipeWatch(std::string path) : path_(std::move(path)), thread_([this] { watch(); }) {}
  ~PipeWatch() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_all();
    thread_.join();
  }
  bool blocked() {
    std::lock_guard lock(mutex_);
    return blocked_;
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    if (stopped_.wait_for(lock, std::chrono::minutes(1), [this] { return stop_; })) return;
    blocked_ = true;
    // Opening the writing end succeeds only while a reader has it open.
    while (!stop_) {
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      stopped_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; });
    }
  }

  std::string path_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  bool blocked_ = false;
  std::thread thread_;
};

// The named pipes and sparse giants made on one machine. Declared after
// the machine, it goes first: the giants shrink to nothing before the
// machine's end checks read every file.
struct Hazards {
  std::vector<std::unique_ptr<PipeWatch>> pipes;
  std::vector<std::string> giants;

  ~Hazards() {
    for (const std::string& g : giants) (void)!::truncate(g.c_str(), 0);
  }
  void expectNoneBlocked() {
    for (const auto& p : pipes) EXPECT_FALSE(p->blocked()) << "a named pipe was opened and waited on";
  }
};

// One kind of hostile file, made at a system path of the machine.
struct Hostile {
  std::string name;
  std::string words;  ///< how the report names it, after the path
  bool json = false;  ///< only where the kit reads JSON
  std::function<void(Machine&, Hazards&, const std::string& path, const std::string& secret)> make;
};

const std::vector<Hostile>& HostileFiles() {
  static const std::vector<Hostile> files = {
      {"a named pipe", "is a named pipe (FIFO), not a regular file", false,
       [](Machine& m, Hazards& hz, const std::string& path, const std::string&) {
         m.Dir(path.substr(0, path.rfind('/')));
         ::unlink(m.t.at(path).c_str());
         ASSERT_EQ(::mkfifo(m.t.at(path).c_str(), 0644), 0) << path;
         hz.pipes.push_back(std::make_unique<PipeWatch>(m.t.at(path)));
       }},
      {"a link to /dev/zero", "is a symbolic link, which the kit does not follow", false,
       [](Machine& m, Hazards&, const std::string& path, const std::string&) {
         m.Dir(path.substr(0, path.rfind('/')));
         ::unlink(m.t.at(path).c_str());
         ASSERT_EQ(::symlink("/dev/zero", m.t.at(path).c_str()), 0) << path;
       }},
      {"a link to a file only root may read", "is a symbolic link, which the kit does not follow", false,
       [](Machine& m, Hazards&, const std::string& path, const std::string& secret) {
         m.Put("/root/private" + path, secret, 0600);
         m.Dir(path.substr(0, path.rfind('/')));
         ::unlink(m.t.at(path).c_str());
         ASSERT_EQ(::symlink(m.t.at("/root/private" + path).c_str(), m.t.at(path).c_str()), 0) << path;
       }},
      {"a sparse file of 6 GiB", "is larger than", false,
       [](Machine& m, Hazards& hz, const std::string& path, const std::string&) {
         m.Put(path, "");
         hz.giants.push_back(m.t.at(path));
         ASSERT_EQ(::truncate(m.t.at(path).c_str(), 6LL << 30), 0) << path;
       }},
      {"a document nested a million levels deep", "nests more than 200 levels deep", true,
       [](Machine& m, Hazards&, const std::string& path, const std::string&) {
         m.Put(path, "{\"HttpsOnlyMode\": " + std::string(1000000, '[') + std::string(1000000, ']') + "}");
       }},
  };
  return files;
}

// A machine set up for Acme, as far as verify looks: the kit's files, the
// enrolment file with Acme's token, the Chromium .deb, and the Flathub
// Chrome, which sees the host's /etc, with a user alice.
void Prepare(Machine& m) {
  m.PutOwnEverywhere();
  m.Put(kEnrollment, kittest::Acme().ChromeEnrollmentToken);
  m.Install("/usr/bin/chromium");
  m.Install("/usr/bin/google-chrome");
  m.Put(kChromeMeta, "[Context]\nfilesystems=host-etc;\n");
  m.Dir("/home/alice");
}

// No finding shows the secret or quotes its text.
void ExpectNothingShown(const reach::BuildReport& r) {
  for (const auto* list : {&r.problems, &r.notes}) {
    for (const reach::Finding& f : *list) {
      EXPECT_EQ(f.message.find(kSecret), std::string::npos) << f.message;
      EXPECT_EQ(f.message.find("!host-etc"), std::string::npos) << f.message;
      if (f.value) {
        EXPECT_EQ(f.value->dump().find(kSecret), std::string::npos);
      }
    }
  }
  for (const auto& [name, outcome] : r.policies) {
    if (outcome.value) {
      EXPECT_EQ(outcome.value->dump().find(kSecret), std::string::npos);
    }
  }
}

TEST(ForeignFilesTest, HostileFilesWhereVerifyReads) {
  if (!reachtest::CanOwnFiles()) GTEST_SKIP() << "needs root: the checks want root-owned files";
  struct Place {
    std::string name;
    std::string path;
    std::string build;     ///< the build whose report names it
    std::string problems;  ///< kinds of that report
    std::string notes;
    std::string secret;  ///< what the root-only file holds: something that would show if it were read
    bool quoted = true;  ///< its name comes from a listing or a home, so reports quote it
  } places[] = {
      {"a user's Flatpak override", "/home/alice/.local/share/flatpak/overrides/com.google.Chrome",
       "Google Chrome (Flatpak)", "unchecked", "", "[Context]\nfilesystems=!host-etc;\n# " + kSecret + "\n"},
      {"the system's Flatpak override", "/var/lib/flatpak/overrides/global", "Google Chrome (Flatpak)",
       "unchecked", "", "[Context]\nfilesystems=!host-etc;\n# " + kSecret + "\n"},
      {"a policy file read after the kit's", kChromiumDir + "/zz-lab.json", "Chromium", "unchecked", "",
       "{\"HttpsOnlyMode\": \"" + kSecret + "\"}"},
      {"a policy file read before the kit's", kChromiumDir + "/aa-lab.json", "Chromium", "", "skipped",
       "{\"HttpsOnlyMode\": \"" + kSecret + "\"}"},
      {"Chrome's enrolment file", kEnrollment, "Google Chrome", "enrollment", "", kSecret, false},
  };
  for (const Place& place : places) {
    for (const Hostile& h : HostileFiles()) {
      const bool policyFile = place.path.ends_with(".json");
      if (h.json && !policyFile) continue;
      SCOPED_TRACE(place.name + ": " + h.name);
      Machine m;
      Hazards hz;
      Prepare(m);
      h.make(m, hz, place.path, place.secret);
      const reach::BuildReport r = m.Check(place.build);
      hz.expectNoneBlocked();
      SCOPED_TRACE(reachtest::Messages(r));
      // The browser's JSON reader refuses the deep document, so a note says
      // it skips it wherever it lies.
      EXPECT_EQ(Kinds(r.problems), h.json ? "" : place.problems);
      EXPECT_EQ(Kinds(r.notes), h.json ? "skipped" : place.notes);
      const auto& named = r.problems.empty() ? r.notes : r.problems;
      ASSERT_FALSE(named.empty());
      EXPECT_EQ(named[0].path, place.path);
      const std::string shown = place.quoted ? base::Quote(place.path) : place.path;
      EXPECT_NE(named[0].message.find(shown + " " + h.words), std::string::npos);
      ExpectNothingShown(r);
      if (policyFile) {
        EXPECT_TRUE(r.policies.at("HttpsOnlyMode").applies) << "the client's value stands as far as verify knows";
      }
    }
  }
}

// The same files all at once, through the commands that read them as
// root: verify, setup (which also finds a named pipe where it writes its
// own policy file) and the daily refresh. Each ends by itself with its
// usual exit code, names every file, and shows nothing of the root-only
// ones.
TEST(ForeignFilesTest, HostileFilesThroughTheCommands) {
  Machine m;
  Hazards hz;
  Prepare(m);
  kittest::ConfigServer server(m.t);
  const std::vector<Hostile>& h = HostileFiles();
  const std::string overrides = "/home/alice/.local/share/flatpak/overrides/";
  const std::string keySecret = "[Context]\nfilesystems=!host-etc;\n# " + kSecret + "\n";
  const std::string jsonSecret = "{\"HttpsOnlyMode\": \"" + kSecret + "\"}";
  struct Placed {
    std::string path;
    const Hostile& hostile;
    std::string secret;
  } placed[] = {
      {overrides + "com.google.Chrome", h[0], keySecret},
      {overrides + "global", h[1], keySecret},
      {"/home/bob/.local/share/flatpak/overrides/com.google.Chrome", h[2], keySecret},
      {"/var/lib/flatpak/overrides/global", h[3], keySecret},
      {kChromiumDir + "/zz-1-fifo.json", h[0], jsonSecret},
      {kChromiumDir + "/zz-2-zero.json", h[1], jsonSecret},
      {kChromiumDir + "/zz-3-secret.json", h[2], jsonSecret},
      {kChromiumDir + "/zz-4-sparse.json", h[3], jsonSecret},
      {kChromiumDir + "/zz-5-deep.json", h[4], jsonSecret},
      {kChromiumDir + "/aa-fifo.json", h[0], jsonSecret},
      {kEnrollment, h[0], kSecret},
      // Where setup writes the kit's own file.
      {"/etc/opt/edge/policies/managed/orvanthe-browser.json", h[0], jsonSecret},
  };
  for (const Placed& p : placed) p.hostile.make(m, hz, p.path, p.secret);

  // verify checks no Edge: where setup writes is not named.
  const auto expectNamed = [&](const std::string& out) {
    for (const Placed& p : placed) {
      if (p.path.starts_with("/etc/opt/edge")) continue;
      const std::string shown = p.path == kEnrollment ? p.path : base::Quote(p.path);
      EXPECT_NE(out.find(shown + " " + p.hostile.words), std::string::npos) << p.path;
    }
    EXPECT_EQ(out.find(kSecret), std::string::npos);
  };
  {
    SCOPED_TRACE("verify");
    EXPECT_EQ(m.t.run({"verify"}), 1);
    expectNamed(m.t.out);
    m.t.clearOutput();
    EXPECT_EQ(m.t.run({"verify", "--json"}), 1);
    EXPECT_TRUE(nlohmann::json::accept(m.t.out));
    EXPECT_EQ(m.t.out.find(kSecret), std::string::npos);
    m.t.clearOutput();
  }
  {
    SCOPED_TRACE("setup");
    kittest::PlanSetup(m.t);
    EXPECT_EQ(m.t.run({"setup", kittest::kCode}), 0) << m.t.err;
    m.t.sys->unit = {true, true};  // as systemctl enable --now leaves it
    EXPECT_EQ(m.t.out.find(kSecret), std::string::npos);
    EXPECT_NE(m.t.out.find("policies: wrote /etc/opt/edge/policies/managed/orvanthe-browser.json"), std::string::npos)
        << "the named pipe where the kit writes is replaced";
    EXPECT_EQ(ReadFile(m.t.at("/etc/opt/edge/policies/managed/orvanthe-browser.json")),
              policy::Document(kittest::Acme(), *policy::ByKey("edge")));
    EXPECT_NE(m.t.out.find("policies: " + kit::othersFile(kEnrollment) + "\n"), std::string::npos) << m.t.out;
    m.t.clearOutput();
  }
  {
    SCOPED_TRACE("the daily refresh");
    EXPECT_EQ(m.t.run({"refresh"}), 0) << m.t.err;
    EXPECT_NE(m.t.out.find("refresh: Chromium (native package) will NOT apply the client's settings"), std::string::npos) << m.t.out;
    EXPECT_EQ(m.t.out.find(kSecret), std::string::npos);
    m.t.clearOutput();
  }
  hz.expectNoneBlocked();
}

// Another tool's Chrome enrolment file: not recorded in the state and not
// holding the stored token. Setup and refresh leave it and say so, what-if
// says it would, verify reports it, uninstall leaves it. A file that holds
// the client's token is the kit's to keep current and to remove.
TEST(ForeignFilesTest, AnotherToolsEnrolmentFileIsLeftAsItIs) {
  testsupport::TestEnv t;
  kittest::MakeMachine(t);
  kittest::ConfigServer server(t);
  t.programs = {"/usr/bin/google-chrome"};
  const std::string theirs = "their-enrolment-token_42\n";
  WriteFile(t.at(kEnrollment), theirs);
  const std::string left = "policies: " + kit::othersFile(kEnrollment) + "\n";

  ASSERT_EQ(t.run({"setup", "--what-if", kittest::kCode}), 0) << t.err;
  EXPECT_NE(t.out.find(left), std::string::npos) << t.out;
  EXPECT_EQ(t.out.find("SET     " + kEnrollment), std::string::npos) << t.out;
  t.clearOutput();

  kittest::PlanSetup(t);
  ASSERT_EQ(t.run({"setup", kittest::kCode}), 0) << t.err;
  t.sys->unit = {true, true};  // as systemctl enable --now leaves it
  EXPECT_NE(t.out.find(left), std::string::npos) << t.out;
  EXPECT_EQ(ReadFile(t.at(kEnrollment)), theirs);
  auto loaded = kit::loadState(t.env);
  ASSERT_FALSE(loaded.error);
  EXPECT_EQ(std::count(loaded.state.PolicyFiles.begin(), loaded.state.PolicyFiles.end(), kEnrollment), 0);
  EXPECT_NE(kittest::LogFile(t).find("[WARN] " + left), std::string::npos);
  t.clearOutput();

  ASSERT_EQ(t.run({"refresh"}), 0) << t.err;
  const std::string log = kittest::LogFile(t);
  EXPECT_NE(log.rfind("[WARN] " + left), log.find("[WARN] " + left))
      << "refresh logs it again";
  EXPECT_EQ(ReadFile(t.at(kEnrollment)), theirs);
  t.clearOutput();

  ASSERT_EQ(t.run({"verify", "--json"}), 1);
  const auto report = nlohmann::json::parse(t.out);
  ASSERT_EQ(report["builds"].size(), 1u);
  bool reported = false;
  for (const auto& p : report["builds"][0]["problems"]) {
    reported = reported || (p["kind"] == "enrollment" &&
                            p["message"] == kit::othersFile(kEnrollment));
  }
  EXPECT_TRUE(reported) << t.out;
  t.clearOutput();

  kittest::PlanMenuRefresh(t);
  kittest::PlanTimerDisabled(t);
  ASSERT_EQ(t.run({"uninstall"}), 0) << t.err;
  EXPECT_EQ(ReadFile(t.at(kEnrollment)), theirs);
  EXPECT_EQ(t.out.find("removed " + kEnrollment), std::string::npos) << t.out;
}

// The kit's own files where another hand put a named pipe, a link (to
// /dev/zero or to a file only root may read) or a sparse giant: verify
// names each in plain words with its fix, status and repair end by
// themselves, repair replaces what is the kit's to write (it never writes
// the setup code, and the log only takes lines), and nothing shows what the
// root-only file holds.
TEST(ForeignFilesTest, HostileFilesInTheKitsOwnPlaces) {
  const std::string repair = "; run: sudo orvanthe-browser repair";
  const std::string launcherSecret = "[Desktop Entry]\nExec=/opt/" + kSecret + "\n";
  struct Place {
    std::string name;
    std::string path;
    std::string secret;  ///< what the root-only file holds
    std::string fix;     ///< what follows the words in verify's line; empty: verify does not read it
    bool replaced;       ///< repair writes the file anew
    bool cron = false;   ///< on a machine without systemd
  } places[] = {
      {"the work launcher", "/usr/share/applications/orvanthe-browser-work.desktop", launcherSecret, repair, true},
      {"the service unit", "/etc/systemd/system/orvanthe-browser.service", "[Service]\nExecStart=/opt/" + kSecret,
       repair, true},
      {"the timer unit", "/etc/systemd/system/orvanthe-browser.timer", "[Timer]\n# " + kSecret, repair, true},
      {"the cron script", std::string(desktop::kCronScript), "#!/bin/sh\n/opt/" + kSecret + "\n", repair, true, true},
      {"the setup code", "/var/lib/orvanthe-browser/setup-code.txt", kSecret + "-ABCD-EFGH",
       ": the daily refresh cannot ask for the client's configuration; run: sudo orvanthe-browser setup "
       "XXXX-XXXX-XXXX with the client's setup code",
       false},
      {"the configuration", "/var/lib/orvanthe-browser/config.json", "{\"client_name\": \"" + kSecret + "\"}",
       repair + " (it asks the server again with the stored setup code)", true},
      {"the state", "/var/lib/orvanthe-browser/state.json", "{\"v\": 1, \"client_name\": \"" + kSecret + "\"}",
       ", so the saved kit state cannot be used; run: sudo orvanthe-browser repair to rebuild it from the "
       "kit's files",
       true},
      {"the log", "/var/lib/orvanthe-browser/log.txt",
       "2025-03-01T03:30:00Z [INFO] refresh: started (" + kSecret + ")\n", "", false},
  };
  const std::vector<Hostile>& hostile = HostileFiles();
  for (const Place& place : places) {
    for (std::size_t i = 0; i < 4; ++i) {
      const Hostile& h = hostile[i];
      SCOPED_TRACE(place.name + ": " + h.name);
      Machine m;
      Hazards hz;
      kittest::ConfigServer server(m.t);
      m.PutKitFiles();
      m.Install("/usr/bin/google-chrome");
      m.t.sys->allowAny();
      if (place.cron) {
        m.t.sys->systemd = false;
        m.Put(place.path, desktop::CronScriptText("/usr/bin/orvanthe-browser"), 0755);
      }
      h.make(m, hz, place.path, place.secret);
      // A regular file in the setup code's place is root's alone, as the
      // machine's end checks want it.
      if (const auto made = base::fs::lstat(m.t.at(place.path));
          place.name == "the setup code" && made && made->kind == base::fs::EntryKind::File)
        ::chmod(m.t.at(place.path).c_str(), 0600);
      std::string seen;
      for (const char* command : {"verify", "status", "repair"}) {
        SCOPED_TRACE(command);
        const int exit = m.t.run({command});
        if (std::string(command) == "verify" && !place.fix.empty()) {
          EXPECT_EQ(exit, 1);
          const std::string said = m.t.out + m.t.err;
          EXPECT_NE(said.find(place.path + " " + h.words), std::string::npos) << said;
          EXPECT_NE(said.find(place.fix), std::string::npos) << said;
        }
        if (std::string(command) != "verify") {
          EXPECT_EQ(exit, 0) << m.t.out << m.t.err;
        }
        seen += m.t.out + m.t.err;
        m.t.clearOutput();
      }
      // A giant log is moved aside by the logger's rotation.
      if (place.path.ends_with("log.txt")) hz.giants.push_back(m.t.at(place.path) + ".1");
      hz.expectNoneBlocked();
      EXPECT_EQ(seen.find(kSecret), std::string::npos) << seen;
      const auto after = base::fs::lstat(m.t.at(place.path));
      ASSERT_TRUE(after);
      EXPECT_EQ(after->kind == base::fs::EntryKind::File, place.replaced || h.name.starts_with("a sparse"))
          << "replaced by repair";
      if (place.path.ends_with("log.txt")) continue;
      EXPECT_EQ(kittest::LogFile(m.t).find(kSecret), std::string::npos);
    }
  }
}

}  // namespace
