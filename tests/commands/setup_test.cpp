#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/sha256.h"
#include "desktop/desktop_entry.h"
#include "desktop/timer.h"
#include "host/env_linux.h"
#include "kit/state.h"
#include "placement/policy_files.h"
#include "policy/browsers.h"
#include "policy/chromium.h"
#include "policy/firefox.h"
#include "reach/browsers.h"
#include "support/kit_fixture.h"
#include "support/testenv.h"

namespace {

using testsupport::Mode;
using testsupport::MTime;
using testsupport::PathExists;
using testsupport::ReadFile;
using testsupport::TestEnv;
using testsupport::Tree;
using testsupport::WriteFile;

const std::string kAsking = "setup: asking for the configuration of code K7PQ-****-**** (orvanthe-browser 1.0.0)\n";
const std::string kWrotePolicies =
    "policies: wrote /etc/opt/chrome/policies/managed/orvanthe-browser.json (Google Chrome)\n"
    "policies: wrote /etc/chromium/policies/managed/orvanthe-browser.json (Chromium)\n"
    "policies: wrote /etc/opt/edge/policies/managed/orvanthe-browser.json (Microsoft Edge)\n"
    "policies: wrote /etc/brave/policies/managed/orvanthe-browser.json (Brave)\n"
    // Acme's configuration carries an enrolment token: Chrome's enrolment
    // file follows the policy files (and is not counted with them).
    "policies: wrote /etc/opt/chrome/policies/enrollment/CloudManagementEnrollmentToken (Google Chrome "
    "enrolment token)\n"
    // Firefox's one policies.json comes last.
    "policies: wrote /etc/firefox/policies/policies.json (Firefox)\n";
const std::string kFirefoxFile = "/etc/firefox/policies/policies.json";
const std::string kEnrollmentFile = "/etc/opt/chrome/policies/enrollment/CloudManagementEnrollmentToken";
const std::string kWroteLaunchers =
    "launchers: wrote /usr/share/applications/orvanthe-browser-work.desktop\n"
    "launchers: wrote /usr/share/applications/orvanthe-browser-private.desktop\n";
const std::string kWroteUnits =
    "timer: wrote /etc/systemd/system/orvanthe-browser.service\n"
    "timer: wrote /etc/systemd/system/orvanthe-browser.timer\n";
const std::string kEnabled =
    "timer: enabled orvanthe-browser.timer (daily at 03:30 plus 3 minutes after boot; runs: "
    "/usr/bin/orvanthe-browser refresh)\n";
const std::string kSummaryHead =
    "Orvanthe Browser is set up for \"Acme Logistics & Co.\".\n"
    "  policies:   orvanthe-browser.json in each browser's policies/managed folder (Google Chrome, Chromium, "
    "Microsoft Edge, Brave)\n"
    "  policies:   policies.json in /etc/firefox/policies (Firefox)\n";
const std::string kTimerLine =
    "  refresh:    systemd timer orvanthe-browser.timer (daily at 03:30 and 3 minutes after boot)\n";
const std::string kLogLine = "  log:        /var/lib/orvanthe-browser/log.txt\n";

std::string LaunchersLine(const std::string& title) {
  return "  launchers:  \"Acme Logistics & Co Work\" and \"Acme Logistics & Co Private+\" in the applications menu, "
         "opening " +
         title + "\n";
}

std::string NotInstalledNote(const std::string& title) {
  return "  note:       " + title +
         " is not installed; the launchers open the first supported browser found, and work once one is "
         "installed (Google Chrome, Chromium, Microsoft Edge, Brave or Firefox from a .deb or .rpm package).\n";
}

const std::string kStateJSON = R"({
  "v": 1,
  "version": "1.0.0",
  "browser": "chrome",
  "client_name": "Acme Logistics & Co.",
  "shortcut_name": "Acme Logistics & Co",
  "policy_files": [
    "/etc/opt/chrome/policies/managed/orvanthe-browser.json",
    "/etc/chromium/policies/managed/orvanthe-browser.json",
    "/etc/opt/edge/policies/managed/orvanthe-browser.json",
    "/etc/brave/policies/managed/orvanthe-browser.json",
    "/etc/opt/chrome/policies/enrollment/CloudManagementEnrollmentToken",
    "/etc/firefox/policies/policies.json"
  ],
  "created_dirs": [
    "/etc/opt/chrome",
    "/etc/opt/chrome/policies",
    "/etc/opt/chrome/policies/managed",
    "/etc/chromium",
    "/etc/chromium/policies",
    "/etc/chromium/policies/managed",
    "/etc/opt/edge",
    "/etc/opt/edge/policies",
    "/etc/opt/edge/policies/managed",
    "/etc/brave",
    "/etc/brave/policies",
    "/etc/brave/policies/managed",
    "/etc/opt/chrome/policies/enrollment",
    "/etc/firefox",
    "/etc/firefox/policies"
  ],
  "launchers": [
    "/usr/share/applications/orvanthe-browser-work.desktop",
    "/usr/share/applications/orvanthe-browser-private.desktop"
  ],
  "units": [
    "/etc/systemd/system/orvanthe-browser.service",
    "/etc/systemd/system/orvanthe-browser.timer"
  ],
  "lifecycle": {},
  "program": "/usr/bin/orvanthe-browser",
  "launcher_name": "Acme Logistics & Co",
  "shared_files": {
    "/etc/firefox/policies/policies.json": "%FIREFOX%",
    "/etc/opt/chrome/policies/enrollment/CloudManagementEnrollmentToken": "%TOKEN%"
  }
}
)";

// kStateJSON with the digests of what setup wrote to the shared files.
std::string StateJSON() {
  std::string text = kStateJSON;
  const auto put = [&](const std::string& mark, const std::string& bytes) {
    const auto digest = base::Sha256Hex(bytes);
    text.replace(text.find(mark), mark.size(), digest ? *digest : digest.error().message);
  };
  put("%FIREFOX%", policy::FirefoxDocument(kittest::Acme()));
  put("%TOKEN%", kittest::Acme().ChromeEnrollmentToken);
  return text;
}

const std::string kConfigJSON = R"({
  "v": 1,
  "client": {
    "id": 1234,
    "name": "Acme Logistics & Co.",
    "color": "#1a5fb4"
  },
  "domains": [
    "acme-logistics.example",
    "mail.acme-logistics.example"
  ],
  "webmail": "https://mail.orvanthe.example/mail/acme",
  "portal": "https://mail.orvanthe.example/portal/acme",
  "vault": "https://download.orvanthe.example",
  "doh": "https://dns.orvanthe.example/dns-query/c1234-k3j5h7g9f2",
  "kit": {
    "min_version": "1.0.0"
  },
  "chrome_enrollment_token": "acme-enrol_0123456789"
}
)";

// Every file the first setup writes, as system paths.
std::vector<std::string> WrittenFiles() {
  std::vector<std::string> files = {"/var/lib/orvanthe-browser/setup-code.txt",
                                    "/var/lib/orvanthe-browser/config.json", "/var/lib/orvanthe-browser/state.json",
                                    "/usr/share/applications/orvanthe-browser-work.desktop",
                                    "/usr/share/applications/orvanthe-browser-private.desktop",
                                    "/etc/systemd/system/orvanthe-browser.service",
                                    "/etc/systemd/system/orvanthe-browser.timer"};
  for (const policy::Browser& b : policy::Browsers()) files.push_back(b.PolicyPath());
  files.push_back(kEnrollmentFile);
  files.push_back(kFirefoxFile);
  return files;
}

// The full setup code must never reach a terminal or the log.
void ExpectNoFullCode(const TestEnv& t) {
  const std::string log = kittest::LogFile(t);
  for (const std::string& text : {t.out, t.err, log}) {
    EXPECT_EQ(text.find(kittest::kCanonicalCode), std::string::npos) << text;
    EXPECT_EQ(text.find("K7PQ-M2XR-9TZD"), std::string::npos) << text;
    EXPECT_EQ(text.find(kittest::kCode), std::string::npos) << text;
  }
}

// The log file holds each echoed line with its time stamp and level.
std::string Logged(const std::string& level, const std::string& lines) {
  std::string out;
  for (const std::string& line : kittest::Lines(lines)) out += "2025-03-07T04:05:09Z [" + level + "] " + line;
  return out;
}

using kittest::Machine;

TEST(SetupTest, FirstRunWritesEverything) {
  Machine m;
  TestEnv& t = m.t;
  kittest::PlanSetup(t);
  const auto before = Tree(t.root.path());

  EXPECT_EQ(t.run({"setup", kittest::kCode}), 0);
  const std::string progress = kAsking + kWrotePolicies + kWroteLaunchers + kWroteUnits + kEnabled +
                               "setup: done for \"Acme Logistics & Co.\", 5 policy file(s) changed, launcher "
                               "browser Google Chrome\n";
  EXPECT_EQ(kittest::WithoutOwnerWarnings(t.out),
            progress + kSummaryHead + LaunchersLine("Google Chrome") + kTimerLine + kLogLine);
  EXPECT_EQ(t.err, "");
  EXPECT_EQ(kittest::LogFile(t), Logged("INFO", progress));
  ExpectNoFullCode(t);

  EXPECT_EQ(ReadFile(t.at("/var/lib/orvanthe-browser/setup-code.txt")), "K7PQM2XR9TZD\n");
  EXPECT_EQ(Mode(t.at("/var/lib/orvanthe-browser/setup-code.txt")), 0600);
  EXPECT_EQ(ReadFile(t.at("/var/lib/orvanthe-browser/config.json")), kConfigJSON);
  EXPECT_EQ(Mode(t.at("/var/lib/orvanthe-browser/config.json")), 0644);
  EXPECT_EQ(ReadFile(t.at("/var/lib/orvanthe-browser/state.json")), StateJSON());
  EXPECT_EQ(Mode(t.at("/var/lib/orvanthe-browser/state.json")), 0644);
  EXPECT_EQ(Mode(t.at("/var/lib/orvanthe-browser")), 0755);

  const config::Config acme = kittest::Acme();
  for (const policy::Browser& b : policy::Browsers()) {
    SCOPED_TRACE(b.Key);
    EXPECT_EQ(ReadFile(t.at(b.PolicyPath())), policy::Document(acme, b));
    EXPECT_EQ(Mode(t.at(b.PolicyPath())), 0644);
    EXPECT_EQ(Mode(t.at(b.PolicyDir)), 0755);
  }
  // The token alone, readable by everyone.
  EXPECT_EQ(ReadFile(t.at(kEnrollmentFile)), acme.ChromeEnrollmentToken);
  EXPECT_EQ(Mode(t.at(kEnrollmentFile)), 0644);
  EXPECT_EQ(ReadFile(t.at(kFirefoxFile)), policy::FirefoxDocument(acme));
  EXPECT_EQ(Mode(t.at(kFirefoxFile)), 0644);
  const policy::Browser chrome = *policy::ByKey("chrome");
  EXPECT_EQ(ReadFile(t.at("/usr/share/applications/orvanthe-browser-work.desktop")),
            desktop::DesktopEntry("work", "Acme Logistics & Co", "/usr/bin/orvanthe-browser", "1.0.0", chrome));
  EXPECT_EQ(ReadFile(t.at("/usr/share/applications/orvanthe-browser-private.desktop")),
            desktop::DesktopEntry("private", "Acme Logistics & Co", "/usr/bin/orvanthe-browser", "1.0.0", chrome));
  EXPECT_EQ(ReadFile(t.at("/etc/systemd/system/orvanthe-browser.service")),
            desktop::ServiceUnitText("/usr/bin/orvanthe-browser"));
  EXPECT_EQ(ReadFile(t.at("/etc/systemd/system/orvanthe-browser.timer")), desktop::TimerUnitText());
  for (const char* f : {"/usr/share/applications/orvanthe-browser-work.desktop",
                        "/usr/share/applications/orvanthe-browser-private.desktop",
                        "/etc/systemd/system/orvanthe-browser.service", "/etc/systemd/system/orvanthe-browser.timer"})
    EXPECT_EQ(Mode(t.at(f)), 0644) << f;

  // Nothing else: the written files, the created directories, the kit
  // directory and its log.
  auto want = before;
  for (const std::string& f : WrittenFiles()) want.insert(f.substr(1));
  for (const char* d : {"etc/opt/chrome", "etc/opt/chrome/policies", "etc/opt/chrome/policies/managed",
                        "etc/chromium", "etc/chromium/policies", "etc/chromium/policies/managed", "etc/opt/edge",
                        "etc/opt/edge/policies", "etc/opt/edge/policies/managed", "etc/brave",
                        "etc/brave/policies", "etc/brave/policies/managed", "etc/opt/chrome/policies/enrollment",
                        "etc/firefox", "etc/firefox/policies", "var/lib/orvanthe-browser",
                        "var/lib/orvanthe-browser/log.txt"})
    want.insert(d);
  EXPECT_EQ(Tree(t.root.path()), want);

  EXPECT_EQ(t.sys->calls, (std::vector<std::string>{"DesktopDatabaseChanged " + t.at("/usr/share/applications"),
                                                    "DaemonReload", "EnableTimer orvanthe-browser.timer"}));
  EXPECT_EQ(m.server.RequestCount(), 1u);
}

TEST(SetupTest, SecondIdenticalRunRewritesNothingButTheCode) {
  Machine m;
  TestEnv& t = m.t;
  kittest::PlanSetup(t);
  kittest::PlanTimerEnabled(t);  // the second run
  ASSERT_EQ(t.run({"setup", kittest::kCode}), 0) << t.err;
  for (const std::string& f : WrittenFiles()) testsupport::Age(t.at(f), std::chrono::hours(1));
  std::map<std::string, long long> mtimes;
  for (const std::string& f : WrittenFiles()) mtimes[f] = MTime(t.at(f));
  t.clearOutput();
  t.sys->calls.clear();

  EXPECT_EQ(t.run({"setup", kittest::kCode}), 0);
  EXPECT_EQ(kittest::WithoutOwnerWarnings(t.out), kAsking + kEnabled +
                       "setup: done for \"Acme Logistics & Co.\", 0 policy file(s) changed, launcher browser "
                       "Google Chrome\n" +
                       kSummaryHead + LaunchersLine("Google Chrome") + kTimerLine + kLogLine);
  EXPECT_EQ(t.err, "");
  for (const std::string& f : WrittenFiles()) {
    if (f.ends_with("setup-code.txt")) {
      EXPECT_NE(MTime(t.at(f)), mtimes[f]) << "the code is always stored anew";
    } else {
      EXPECT_EQ(MTime(t.at(f)), mtimes[f]) << f;
    }
  }
  EXPECT_EQ(ReadFile(t.at("/var/lib/orvanthe-browser/state.json")), StateJSON());
  EXPECT_EQ(t.sys->calls, (std::vector<std::string>{"DaemonReload", "EnableTimer orvanthe-browser.timer"}));
  ExpectNoFullCode(t);
}

// The what-if report: the documents in full where a file would change,
// "OK" where it would not.
std::string WhatIfReport(bool current) {
  const config::Config acme = kittest::Acme();
  std::string out = kAsking +
                    "[what-if] Orvanthe Browser: nothing is written. This is what setup would do for \"Acme "
                    "Logistics & Co.\":\n"
                    "SET     /var/lib/orvanthe-browser/setup-code.txt   # the setup code (root only)\n"
                    "SET     /var/lib/orvanthe-browser/config.json   # the validated configuration\n";
  for (const policy::Browser& b : policy::Browsers()) {
    if (current) {
      out += "OK      " + b.PolicyPath() + "   # " + b.Title + ", unchanged\n";
    } else {
      out += "SET     " + b.PolicyPath() + "   # " + b.Title + "\n" +
             kittest::Indented(policy::Document(acme, b), "        ");
    }
  }
  out += (current ? "OK      " : "SET     ") + kEnrollmentFile + "   # Google Chrome enrolment token" +
         (current ? ", unchanged\n" : "\n");
  if (current) {
    out += "OK      " + kFirefoxFile + "   # Firefox, unchanged\n";
  } else {
    out += "SET     " + kFirefoxFile + "   # Firefox\n" + kittest::Indented(policy::FirefoxDocument(acme), "        ");
  }
  if (current) {
    out +=
        "OK      /usr/share/applications/orvanthe-browser-work.desktop   # unchanged\n"
        "OK      /usr/share/applications/orvanthe-browser-private.desktop   # unchanged\n"
        "OK      /etc/systemd/system/orvanthe-browser.service   # unchanged\n"
        "OK      /etc/systemd/system/orvanthe-browser.timer   # unchanged\n";
  } else {
    out +=
        "SET     /usr/share/applications/orvanthe-browser-work.desktop   # launcher \"Acme Logistics & Co Work\"\n"
        "SET     /usr/share/applications/orvanthe-browser-private.desktop   # launcher \"Acme Logistics & Co "
        "Private+\"\n"
        "SET     /etc/systemd/system/orvanthe-browser.service\n"
        "SET     /etc/systemd/system/orvanthe-browser.timer\n";
  }
  return out +
         "ENABLE  orvanthe-browser.timer   # systemctl daemon-reload; systemctl enable --now\n"
         "SET     /var/lib/orvanthe-browser/state.json   # what was written, for uninstall\n";
}

TEST(SetupTest, WhatIfAsAnOrdinaryUserWritesNothing) {
  Machine m;
  TestEnv& t = m.t;
  t.isRoot = false;
  const auto before = Tree(t.root.path());
  EXPECT_EQ(t.run({"setup", "--what-if", kittest::kCode}), 0);
  EXPECT_EQ(t.out, WhatIfReport(false));
  EXPECT_EQ(t.err, "");
  EXPECT_EQ(Tree(t.root.path()), before);  // no kit directory, no log
  EXPECT_EQ(t.sys->calls, std::vector<std::string>{});
  EXPECT_EQ(m.server.RequestCount(), 1u);  // the configuration is still fetched
  ExpectNoFullCode(t);
}

TEST(SetupTest, WhatIfOnASetUpMachineReportsUnchangedFiles) {
  Machine m;
  TestEnv& t = m.t;
  kittest::PlanSetup(t);  // the run that sets the machine up
  ASSERT_EQ(t.run({"setup", kittest::kCode}), 0) << t.err;
  const auto before = Tree(t.root.path());
  const std::string log = kittest::LogFile(t);
  t.clearOutput();
  t.sys->calls.clear();
  EXPECT_EQ(t.run({"setup", kittest::kCode, "--what-if"}), 0);
  EXPECT_EQ(t.out, WhatIfReport(true));
  EXPECT_EQ(Tree(t.root.path()), before);
  EXPECT_EQ(kittest::LogFile(t), log);
  EXPECT_EQ(t.sys->calls, std::vector<std::string>{});
}

TEST(SetupTest, StopsBeforeWritingAnything) {
  const std::string kDamaged =
      "the saved kit state is damaged; run: sudo orvanthe-browser repair to rebuild it from the kit's files\n";
  const std::string kUsage =
      "usage: orvanthe-browser setup XXXX-XXXX-XXXX|- [--browser chrome|chromium|edge|brave|firefox] [--take-over] [--what-if] [--diff] [--detailed-exitcode]\n";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::function<void(Machine&)> prepare;
    int exit;
    std::string err;  ///< exact, or a prefix when errIsPrefix
    bool errIsPrefix;
    std::string out;
    std::size_t requests;
    std::set<std::string> added;  ///< new paths under the root
  } cases[] = {
      {"no code", {"setup"}, [](Machine&) {}, 2, kUsage, false, "", 0, {}},
      {"what-if without a code", {"setup", "--what-if"}, [](Machine&) {}, 2, kUsage, false, "", 0, {}},
      {"not a code", {"setup", "ABCD-EFGH"}, [](Machine&) {}, 10,
       "a setup code has 12 letters or digits, like ABCD-EFGH-JKLM\n", false, "", 0, {}},
      {"unknown browser: before root, state and network",
       {"setup", kittest::kCode, "--browser", "safari"},
       [](Machine& m) {
         m.t.isRoot = false;
         WriteFile(m.t.at("/var/lib/orvanthe-browser/state.json"), "garbage");
       },
       2, "unknown browser \"safari\" (use one of: chrome, chromium, edge, brave, firefox)\n", false, "", 0, {}},
      {"not root", {"setup", kittest::kCode}, [](Machine& m) { m.t.isRoot = false; }, 14,
       "setup needs root: run it with sudo.\n", false, "", 0, {}},
      {"damaged state: before any request",
       {"setup", kittest::kCode},
       [](Machine& m) { WriteFile(m.t.at("/var/lib/orvanthe-browser/state.json"), "{\"v\": 1, \"units\": 7}"); },
       1, kDamaged, false, "", 0, {}},
      {"own path unknown",
       {"setup", kittest::kCode},
       [](Machine& m) { m.t.env.ExePath = [] { return base::Result<std::string>(base::Fail("gone")); }; },
       1, "cannot find the program's own path: gone\n", false, "", 0, {}},
      {"the program lies under /root",
       {"setup", kittest::kCode},
       [](Machine& m) { m.t.env.ExePath = [] { return base::Result<std::string>("/root/build/orvanthe-browser"); }; },
       1,
       "refusing to set up: the daily refresh would run \"/root/build/orvanthe-browser\" as root, but it lies "
       "under /root, which the refresh service cannot see (ProtectHome=true)\n",
       false, "", 0, {}},
      {"the program lies under /tmp: what-if as a user shows the same refusal",
       {"setup", "--what-if", kittest::kCode},
       [](Machine& m) {
         m.t.isRoot = false;
         m.t.env.ExePath = [] { return base::Result<std::string>("/tmp/orvanthe-browser"); };
       },
       1,
       "refusing to set up: the daily refresh would run \"/tmp/orvanthe-browser\" as root, but it lies under "
       "/tmp, which the refresh service cannot see (PrivateTmp=true)\n",
       false, "", 0, {}},
      {"the program path holds an apostrophe",
       {"setup", kittest::kCode, "--what-if"},
       [](Machine& m) { m.t.env.ExePath = [] { return base::Result<std::string>("/opt/O'Brien/orvanthe-browser"); }; },
       1,
       "refusing to set up: the daily refresh would run \"/opt/O'Brien/orvanthe-browser\" as root, but its path "
       "holds an apostrophe, which systemd will not run\n",
       false, "", 0, {}},
      {"the program path is not UTF-8: shown escaped on one line",
       {"setup", kittest::kCode},
       [](Machine& m) { m.t.env.ExePath = [] { return base::Result<std::string>("/opt/\xff\n/orvanthe-browser"); }; },
       1,
       "refusing to set up: the daily refresh would run \"/opt/\\xff\\n/orvanthe-browser\" as root, but its "
       "path is not valid UTF-8, which systemd will not run\n",
       false, "", 0, {}},
      {"the program's directory is not root's",
       {"setup", kittest::kCode},
       [](Machine& m) {
         m.t.env.Lstat = [](const std::string& p) -> base::Result<base::fs::EntryInfo> {
           if (p == "/usr/bin/orvanthe-browser") return base::fs::EntryInfo{0, 0755, base::fs::EntryKind::File};
           return base::fs::EntryInfo{p == "/usr/bin" ? 1000u : 0u, 0755, base::fs::EntryKind::Directory};
         };
       },
       1,
       "refusing to set up: the daily refresh would run \"/usr/bin/orvanthe-browser\" as root, but /usr/bin is "
       "owned by user 1000, not by root\n",
       false, "", 0, {}},
      {"kit directory cannot be prepared",
       {"setup", kittest::kCode},
       [](Machine& m) {
         std::filesystem::create_symlink("/nonexistent/target", m.t.at("/var/lib/orvanthe-browser"));
       },
       1, "cannot prepare ", true, "", 0, {}},
      {"the server does not know the code",
       {"setup", kittest::kCode},
       [](Machine& m) { m.server.Forget(); },
       11,
       "The server does not know this setup code. Check it in your client portal (Browser tab) and try again.\n",
       false, kAsking + "setup: the server does not know this setup code\n", 1,
       {"var/lib/orvanthe-browser", "var/lib/orvanthe-browser/log.txt"}},
      {"the server answers another status",
       {"setup", kittest::kCode},
       [](Machine& m) { m.server.Answer(500, "oops"); },
       12,
       "The configuration server could not be used (the configuration server answered HTTP 500). Check the "
       "internet connection and try again.\n",
       false, kAsking + "setup: the configuration server answered HTTP 500\n", 1,
       {"var/lib/orvanthe-browser", "var/lib/orvanthe-browser/log.txt"}},
      {"the server cannot be reached",
       {"setup", kittest::kCode},
       [](Machine& m) {
         m.t.env.URLs.ConfigPrefix =
             "https://127.0.0.1:" + std::to_string(testsupport::UnusedPort()) + "/mail/ovb/config/";
       },
       12, "The configuration server could not be used (", true, "", 0,
       {"var/lib/orvanthe-browser", "var/lib/orvanthe-browser/log.txt"}},
      {"the configuration is rejected",
       {"setup", kittest::kCode},
       [](Machine& m) { m.server.Answer(200, "{\"v\": 2}"); },
       13,
       "The settings received were not accepted (config: unsupported version (v must be 1)). Please contact "
       "your administrator.\n",
       false, kAsking + "setup: the configuration was rejected: config: unsupported version (v must be 1)\n", 1,
       {"var/lib/orvanthe-browser", "var/lib/orvanthe-browser/log.txt"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Machine m;
    tc.prepare(m);
    const auto before = Tree(m.t.root.path());
    EXPECT_EQ(m.t.run(tc.args), tc.exit);
    if (tc.errIsPrefix) {
      EXPECT_TRUE(m.t.err.starts_with(tc.err)) << m.t.err;
      EXPECT_EQ(kittest::Lines(m.t.err).size(), 1u) << m.t.err;
    } else {
      EXPECT_EQ(m.t.err, tc.err);
    }
    if (!tc.out.empty()) {
      EXPECT_EQ(m.t.out, tc.out);
    }
    EXPECT_EQ(m.server.RequestCount(), tc.requests);
    auto want = before;
    want.insert(tc.added.begin(), tc.added.end());
    EXPECT_EQ(Tree(m.t.root.path()), want);
    EXPECT_EQ(m.t.sys->calls, std::vector<std::string>{});
    ExpectNoFullCode(m.t);
  }
}

// The program path checked on a real tree below the scratch root: the owner
// and mode that lstat shows decide.
TEST(SetupTest, ProgramPathOnARealTree) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files as root and as another user";
  const std::string kExe = "/opt/kit/orvanthe-browser";
  const std::string kRefusing = "refusing to set up: the daily refresh would run \"" + kExe + "\" as root, but ";
  struct Case {
    std::string name;
    std::function<void(const TestEnv&)> prepare;
    int exit;
    std::string err;
  } cases[] = {
      {"root's all the way: accepted", [](const TestEnv&) {}, 0, ""},
      {"the program belongs to another user",
       [&](const TestEnv& t) { ASSERT_EQ(::chown(t.at(kExe).c_str(), 65534, 65534), 0); }, 1,
       kRefusing + "/opt/kit/orvanthe-browser is owned by user 65534, not by root\n"},
      {"its directory is writable by the group",
       [](const TestEnv& t) { ASSERT_EQ(::chmod(t.at("/opt/kit").c_str(), 0775), 0); }, 1,
       kRefusing + "/opt/kit is writable by group or others (mode 0775)\n"},
      {"a parent is writable by others",
       [](const TestEnv& t) { ASSERT_EQ(::chmod(t.at("/opt").c_str(), 0757), 0); }, 1,
       kRefusing + "/opt is writable by group or others (mode 0757)\n"},
      {"its directory is a link to a root-owned one",
       [](const TestEnv& t) {
         std::filesystem::rename(t.at("/opt/kit"), t.at("/opt/kit-1.0"));
         std::filesystem::create_directory_symlink("kit-1.0", t.at("/opt/kit"));
       },
       1, kRefusing + "/opt/kit is a symbolic link\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Machine m;
    TestEnv& t = m.t;
    WriteFile(t.at(kExe), "#!/bin/sh\n", 0755);
    for (const char* d : {"/", "/opt", "/opt/kit"}) ASSERT_EQ(::chmod(t.at(d).c_str(), 0755), 0);
    t.env.ExePath = [&] { return base::Result<std::string>(kExe); };
    t.env.Lstat = [&t](const std::string& p) { return host::lstatEntry(t.at(p)); };
    tc.prepare(t);
    if (tc.exit == 0) kittest::PlanSetup(t);
    const auto before = Tree(t.root.path());
    EXPECT_EQ(t.run({"setup", kittest::kCode}), tc.exit);
    EXPECT_EQ(t.err, tc.err);
    if (tc.exit == 0) {
      EXPECT_NE(ReadFile(t.at("/etc/systemd/system/orvanthe-browser.service")).find("ExecStart=" + kExe + " refresh\n"),
                std::string::npos);
    } else {
      EXPECT_EQ(Tree(t.root.path()), before);
      EXPECT_EQ(m.server.RequestCount(), 0u);
    }
    ::chmod(t.at("/opt").c_str(), 0755);  // nothing below the root may stay writable by everyone
  }
}

TEST(SetupTest, LogLevelsOfTheStops) {
  struct Case {
    std::string name;
    std::function<void(kittest::ConfigServer&)> answer;
    std::string logged;
  } cases[] = {
      {"404", [](kittest::ConfigServer& s) { s.Forget(); },
       Logged("INFO", kAsking) + Logged("WARN", "setup: the server does not know this setup code\n")},
      {"rejected", [](kittest::ConfigServer& s) { s.Answer(200, "{}"); },
       Logged("INFO", kAsking) +
           Logged("ERROR", "setup: the configuration was rejected: config: unsupported version (v must be 1)\n")},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Machine m;
    tc.answer(m.server);
    m.t.run({"setup", kittest::kCode});
    EXPECT_EQ(kittest::LogFile(m.t), tc.logged);
  }
}

std::string StoredBrowser(const TestEnv& t) {
  auto loaded = kit::loadState(t.env);
  EXPECT_FALSE(loaded.error);
  return loaded.state.Browser;
}

TEST(SetupTest, WhereTheCodeAndTheOptionsStand) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int exit;
    std::string browser;  ///< stored; empty when nothing is saved
    std::string errPrefix;
  } cases[] = {
      {"code first", {"setup", kittest::kCode, "--browser", "edge"}, 0, "edge", ""},
      {"options first", {"setup", "--browser", "edge", kittest::kCode}, 0, "edge", ""},
      {"key in capitals, equals sign", {"setup", "--browser=EDGE", kittest::kCode}, 0, "edge", ""},
      {"options after a further word are refused",
       {"setup", kittest::kCode, "extra", "--browser", "edge"}, 2, "",
       "setup: \"--browser\" is not read as an option here: options go before the setup code\n"},
      {"after options and code no option is read",
       {"setup", "--browser", "brave", kittest::kCode, "--browser", "edge"}, 2, "",
       "setup: \"--browser\" is not read as an option here: options go before the setup code\n"},
      {"standard input first, then the options", {"setup", "-", "--browser", "brave"}, 0, "brave", ""},
      {"unknown option after the code", {"setup", kittest::kCode, "--bogus"}, 2, "",
       "flag provided but not defined: -bogus\nUsage of setup:\n"},
      {"unknown option before the code", {"setup", "--bogus", kittest::kCode}, 2, "",
       "flag provided but not defined: -bogus\nUsage of setup:\n"},
      {"missing value", {"setup", kittest::kCode, "--browser"}, 2, "",
       "flag needs an argument: -browser\nUsage of setup:\n"},
      {"help", {"setup", "--help"}, 2, "", "Usage of setup:\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Machine m;
    m.t.input = std::string(kittest::kCode);  // for "-"
    if (!tc.browser.empty()) kittest::PlanSetup(m.t);  // a setup that saves its state did everything
    EXPECT_EQ(m.t.run(tc.args), tc.exit) << m.t.err;
    EXPECT_TRUE(m.t.err.starts_with(tc.errPrefix)) << m.t.err;
    if (tc.browser.empty()) {
      EXPECT_FALSE(PathExists(m.t.at("/var/lib/orvanthe-browser/state.json")));
    } else {
      EXPECT_EQ(StoredBrowser(m.t), tc.browser);
    }
  }
}

// The code comes from the command line, where setup hides it from the
// process list at once, or with "-" from standard input.
TEST(SetupTest, WhereTheCodeComesFrom) {
  const std::string kUsage =
      "usage: orvanthe-browser setup XXXX-XXXX-XXXX|- [--browser chrome|chromium|edge|brave|firefox] [--take-over] [--what-if] [--diff] [--detailed-exitcode]\n";
  const std::string kPrompt = "Setup code (not shown): ";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    base::Result<std::string> input;  ///< what standard input gives
    int exit;
    std::vector<std::size_t> hidden;   ///< argument indexes hidden from the process list
    std::vector<std::string> prompts;  ///< standard input read with these prompts
    std::string err;                   ///< exact, but for the parser's option list
    bool stored;                       ///< the code is in setup-code.txt afterwards
  } cases[] = {
      {"code first", {"setup", kittest::kCode, "--browser", "edge"}, base::Fail("unused"), 0, {1}, {}, "", true},
      {"code after the options", {"setup", "--browser", "edge", kittest::kCode}, base::Fail("unused"), 0, {3}, {},
       "", true},
      {"code after \"--\"", {"setup", "--browser=edge", "--", kittest::kCode}, base::Fail("unused"), 0, {3}, {},
       "", true},
      {"code with blanks in one argument", {"setup", "k7pq m2xr 9tzd"}, base::Fail("unused"), 0, {1}, {}, "", true},
      {"not a code is still hidden", {"setup", "--what-if", "K7PQ-M2XR"}, base::Fail("unused"), 10, {2}, {},
       "a setup code has 12 letters or digits, like ABCD-EFGH-JKLM\n", false},
      {"hidden also when an option error follows", {"setup", kittest::kCode, "--bogus"}, base::Fail("unused"), 2,
       {1}, {}, "flag provided but not defined: -bogus\n", false},
      {"standard input", {"setup", "-"}, std::string(kittest::kCode), 0, {}, {kPrompt}, "", true},
      {"standard input with a line end and blanks", {"setup", "--browser", "edge", "-"},
       std::string(" K7PQ-M2XR-9TZD \r"), 0, {}, {kPrompt}, "", true},
      {"standard input, what-if", {"setup", "-", "--what-if"}, std::string(kittest::kCode), 0, {}, {kPrompt}, "",
       false},
      {"standard input empty", {"setup", "-"}, std::string(""), 2, {}, {kPrompt},
       "setup: no setup code on standard input\n" + kUsage, false},
      {"standard input unreadable", {"setup", "-"}, base::Fail("Input/output error"), 2, {}, {kPrompt},
       "setup: cannot read the setup code from standard input: Input/output error\n", false},
      {"standard input not a code", {"setup", "-"}, std::string("K7PQ-M2XR"), 10, {}, {kPrompt},
       "a setup code has 12 letters or digits, like ABCD-EFGH-JKLM\n", false},
      {"an empty argument is no code", {"setup", ""}, base::Fail("unused"), 2, {1}, {}, kUsage, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Machine m;
    m.t.input = tc.input;
    if (tc.stored) kittest::PlanSetup(m.t);  // a setup that stores the code did everything
    EXPECT_EQ(m.t.run(tc.args), tc.exit) << m.t.err;
    EXPECT_EQ(m.t.hidden, tc.hidden);
    EXPECT_EQ(m.t.prompts, tc.prompts);
    if (tc.err.starts_with("flag")) {  // the parser's option list follows
      EXPECT_TRUE(m.t.err.starts_with(tc.err)) << m.t.err;
    } else {
      EXPECT_EQ(m.t.err, tc.err);
    }
    const std::string stored = m.t.at("/var/lib/orvanthe-browser/setup-code.txt");
    if (tc.stored) {
      EXPECT_EQ(ReadFile(stored), std::string(kittest::kCanonicalCode) + "\n");
      EXPECT_NE(m.t.out.find("code K7PQ-****-****"), std::string::npos) << m.t.out;
    } else {
      EXPECT_FALSE(PathExists(stored));
    }
    ExpectNoFullCode(m.t);
  }
}

TEST(SetupTest, OptionHelpNamesTheBrowserKeys) {
  Machine m;
  EXPECT_EQ(m.t.run({"setup", "-h"}), 2);
  EXPECT_NE(m.t.err.find("browser for the launchers: chrome, chromium, edge, brave, firefox (default: the first one "
                         "installed)"),
            std::string::npos)
      << m.t.err;
  EXPECT_NE(m.t.err.find("print everything that would be written and change nothing"), std::string::npos);
}

TEST(SetupTest, ARunStartsFromTheSavedState) {
  Machine m;
  TestEnv& t = m.t;
  kittest::PlanSetup(t);
  kittest::PlanTimerEnabled(t);  // the second run, whose launchers stay as they are
  ASSERT_EQ(t.run({"setup", kittest::kCode, "--browser", "brave"}), 0) << t.err;
  // The client was switched off meanwhile, and a foreign path is recorded.
  auto loaded = kit::loadState(t.env);
  loaded.state.Lifecycle.Off = true;
  loaded.state.Lifecycle.OffSince = "2025-03-06";
  loaded.state.Lifecycle.NotFoundDays = {"2025-03-04", "2025-03-05", "2025-03-06"};
  loaded.state.HighestManifest = "1.2.0";
  loaded.state.addPolicyFile("/etc/old/orvanthe-browser.json");
  ASSERT_TRUE(kit::saveState(t.env, loaded.state));
  t.clearOutput();

  EXPECT_EQ(t.run({"setup", kittest::kCode}), 0);
  const auto after = kit::loadState(t.env);
  EXPECT_EQ(after.state.Browser, "brave");  // kept, though not installed
  EXPECT_TRUE(after.state.Lifecycle.empty());
  EXPECT_EQ(after.state.HighestManifest, "1.2.0");
  EXPECT_EQ(after.state.PolicyFiles.front(), "/etc/opt/chrome/policies/managed/orvanthe-browser.json");
  // The four policy files, the foreign path, Chrome's enrolment file and
  // Firefox's policies.json.
  EXPECT_EQ(after.state.PolicyFiles.size(), 7u);
  EXPECT_NE(t.out.find(LaunchersLine("Brave") + kTimerLine + kLogLine + NotInstalledNote("Brave")), std::string::npos)
      << t.out;
}

TEST(SetupTest, SummaryVariants) {
  struct Case {
    std::string name;
    std::function<void(Machine&)> prepare;
    int exit;
    std::string tail;  ///< the summary after its policies line
    std::string err;
  } cases[] = {
      {"no browser installed: Google Chrome, with a note",
       [](Machine& m) {
         m.t.programs.clear();
         kittest::PlanSetup(m.t);
       },
       0,
       LaunchersLine("Google Chrome") + kTimerLine + kLogLine + NotInstalledNote("Google Chrome"), ""},
      {"the first installed browser",
       [](Machine& m) {
         m.t.programs = {"/usr/bin/brave-browser", "/usr/lib/chromium/chromium"};
         kittest::PlanSetup(m.t);
       },
       0,
       LaunchersLine("Chromium") + kTimerLine + kLogLine, ""},
      {"only Firefox installed: the launchers open it",
       [](Machine& m) {
         m.t.programs = {"/usr/bin/firefox-esr"};
         kittest::PlanSetup(m.t);
       },
       0,
       LaunchersLine("Firefox") + kTimerLine + kLogLine, ""},
      {"Firefox beside one of the four: the four come first",
       [](Machine& m) {
         m.t.programs = {"/usr/bin/firefox", "/usr/bin/microsoft-edge"};
         kittest::PlanSetup(m.t);
       },
       0,
       LaunchersLine("Microsoft Edge") + kTimerLine + kLogLine, ""},
      {"no systemd: cron.daily",
       [](Machine& m) {
         m.t.sys->systemd = false;
         kittest::PlanMenuRefresh(m.t);
       },
       0,
       LaunchersLine("Google Chrome") +
           "  refresh:    daily through /etc/cron.daily/orvanthe-browser (no systemd on this machine)\n" + kLogLine,
       ""},
      {"only the timer fails: 16",
       [](Machine& m) {
         kittest::PlanMenuRefresh(m.t);
         kittest::PlanTimerEnabled(m.t, base::Fail("systemctl enable --now orvanthe-browser.timer: no"));
       },
       16,
       LaunchersLine("Google Chrome") +
           "  refresh:    NOT enabled (systemctl enable --now orvanthe-browser.timer: no)\n" + kLogLine,
       "the daily refresh could not be enabled: systemctl enable --now orvanthe-browser.timer: no\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Machine m;
    tc.prepare(m);
    EXPECT_EQ(m.t.run({"setup", kittest::kCode}), tc.exit);
    const std::size_t summary = m.t.out.find(kSummaryHead);
    ASSERT_NE(summary, std::string::npos) << m.t.out;
    EXPECT_EQ(kittest::WithoutOwnerWarnings(m.t.out.substr(summary + kSummaryHead.size())), tc.tail);
    EXPECT_EQ(m.t.err, tc.err);
    EXPECT_TRUE(PathExists(m.t.at("/var/lib/orvanthe-browser/state.json")));  // saved in every case
  }
}

TEST(SetupTest, TimerFailureStillSavesTheState) {
  Machine m;
  TestEnv& t = m.t;
  kittest::PlanMenuRefresh(t);
  kittest::PlanTimerEnabled(t, base::Fail("systemctl enable --now orvanthe-browser.timer: Failed"));
  EXPECT_EQ(t.run({"setup", kittest::kCode}), 16);
  const auto loaded = kit::loadState(t.env);
  ASSERT_FALSE(loaded.error);
  EXPECT_EQ(loaded.state.Units, (std::vector<std::string>{"/etc/systemd/system/orvanthe-browser.service",
                                                          "/etc/systemd/system/orvanthe-browser.timer"}));
  EXPECT_EQ(loaded.state.Browser, "chrome");
  EXPECT_NE(kittest::LogFile(t).find(
                "[ERROR] setup: the daily refresh could not be enabled: systemctl enable --now "
                "orvanthe-browser.timer: Failed\n"),
            std::string::npos);
}

TEST(SetupTest, LaunchersAndTimerBothFail) {
  Machine m;
  TestEnv& t = m.t;
  std::filesystem::remove(t.at("/usr/share/applications"));
  WriteFile(t.at("/usr/share/applications"), "not a directory\n");
  t.sys->expect("DaemonReload", base::Fail("systemctl daemon-reload: boom"));
  EXPECT_EQ(t.run({"setup", kittest::kCode}), 1);
  const auto errLines = kittest::Lines(t.err);
  ASSERT_EQ(errLines.size(), 2u) << t.err;
  EXPECT_TRUE(errLines[0].starts_with("cannot write the launchers: ")) << t.err;
  EXPECT_EQ(errLines[1], "the daily refresh could not be enabled: systemctl daemon-reload: boom\n");
  EXPECT_NE(t.out.find("setup: launchers: "), std::string::npos);
  EXPECT_TRUE(t.out.ends_with(LaunchersLine("Google Chrome") +
                              "  refresh:    NOT enabled (systemctl daemon-reload: boom)\n" + kLogLine))
      << t.out;
  EXPECT_TRUE(PathExists(t.at("/var/lib/orvanthe-browser/state.json")));
}

TEST(SetupTest, APolicyFileThatCannotBeWrittenIsAProblemLine) {
  Machine m;
  TestEnv& t = m.t;
  kittest::PlanSetup(t);
  WriteFile(t.at("/etc/brave"), "a file where a directory belongs\n");
  EXPECT_EQ(t.run({"setup", kittest::kCode}), 1);
  EXPECT_EQ(t.err, "");
  const auto lines = kittest::Lines(t.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("  problem:    one or more policy files could not be written ("))
      << t.out;
  EXPECT_TRUE(lines.back().ends_with("); see the log\n"));
  EXPECT_NE(t.out.find("setup: done for \"Acme Logistics & Co.\", 4 policy file(s) changed"), std::string::npos);
  // The other three are written and everything else goes on.
  EXPECT_TRUE(PathExists(t.at("/etc/opt/edge/policies/managed/orvanthe-browser.json")));
  EXPECT_TRUE(PathExists(t.at("/etc/systemd/system/orvanthe-browser.timer")));
}

TEST(SetupTest, SandboxNotesFollowTheSummary) {
  Machine m;
  TestEnv& t = m.t;
  kittest::PlanSetup(t);
  t.programs.clear();
  WriteFile(t.at("/snap/bin/brave"), "");
  std::filesystem::create_directories(t.at("/var/lib/flatpak/app/com.google.Chrome"));
  const auto notes = reach::sandboxNotes(t.env);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(t.run({"setup", kittest::kCode}), 0);
  const std::string summaryEnd = kLogLine + NotInstalledNote("Google Chrome") + "  note:       " + notes[0] + "\n" +
                                 "  note:       " + notes[1] + "\n";
  const std::size_t end = t.out.find(summaryEnd);
  ASSERT_NE(end, std::string::npos) << t.out;
  // After the summary, only the line of each build that will not apply the
  // client's settings, which closes the output.
  const std::vector<std::string> closing = kittest::Lines(t.out.substr(end + summaryEnd.size()));
  ASSERT_EQ(closing.size(), 2u) << t.out;
  EXPECT_TRUE(closing[0].starts_with("setup: Google Chrome (Flatpak) will NOT apply the client's settings: "))
      << closing[0];
  EXPECT_TRUE(closing[1].starts_with("setup: Brave (snap) will NOT apply the client's settings: ")) << closing[1];
}

// Ubuntu's Chromium and the Flatpak Chromium read elsewhere than the table's
// Chromium directory: setup shows and writes the Chromium document there too,
// records the files and the directories it made, and names the build that
// cannot read the kit's files (the Brave snap) after the policies line.
TEST(SetupTest, ChromiumBuildsThatReadElsewhere) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the checks after writing want root-owned directories";
  const std::string ubuntu = "/etc/chromium-browser/policies/managed/orvanthe-browser.json";
  const std::string flatpakDir =
      "/var/lib/flatpak/extension/org.chromium.Chromium.Extension.system-policies/x86_64/1/policies/managed";
  const std::string flatpak = flatpakDir + "/orvanthe-browser.json";
  const policy::Browser chromium = *policy::ByKey("chromium");
  const std::string document = policy::Document(kittest::Acme(), chromium);
  Machine m;
  TestEnv& t = m.t;
  t.env.Arch = "amd64";
  WriteFile(t.at("/snap/bin/chromium"), "");
  WriteFile(t.at("/snap/bin/brave"), "");
  std::filesystem::create_directories(t.at("/var/lib/flatpak/app/org.chromium.Chromium"));

  // What-if shows both files with the document, after the table's four.
  t.isRoot = false;
  const auto before = Tree(t.root.path());
  ASSERT_EQ(t.run({"setup", "--what-if", kittest::kCode}), 0) << t.err;
  const std::string shown = "SET     " + ubuntu + "   # Chromium (Ubuntu snap)\n" +
                            kittest::Indented(document, "        ") + "SET     " + flatpak +
                            "   # Chromium (Flatpak)\n" + kittest::Indented(document, "        ") + "SET     " +
                            kEnrollmentFile + "   # Google Chrome enrolment token\nSET     " + kFirefoxFile +
                            "   # Firefox\n";
  EXPECT_NE(t.out.find("        }\n" + shown), std::string::npos) << t.out;
  EXPECT_EQ(Tree(t.root.path()), before);

  t.isRoot = true;
  t.clearOutput();
  kittest::PlanSetup(t);
  ASSERT_EQ(t.run({"setup", kittest::kCode}), 0) << t.err;
  EXPECT_NE(t.out.find("policies: wrote " + ubuntu + " (Chromium (Ubuntu snap))\n"
                       "policies: wrote " + flatpak + " (Chromium (Flatpak))\n"),
            std::string::npos)
      << t.out;
  // Seven files changed: the enrolment file is not counted with them.
  EXPECT_NE(t.out.find("7 policy file(s) changed"), std::string::npos) << t.out;
  for (const std::string& f : {ubuntu, flatpak}) {
    EXPECT_EQ(ReadFile(t.at(f)), document) << f;
    EXPECT_EQ(Mode(t.at(f)), 0644) << f;
  }
  // Only the Brave snap cannot apply the settings; the two Chromium builds
  // do. Its line closes the output, after the summary.
  EXPECT_NE(t.out.find(kSummaryHead + LaunchersLine("Google Chrome")), std::string::npos) << t.out;
  EXPECT_TRUE(t.out.ends_with(
      "\nsetup: Brave (snap) will NOT apply the client's settings: this snap cannot read "
      "/etc/brave/policies/managed: a snap sees /etc only through its own permissions, and this one has none for "
      "that directory; install the browser's .deb or .rpm instead\n"))
      << t.out;
  // No temporary file is left where the browsers read, or above.
  for (const std::string& rel : Tree(t.root.path())) EXPECT_FALSE(rel.ends_with(".tmp")) << rel;

  const auto loaded = kit::loadState(t.env);
  ASSERT_FALSE(loaded.error);
  EXPECT_EQ(loaded.state.PolicyFiles,
            (std::vector<std::string>{"/etc/opt/chrome/policies/managed/orvanthe-browser.json",
                                      chromium.PolicyPath(), "/etc/opt/edge/policies/managed/orvanthe-browser.json",
                                      "/etc/brave/policies/managed/orvanthe-browser.json", ubuntu, flatpak,
                                      kEnrollmentFile, kFirefoxFile}));
  const std::vector<std::string>& dirs = loaded.state.CreatedDirs;
  for (const std::string& d :
       {std::string("/etc/chromium-browser"), std::string("/etc/chromium-browser/policies"),
        std::string("/etc/chromium-browser/policies/managed"), std::string("/var/lib/flatpak/extension"),
        flatpakDir, std::string("/etc/opt/chrome/policies/enrollment")})
    EXPECT_NE(std::find(dirs.begin(), dirs.end(), d), dirs.end()) << d;
}

}  // namespace
