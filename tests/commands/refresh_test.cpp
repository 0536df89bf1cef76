// The refresh command end to end: a scratch root, a fixed clock that the
// tests move day by day, and a real TLS server on 127.0.0.1 as the
// configuration and download host.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "build_settings.h"
#include "commands/commands.h"
#include "config/config.h"
#include "fetch/fetch.h"
#include "kit/state.h"
#include "support/kit_fixture.h"
#include "support/loopback.h"
#include "support/signing.h"
#include "support/testenv.h"
#include "support/tls_server.h"

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using testsupport::Route;
using testsupport::SignatureFile;

constexpr std::string_view kConfigPath = "/mail/ovb/config/ABCDEFGHJKLM.json";
constexpr std::string_view kManifestPath = "/download/manifest.json";
constexpr std::string_view kSigPath = "/download/manifest.json.sig";

const Lines kPolicyFiles = {
    "/etc/opt/chrome/policies/managed/orvanthe-browser.json",
    "/etc/chromium/policies/managed/orvanthe-browser.json",
    "/etc/opt/edge/policies/managed/orvanthe-browser.json",
    "/etc/brave/policies/managed/orvanthe-browser.json",
    "/etc/firefox/policies/policies.json",
};
const Lines kTitles = {"Google Chrome", "Chromium", "Microsoft Edge", "Brave", "Firefox"};
const std::string kLauncher = "/usr/share/applications/orvanthe-work.desktop";

const std::string kStarted = "INFO refresh: started (orvanthe-browser 1.0.0)";
const std::string kAsking = "INFO refresh: asking for the configuration of code ABCD-****-****";
const std::string kNoKey = "INFO update check: disabled, this build has no signing key";
const std::string kFinished = "INFO refresh: finished";
const std::string kUpdateLine =
    "INFO update check: version 1.1.0 is published (running 1.0.0); on Linux nothing is downloaded or run "
    "automatically - update with: sudo apt install ./orvanthe-browser_1.1.0_amd64.deb (or the tar.gz "
    "install.sh) from https://download.orvanthe.example/download/";

std::string configDoc(const std::string& name, const std::string& minVersion = "") {
  std::string doc = fmt::format(
      R"({{"v": 1, "client": {{"id": 1234, "name": "{0}", "color": "#1A2B3C"}}, )"
      R"("webmail": "https://{1}/webmail", "portal": "https://{1}/portal")",
      name, build::kMailHost);
  if (!minVersion.empty()) doc += fmt::format(R"(, "kit": {{"min_version": "{}"}})", minVersion);
  return doc + "}";
}

std::string manifest(const std::string& version) {
  return fmt::format(R"({{"version": "{0}", "installer": "OrvantheBrowser-Setup-{0}.exe", "sha256": "{1}"}})",
                     version, std::string(64, 'b'));
}

Lines wroteAll() {
  Lines out;
  for (std::size_t i = 0; i < kPolicyFiles.size(); ++i)
    out.push_back(fmt::format("INFO policies: wrote {} ({})", kPolicyFiles[i], kTitles[i]));
  return out;
}

Lines removedAll() {
  Lines out;
  for (const auto& p : kPolicyFiles) out.push_back(fmt::format("INFO policies: removed {} (client switched off)", p));
  return out;
}

Lines concat(std::initializer_list<Lines> parts) {
  Lines out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::string notFound(int days) {
  return fmt::format("WARN refresh: the server does not know this setup code (404); {} of 3 days", days);
}

// Every regular file below the root with its bytes and modification time.
std::map<std::string, std::pair<std::string, long long>> snapshot(const std::string& root) {
  std::map<std::string, std::pair<std::string, long long>> out;
  for (const auto& rel : testsupport::Tree(root)) {
    const std::string p = root + "/" + rel;
    if (std::filesystem::is_regular_file(p)) out[rel] = {testsupport::ReadFile(p), testsupport::MTime(p)};
  }
  return out;
}

class RefreshTest : public testing::Test {
 protected:
  RefreshTest() {
    t.env.HTTP = testsupport::TestClient();
    t.env.URLs.ConfigPrefix = server.URL("/mail/ovb/config/");
    t.env.URLs.ManifestURL = server.URL(kManifestPath);
    t.env.URLs.ManifestSigURL = server.URL(kSigPath);
  }

  void storeCode(const std::string& text = "ABCDEFGHJKLM\n") {
    testsupport::WriteFile(t.env.path("setup-code.txt"), text, 0600);
  }
  void writeState(const kit::State& s) { testsupport::WriteFile(t.env.path("state.json"), kit::encode(s)); }
  /// A machine that was set up: code, state with a launcher, the launcher file.
  void setUp() {
    storeCode();
    kit::State s;
    s.Version = "1.0.0";
    s.Browser = "chrome";
    s.ClientName = "Old Name";
    s.ShortcutName = "Old Name";
    s.Launchers = {kLauncher};
    writeState(s);
    testsupport::WriteFile(t.at(kLauncher), "[Desktop Entry]\nName=Old Name Work\n");
  }
  void serveConfig(Route r) { server.Handle(std::string(kConfigPath), std::move(r)); }
  void serveManifest(const std::string& body) {
    server.Handle(std::string(kManifestPath), Route::Answer(200, body));
    server.Handle(std::string(kSigPath), Route::Answer(200, SignatureFile(signer, body)));
  }

  /// Runs the command and gives the log lines it appended, as "LEVEL message".
  int run(Lines* log, const std::vector<std::string>& args = {"refresh"}) {
    const std::string file = t.env.path("log.txt");
    const std::size_t before = testsupport::PathExists(file) ? testsupport::ReadFile(file).size() : 0;
    t.clearOutput();
    const int code = t.run(args);
    log->clear();
    if (!testsupport::PathExists(file)) return code;
    const std::string text = testsupport::ReadFile(file).substr(before);
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t end = text.find('\n', pos);
      std::string line = text.substr(pos, end - pos);
      // "<time> [LEVEL] message" -> "LEVEL message"
      const std::size_t open = line.find(" [");
      const std::size_t close = line.find("] ");
      log->push_back(line.substr(open + 2, close - open - 2) + " " + line.substr(close + 2));
      pos = end + 1;
    }
    return code;
  }

  kit::State saved() {
    auto loaded = kit::loadState(t.env);
    EXPECT_FALSE(loaded.error) << loaded.error->message;
    return loaded.state;
  }

  std::size_t requests(std::string_view path) const {
    std::size_t n = 0;
    for (const auto& r : server.Requests()) n += r.target == path;
    return n;
  }

  void nextDay(int days = 1) { t.now += std::chrono::hours(24 * days); }

  testsupport::TestEnv t;
  testsupport::TLSServer server;
  testsupport::SigningKey signer;
};

// Runs that stop before anything is fetched.
TEST_F(RefreshTest, StopsBeforeFetching) {
  const std::string damaged = "{not json";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool root;
    std::optional<std::string> code;   // setup-code.txt
    std::optional<std::string> state;  // state.json
    int wantExit;
    Lines wantLog;
    std::string wantErrPrefix;
  } cases[] = {
      {"no stored code", {"refresh"}, true, {}, damaged, 0,
       {kStarted, "INFO refresh: no setup code is stored; nothing to do (run: sudo orvanthe-browser setup XXXX-XXXX-XXXX with the client's setup code)"},
       ""},
      {"the update word", {"update"}, true, {}, damaged, 0,
       {kStarted, "INFO refresh: no setup code is stored; nothing to do (run: sudo orvanthe-browser setup XXXX-XXXX-XXXX with the client's setup code)"},
       ""},
      {"invalid stored code", {"refresh"}, true, "ABCD-EFGH\n", {}, 10,
       {kStarted, "ERROR refresh: the stored setup code is not valid"}, ""},
      {"damaged state", {"refresh"}, true, "abcd-efgh-jklm\n", damaged, 1,
       {kStarted, "ERROR refresh: the saved kit state is damaged; run: sudo orvanthe-browser repair to rebuild it from the kit's files"},
       ""},
      {"state of a newer format", {"refresh"}, true, "ABCDEFGHJKLM\n", "{\"v\": 2}\n", 1,
       {kStarted, "ERROR refresh: the saved kit state is damaged; run: sudo orvanthe-browser repair to rebuild it from the kit's files"},
       ""},
      {"not root", {"refresh"}, false, "ABCDEFGHJKLM\n", {}, 14, {}, "refresh needs root: run it with sudo.\n"},
      {"unknown option", {"update", "--force"}, true, "ABCDEFGHJKLM\n", {}, 2, {},
       "flag provided but not defined: -force\nUsage of refresh:\n"},
      {"help", {"refresh", "-h"}, true, "ABCDEFGHJKLM\n", {}, 2, {}, "Usage of refresh:\n"},
  };
  // A build with a key: the update check's requests are not sent either.
  t.env.PubKeys = {signer.Public()};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir scratch;
    t.env.Root = scratch.path();
    t.isRoot = c.root;
    if (c.code) storeCode(*c.code);
    if (c.state) testsupport::WriteFile(t.env.path("state.json"), *c.state);
    Lines log;
    EXPECT_EQ(run(&log, c.args), c.wantExit);
    EXPECT_EQ(log, c.wantLog);
    std::string wantOut;
    for (const auto& l : c.wantLog) wantOut += l.substr(l.find(' ') + 1) + "\n";
    EXPECT_EQ(t.out, wantOut);
    EXPECT_TRUE(t.err.starts_with(c.wantErrPrefix)) << t.err;
    if (c.wantErrPrefix.empty()) {
      EXPECT_EQ(t.err, "");
    }
    if (c.state) {
      EXPECT_EQ(testsupport::ReadFile(t.env.path("state.json")), *c.state);
    }
    EXPECT_TRUE(server.Requests().empty());
  }
}

TEST_F(RefreshTest, KitDirectoryCannotBePrepared) {
  testsupport::WriteFile(t.at("/var/lib"), "a file, not a directory");
  Lines log;
  EXPECT_EQ(run(&log), 1);
  EXPECT_TRUE(t.err.starts_with("cannot prepare " + t.env.stateDir() + ": ")) << t.err;
  EXPECT_EQ(t.out, "");
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(RefreshTest, ConfigurationAppliedThenUnchangedThenRenamed) {
  setUp();
  serveConfig(Route::Answer(200, configDoc("Acme Ltd")));
  Lines log;
  ASSERT_EQ(run(&log), 0);
  EXPECT_EQ(log, concat({{kStarted, kAsking}, wroteAll(), {"INFO refresh: 5 policy file(s) changed", kNoKey, kFinished}}));
  EXPECT_EQ(t.err, "");
  EXPECT_EQ(testsupport::ReadFile(t.env.path("config.json")), config::Parse(configDoc("Acme Ltd"))->Canonical());
  kit::State s = saved();
  EXPECT_EQ(s.ClientName, "Acme Ltd");
  EXPECT_EQ(s.ShortcutName, config::ShortcutName("Acme Ltd"));
  EXPECT_EQ(s.PolicyFiles, kPolicyFiles);
  EXPECT_EQ(s.Launchers, Lines{kLauncher});
  EXPECT_EQ(s.Browser, "chrome");
  for (const auto& p : kPolicyFiles) EXPECT_TRUE(testsupport::PathExists(t.at(p))) << p;
  EXPECT_EQ(requests(kConfigPath), 1u);
  EXPECT_EQ(server.Requests()[0].Header("User-Agent"), "OrvantheBrowser/1.0.0 (Linux)");

  // The next day nothing changed: no file of the kit is rewritten.
  nextDay();
  auto before = snapshot(t.root.path());
  before.erase("var/lib/orvanthe-browser/log.txt");
  ASSERT_EQ(run(&log), 0);
  EXPECT_EQ(log, (Lines{kStarted, kAsking, "INFO refresh: the policies are already up to date", kNoKey, kFinished}));
  auto after = snapshot(t.root.path());
  after.erase("var/lib/orvanthe-browser/log.txt");
  EXPECT_EQ(after, before);

  // A new client name: stored in the state; the launchers are not touched.
  nextDay();
  serveConfig(Route::Answer(200, configDoc("  Beta & Söhne GmbH ")));
  ASSERT_EQ(run(&log), 0);
  EXPECT_EQ(log, concat({{kStarted, kAsking}, wroteAll(), {"INFO refresh: 5 policy file(s) changed", kNoKey, kFinished}}));
  s = saved();
  EXPECT_EQ(s.ClientName, "Beta & Söhne GmbH");
  EXPECT_EQ(s.ShortcutName, config::ShortcutName("Beta & Söhne GmbH"));
  EXPECT_EQ(testsupport::ReadFile(t.env.path("config.json")),
            config::Parse(configDoc("  Beta & Söhne GmbH "))->Canonical());
  EXPECT_EQ(testsupport::ReadFile(t.at(kLauncher)), "[Desktop Entry]\nName=Old Name Work\n");
  // Neither the timer nor any program was touched.
  EXPECT_TRUE(t.sys->calls.empty());
  EXPECT_TRUE(t.proc->calls.empty());
}

TEST_F(RefreshTest, MinimumVersion) {
  const std::string warn =
      "WARN refresh: this kit (1.0.0) is older than the minimum the server asks for (1.2.0); update it with the "
      "package manager";
  struct Case {
    std::string name;
    std::string running;
    std::string min;
    bool wantWarn;
  } cases[] = {
      {"older than the minimum", "1.0.0", "1.2.0", true},
      {"at the minimum", "1.2.0", "1.2.0", false},
      {"newer than the minimum", "1.10.0", "1.2.0", false},
      {"development version", "1.0.0-dev", "1.2.0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir scratch;
    t.env.Root = scratch.path();
    t.env.Version = c.running;
    setUp();
    serveConfig(Route::Answer(200, configDoc("Acme Ltd", c.min)));
    Lines log;
    ASSERT_EQ(run(&log), 0);
    ASSERT_GE(log.size(), 3u);
    if (c.wantWarn) {
      EXPECT_EQ(log[2], warn);
    } else {
      for (const auto& l : log) EXPECT_FALSE(l.starts_with("WARN")) << l;
    }
    // Applied all the same.
    EXPECT_EQ(saved().PolicyFiles, kPolicyFiles);
    EXPECT_EQ(log.back(), kFinished);
  }
}

TEST_F(RefreshTest, NotFoundOnThreeDaysSwitchesOffAndBackOn) {
  setUp();
  serveConfig(Route::Answer(200, configDoc("Acme Ltd")));
  Lines log;
  ASSERT_EQ(run(&log), 0);

  serveConfig(Route::Answer(404, "{}"));
  const std::string day1 = "2025-03-08", day2 = "2025-03-10", day3 = "2025-03-11";
  nextDay();
  ASSERT_EQ(run(&log), 0);
  EXPECT_EQ(log, (Lines{kStarted, kAsking, notFound(1), kNoKey, kFinished}));
  // Again on the same day: still one day.
  t.now += 5h;
  ASSERT_EQ(run(&log), 0);
  EXPECT_EQ(log, (Lines{kStarted, kAsking, notFound(1), kNoKey, kFinished}));
  EXPECT_EQ(saved().Lifecycle.NotFoundDays, Lines{day1});
  nextDay(2);  // the days need not follow each other
  ASSERT_EQ(run(&log), 0);
  EXPECT_EQ(log, (Lines{kStarted, kAsking, notFound(2), kNoKey, kFinished}));
  for (const auto& p : kPolicyFiles) EXPECT_TRUE(testsupport::PathExists(t.at(p))) << p;

  nextDay();
  ASSERT_EQ(run(&log), 0);
  EXPECT_EQ(log, concat({{kStarted, kAsking, notFound(3),
                          "WARN refresh: 404 on 3 separate days: the client is switched off; removing the Orvanthe "
                          "policies (the launchers keep opening the plain browser)"},
                         removedAll(),
                         {kNoKey, kFinished}}));
  for (const auto& p : kPolicyFiles) EXPECT_FALSE(testsupport::PathExists(t.at(p))) << p;
  EXPECT_TRUE(testsupport::PathExists(t.at(kLauncher)));
  kit::State s = saved();
  EXPECT_TRUE(s.Lifecycle.Off);
  EXPECT_EQ(s.Lifecycle.OffSince, day3);
  EXPECT_EQ(s.Lifecycle.NotFoundDays, (Lines{day1, day2, day3}));
  EXPECT_TRUE(s.PolicyFiles.empty());
  EXPECT_EQ(s.Launchers, Lines{kLauncher});

  // A policy file that comes back while the client is off is removed again.
  nextDay();
  testsupport::WriteFile(t.at(kPolicyFiles[2]), "{}\n");
  ASSERT_EQ(run(&log), 0);
  EXPECT_EQ(log, (Lines{kStarted, kAsking, notFound(3),
                        "INFO policies: removed " + kPolicyFiles[2] + " (client switched off)", kNoKey, kFinished}));
  EXPECT_FALSE(testsupport::PathExists(t.at(kPolicyFiles[2])));
  s = saved();
  EXPECT_EQ(s.Lifecycle.OffSince, day3);
  EXPECT_EQ(s.Lifecycle.NotFoundDays.size(), 3u);

  // The next valid answer switches the client on again.
  nextDay();
  serveConfig(Route::Answer(200, configDoc("Acme Ltd")));
  ASSERT_EQ(run(&log), 0);
  EXPECT_EQ(log, concat({{kStarted, kAsking, "INFO refresh: the client is switched on again; writing the policies"},
                         wroteAll(),
                         {"INFO refresh: 5 policy file(s) changed", kNoKey, kFinished}}));
  s = saved();
  EXPECT_TRUE(s.Lifecycle.empty());
  EXPECT_EQ(s.PolicyFiles, kPolicyFiles);
}

TEST_F(RefreshTest, UnreachableOrOtherStatusChangesNothing) {
  struct Case {
    std::string name;
    std::optional<Route> config;  // none: nothing listens
    std::string wantWarnPrefix;
  } cases[] = {
      {"unreachable", {}, "WARN refresh: the configuration server could not be reached ("},
      {"500", Route::Answer(500, "oops"),
       "WARN refresh: the configuration server answered HTTP 500; will try again at the next run"},
      {"301", Route::Answer(301, "", {{"Location", "https://127.0.0.1:1/"}}),
       "WARN refresh: the configuration server answered HTTP 301; will try again at the next run"},
      {"204", Route::Answer(204),
       "WARN refresh: the configuration server answered HTTP 204; will try again at the next run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir scratch;
    t.env.Root = scratch.path();
    testsupport::TLSServer srv;
    t.env.URLs.ConfigPrefix = c.config ? srv.URL("/mail/ovb/config/")
                                       : fmt::format("https://127.0.0.1:{}/mail/ovb/config/", testsupport::UnusedPort());
    if (c.config) srv.Handle(std::string(kConfigPath), *c.config);
    // The update check would have something to fetch.
    t.env.PubKeys = {signer.Public()};
    serveManifest(manifest("1.1.0"));
    // Two 404 days recorded; today would have been the third.
    storeCode();
    kit::State s;
    s.Browser = "chrome";
    s.Lifecycle.NotFoundDays = {"2025-03-05", "2025-03-06"};
    writeState(s);
    const std::string stateFile = t.env.path("state.json");
    const auto mtime = testsupport::MTime(stateFile);
    const std::string bytes = testsupport::ReadFile(stateFile);

    Lines log;
    EXPECT_EQ(run(&log), 0);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], kStarted);
    EXPECT_EQ(log[1], kAsking);
    EXPECT_TRUE(log[2].starts_with(c.wantWarnPrefix)) << log[2];
    EXPECT_TRUE(log[2].ends_with("; will try again at the next run")) << log[2];
    EXPECT_EQ(t.out.find("ABCDEFGHJKLM"), std::string::npos) << t.out;
    EXPECT_EQ(testsupport::MTime(stateFile), mtime);
    EXPECT_EQ(testsupport::ReadFile(stateFile), bytes);
    // The update check's requests went out beside the configuration's; no
    // line of the check shows, and the state keeps no manifest version.
    EXPECT_FALSE(testsupport::PathExists(t.env.path("config.json")));
  }
}

// The update check's requests go out with the configuration's: the server
// holds each answer until a request for every path has arrived. The lines,
// their order and the exit code are those of requests made one after the
// other.
TEST_F(RefreshTest, UpdateCheckRequestsRunBesideTheConfiguration) {
  const std::string m = manifest("1.1.0");
  const std::string good = configDoc("Acme Ltd");
  const Lines applied = concat({{kStarted, kAsking}, wroteAll(), {"INFO refresh: 5 policy file(s) changed"}});
  struct Case {
    std::string name;
    bool keys;
    Route config;
    std::optional<Route> manifest;  // none: nothing listens at its address
    std::optional<Route> signature;  // none: its path is not asked to wait
    int wantExit;
    Lines wantLog;
    std::string wantHighest;
  } cases[] = {
      {"a newer kit is published", true, Route::Answer(200, good), Route::Answer(200, m),
       Route::Answer(200, SignatureFile(signer, m)), 0, concat({applied, {kUpdateLine, kFinished}}), "1.1.0"},
      {"a 404 day", true, Route::Answer(404), Route::Answer(200, m), Route::Answer(200, SignatureFile(signer, m)), 0,
       {kStarted, kAsking, notFound(1), kUpdateLine, kFinished}, "1.1.0"},
      {"a rejected configuration", true,
       Route::Answer(200, R"({"v": 1, "client": {"id": 1, "name": "X", "color": "#000000"}})"), Route::Answer(200, m),
       Route::Answer(200, SignatureFile(signer, m)), 13,
       {kStarted, kAsking,
        "ERROR refresh: the configuration was rejected (config: webmail and portal are required); the current "
        "settings stay in place",
        kUpdateLine, kFinished},
       "1.1.0"},
      {"the manifest answers 500", true, Route::Answer(200, good), Route::Answer(500, m),
       Route::Answer(200, SignatureFile(signer, m)), 0,
       concat({applied, {"WARN update check: the update manifest answered HTTP 500", kFinished}}), ""},
      {"no manifest is published", true, Route::Answer(200, good), Route::Answer(404),
       Route::Answer(404), 0,
       concat({applied, {"INFO update check: no update manifest is published", kFinished}}), ""},
      {"the signature is missing", true, Route::Answer(200, good), Route::Answer(200, m), Route::Answer(404), 0,
       concat({applied,
               {"WARN update check: the manifest signature is not available; ignoring the manifest", kFinished}}),
       ""},
      {"the download host cannot be reached", true, Route::Answer(200, good), std::nullopt,
       Route::Answer(200, SignatureFile(signer, m)), 0, {}, ""},
      {"no key: only the configuration is asked for", false, Route::Answer(200, good), std::nullopt, std::nullopt, 0,
       concat({applied, {kNoKey, kFinished}}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir scratch;
    t.env.Root = scratch.path();
    setUp();
    testsupport::TLSServer srv;
    t.env.URLs.ConfigPrefix = srv.URL("/mail/ovb/config/");
    t.env.URLs.ManifestURL =
        c.manifest ? srv.URL(kManifestPath)
                   : fmt::format("https://127.0.0.1:{}{}", testsupport::UnusedPort(), kManifestPath);
    t.env.URLs.ManifestSigURL = srv.URL(kSigPath);
    t.env.PubKeys.clear();
    if (c.keys) t.env.PubKeys = {signer.Public()};
    std::map<std::string, Route> routes{{std::string(kConfigPath), c.config}};
    if (c.manifest) routes.emplace(kManifestPath, *c.manifest);
    if (c.signature) routes.emplace(kSigPath, *c.signature);
    testsupport::Gathering together(srv, routes);

    Lines log;
    EXPECT_EQ(run(&log), c.wantExit);
    EXPECT_TRUE(together.Met());
    if (c.manifest) {
      EXPECT_EQ(log, c.wantLog);
    } else if (c.keys) {
      // The transport error names the address; the rest is as always.
      ASSERT_EQ(log.size(), applied.size() + 2);
      EXPECT_EQ(Lines(log.begin(), log.begin() + applied.size()), applied);
      EXPECT_TRUE(log[applied.size()].starts_with("WARN update check: the update manifest could not be fetched: Get "))
          << log[applied.size()];
      EXPECT_EQ(log.back(), kFinished);
    } else {
      EXPECT_EQ(log, c.wantLog);
      EXPECT_EQ(srv.Requests().size(), 1u);
    }
    EXPECT_EQ(saved().HighestManifest, c.wantHighest);
  }
}

// A run that ends at the configuration's answer waits for none of the
// update check's: their answers never come here, and the client would wait
// a minute for the headers.
TEST_F(RefreshTest, RunThatStopsAtTheConfigurationAbandonsTheUpdateCheck) {
  auto options = testsupport::TestOptions();
  options.headerTimeout = 60s;
  options.requestTimeout = 120s;
  t.env.HTTP = std::make_shared<fetch::Client>(options);
  t.env.PubKeys = {signer.Public()};
  server.Handle(std::string(kManifestPath), Route::Silent());
  server.Handle(std::string(kSigPath), Route::Silent());
  struct Case {
    std::string name;
    std::optional<Route> config;  // none: nothing listens
    std::string wantWarnPrefix;
  } cases[] = {
      {"unreachable", std::nullopt, "WARN refresh: the configuration server could not be reached ("},
      {"500", Route::Answer(500), "WARN refresh: the configuration server answered HTTP 500; "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir scratch;
    t.env.Root = scratch.path();
    setUp();
    testsupport::TLSServer srv;
    if (c.config) srv.Handle(std::string(kConfigPath), *c.config);
    t.env.URLs.ConfigPrefix = c.config ? srv.URL("/mail/ovb/config/")
                                       : fmt::format("https://127.0.0.1:{}/mail/ovb/config/", testsupport::UnusedPort());
    const auto start = std::chrono::steady_clock::now();
    Lines log;
    EXPECT_EQ(run(&log), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(log[2].starts_with(c.wantWarnPrefix)) << log[2];
  }
}

TEST_F(RefreshTest, RejectedConfigurationKeepsSettingsAndStillChecksForUpdates) {
  setUp();
  serveConfig(Route::Answer(200, configDoc("Acme Ltd")));
  Lines log;
  ASSERT_EQ(run(&log), 0);
  serveConfig(Route::Answer(404));
  nextDay();
  ASSERT_EQ(run(&log), 0);

  nextDay();
  t.env.PubKeys = {signer.Public()};
  serveManifest(manifest("1.1.0"));
  serveConfig(Route::Answer(200, R"({"v": 1, "client": {"id": 1, "name": "X", "color": "#000000"}})"));
  auto before = snapshot(t.root.path());
  EXPECT_EQ(run(&log), 13);
  EXPECT_EQ(log, (Lines{kStarted, kAsking,
                        "ERROR refresh: the configuration was rejected (config: webmail and portal are required); the "
                        "current settings stay in place",
                        kUpdateLine, kFinished}));
  auto after = snapshot(t.root.path());
  for (const auto& p : kPolicyFiles) EXPECT_EQ(after.at(p.substr(1)), before.at(p.substr(1))) << p;
  EXPECT_EQ(after.at("var/lib/orvanthe-browser/config.json"), before.at("var/lib/orvanthe-browser/config.json"));
  const kit::State s = saved();
  EXPECT_EQ(s.Lifecycle.NotFoundDays, Lines{"2025-03-08"});
  EXPECT_EQ(s.HighestManifest, "1.1.0");
  EXPECT_EQ(s.ClientName, "Acme Ltd");
}

TEST_F(RefreshTest, FailedPolicyWriteKeepsTheStoredConfiguration) {
  setUp();
  // The Google Chrome policy directory cannot be made: a file stands in its way.
  testsupport::WriteFile(t.at("/etc/opt/chrome"), "not a directory");
  serveConfig(Route::Answer(200, configDoc("Acme Ltd")));
  Lines log;
  EXPECT_EQ(run(&log), 1);
  ASSERT_GE(log.size(), 9u);
  EXPECT_TRUE(log[2].starts_with("ERROR policies: cannot write " + kPolicyFiles[0] + " (Google Chrome): ")) << log[2];
  EXPECT_TRUE(log[5].starts_with("INFO policies: wrote " + kPolicyFiles[3])) << log[5];
  EXPECT_TRUE(log[6].starts_with("INFO policies: wrote " + kPolicyFiles[4])) << log[6];
  EXPECT_TRUE(log[7].starts_with("ERROR refresh: writing the policies failed: ")) << log[7];
  EXPECT_EQ(Lines(log.begin() + 8, log.end()), (Lines{kNoKey, kFinished}));
  EXPECT_FALSE(testsupport::PathExists(t.env.path("config.json")));
  const kit::State s = saved();
  EXPECT_EQ(s.ClientName, "Acme Ltd");
  EXPECT_EQ(s.PolicyFiles, Lines(kPolicyFiles.begin() + 1, kPolicyFiles.end()));
}

TEST_F(RefreshTest, WhatIfAsNonRootWritesNothing) {
  setUp();
  serveConfig(Route::Answer(200, configDoc("Acme Ltd")));
  Lines log;
  ASSERT_EQ(run(&log), 0);

  t.isRoot = false;
  t.env.PubKeys = {signer.Public()};
  serveManifest(manifest("1.1.0"));
  nextDay();
  const auto before = snapshot(t.root.path());

  // A changed configuration: the changes are printed, not made.
  serveConfig(Route::Answer(200, configDoc("Beta Corp")));
  EXPECT_EQ(run(&log, {"refresh", "--what-if"}), 0);
  EXPECT_TRUE(log.empty());  // the log file is not written
  EXPECT_EQ(t.err, "");
  EXPECT_TRUE(t.out.starts_with("refresh: started (orvanthe-browser 1.0.0)\n"
                                "refresh: asking for the configuration of code ABCD-****-****\n"
                                "SET     " + kPolicyFiles[0] + "   # Google Chrome\n"))
      << t.out;
  EXPECT_TRUE(t.out.ends_with(kUpdateLine.substr(5) + "\nrefresh: finished\n")) << t.out;
  EXPECT_EQ(t.out.find("policies: wrote"), std::string::npos);
  EXPECT_EQ(t.out.find("policy file(s) changed"), std::string::npos);
  EXPECT_EQ(snapshot(t.root.path()), before);

  // The third 404 day: the switch-off is announced and the removals printed.
  serveConfig(Route::Answer(404));
  kit::State s = saved();
  s.Lifecycle.NotFoundDays = {"2025-03-01", "2025-03-02"};
  writeState(s);
  const auto before404 = snapshot(t.root.path());
  EXPECT_EQ(run(&log, {"update", "--what-if"}), 0);
  std::string want = "refresh: started (orvanthe-browser 1.0.0)\n"
                     "refresh: asking for the configuration of code ABCD-****-****\n" +
                     notFound(3).substr(5) +
                     "\nrefresh: 404 on 3 separate days: the client is switched off; removing the Orvanthe policies "
                     "(the launchers keep opening the plain browser)\n";
  for (const auto& p : kPolicyFiles) want += "REMOVE  " + p + "   # client switched off\n";
  want += kUpdateLine.substr(5) + "\nrefresh: finished\n";
  EXPECT_EQ(t.out, want);
  EXPECT_EQ(snapshot(t.root.path()), before404);
}

// refresh --diff on a machine set up for Acme Ltd: what each kind of change
// prints, the summary line, and --detailed-exitcode's answer (a 404 names
// the unknown code, whatever it would remove); the machine is left as it was.
TEST_F(RefreshTest, DiffShowsEachChangeAndTheExitCodeTellsWhetherThereIsOne) {
  setUp();
  serveConfig(Route::Answer(200, configDoc("Acme Ltd")));
  Lines log;
  ASSERT_EQ(run(&log), 0);
  const std::string chrome = kPolicyFiles[0];
  const std::string acmeDoc = testsupport::ReadFile(t.at(chrome));

  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::vector<std::string> contains;  // in this order
    std::string summary;
    int exit;
    bool wholeDocument = false;  // a new file is shown whole
  };
  const Case cases[] = {
      {"one value changed", [&] { serveConfig(Route::Answer(200, configDoc("Beta Corp"))); },
       {"SET     " + chrome + "   # Google Chrome\n--- " + chrome + "\n+++ " + chrome + "\n@@ -",
        "-      \"toplevel_name\": \"Acme Ltd\"\n+      \"toplevel_name\": \"Beta Corp\"\n"},
       "5 to change, 0 unchanged", 4},
      {"a file added",
       [&] {
         std::filesystem::remove(t.at(chrome));
         serveConfig(Route::Answer(200, configDoc("Acme Ltd")));
       },
       {"SET     " + chrome + "   # Google Chrome\n" + kittest::Indented(acmeDoc, "        "),
        "OK      " + kPolicyFiles[1] + "   # Chromium, unchanged\n"},
       "1 to change, 4 unchanged", 4, true},
      {"a file removed: the third 404 day switches the client off",
       [&] {
         serveConfig(Route::Answer(404));
         kit::State st = saved();
         st.Lifecycle.NotFoundDays = {"2025-03-01", "2025-03-02"};
         writeState(st);
       },
       {"REMOVE  " + chrome + "   # client switched off\n", "REMOVE  " + kPolicyFiles[3],
        "REMOVE  " + kPolicyFiles[4]},
       "5 to change, 0 unchanged", 11},
      {"nothing changed", [&] { serveConfig(Route::Answer(200, configDoc("Acme Ltd"))); },
       {"OK      " + chrome + "   # Google Chrome, unchanged\n"}, "nothing to change", 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    tc.arrange();
    const auto before = snapshot(t.root.path());
    for (const bool detailed : {false, true}) {
      std::vector<std::string> args = {"refresh", "--diff"};
      if (detailed) args.push_back("--detailed-exitcode");
      EXPECT_EQ(run(&log, args), detailed ? tc.exit : 0);
      EXPECT_TRUE(log.empty()) << "what-if keeps off the log file";
      std::size_t at = 0;
      for (const std::string& part : tc.contains) {
        at = t.out.find(part, at);
        ASSERT_NE(at, std::string::npos) << part << "\nin:\n" << t.out;
      }
      EXPECT_TRUE(t.out.ends_with("refresh: finished\n" + tc.summary + "\n")) << t.out;
      if (!tc.wholeDocument) {
        EXPECT_EQ(t.out.find("ExtensionInstallForcelist"), std::string::npos) << "a diff, not the document";
      }
      EXPECT_EQ(snapshot(t.root.path()), before);
    }
    // Put the machine back for the next case.
    serveConfig(Route::Answer(200, configDoc("Acme Ltd")));
    ASSERT_EQ(run(&log), 0);
    ASSERT_EQ(testsupport::ReadFile(t.at(chrome)), acmeDoc);
  }
}

// The diff printed is the change itself: patch, applied in the root
// directory, leaves nothing for the real refresh to write.
TEST_F(RefreshTest, PatchAppliesTheDiffThatRefreshPrints) {
  setUp();
  serveConfig(Route::Answer(200, configDoc("Acme Ltd")));
  Lines log;
  ASSERT_EQ(run(&log), 0);
  serveConfig(Route::Answer(200, configDoc("Beta Corp")));
  ASSERT_EQ(run(&log, {"refresh", "--diff"}), 0);
  testsupport::WriteFile(t.at("/refresh.diff"), t.out);
  const std::string command =
      "patch -s -p1 -F0 --no-backup-if-mismatch -d " + t.root.path() + " < " + t.at("/refresh.diff") + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  ASSERT_EQ(run(&log), 0);
  EXPECT_EQ(log[2], "INFO refresh: the policies are already up to date");
}

// The exit codes of refresh --diff without and with --detailed-exitcode,
// and of the real refresh that follows, for each way a run can end: with the
// option, 0 only when everything was compared and nothing would change, and
// a run that could not compare names the cause.
TEST_F(RefreshTest, DetailedExitCodeNeverCallsAFailedCheckClean) {
  const std::string codeFile = "ABCDEFGHJKLM\n";
  struct Case {
    std::string name;
    std::function<void()> arrange;  // on a machine set up for Acme Ltd
    int plain, detailed, real;
    std::string says;  // a line of the what-if output
    bool summary;      // whether the what-if run ends with its summary line
  };
  const Case cases[] = {
      {"in step with the server", [] {}, 0, 0, 0, "OK      " + kPolicyFiles[0] + "   # Google Chrome, unchanged\n",
       true},
      {"a changed configuration", [&] { serveConfig(Route::Answer(200, configDoc("Beta Corp"))); }, 0, 4, 0,
       "SET     " + kPolicyFiles[0] + "   # Google Chrome\n", true},
      {"the server is down",
       [&] {
         t.env.URLs.ConfigPrefix = fmt::format("https://127.0.0.1:{}/mail/ovb/config/", testsupport::UnusedPort());
       },
       0, 12, 0, "refresh: the configuration server could not be reached (", false},
      {"the server answers 500", [&] { serveConfig(Route::Answer(500, "oops")); }, 0, 12, 0,
       "refresh: the configuration server answered HTTP 500; will try again at the next run\n", false},
      {"the server does not know the code", [&] { serveConfig(Route::Answer(404)); }, 0, 11, 0,
       "refresh: the server does not know this setup code (404); 1 of 3 days\n", true},
      {"a client switched off, nothing came back",
       [&] {
         serveConfig(Route::Answer(404));
         kit::State st = saved();
         st.Lifecycle = {.Off = true, .OffSince = "2025-03-03", .NotFoundDays = {"2025-03-01", "2025-03-02",
                                                                                 "2025-03-03"}};
         st.PolicyFiles.clear();
         writeState(st);
         for (const auto& p : kPolicyFiles) std::filesystem::remove(t.at(p));
       },
       0, 11, 0, "refresh: the server does not know this setup code (404); 3 of 3 days\n", true},
      {"a client switched off, a policy file came back",
       [&] {
         serveConfig(Route::Answer(404));
         kit::State st = saved();
         st.Lifecycle = {.Off = true, .OffSince = "2025-03-03", .NotFoundDays = {"2025-03-01", "2025-03-02",
                                                                                 "2025-03-03"}};
         writeState(st);
       },
       0, 11, 0, "REMOVE  " + kPolicyFiles[0] + "   # client switched off\n", true},
      {"a rejected configuration", [&] { serveConfig(Route::Answer(200, R"({"v": 1})")); }, 13, 13, 13,
       "refresh: the configuration was rejected (", true},
      {"not set up: no code stored", [&] { std::filesystem::remove(t.env.path("setup-code.txt")); }, 0, 3, 0,
       "refresh: no setup code is stored; nothing to do (run: sudo orvanthe-browser setup XXXX-XXXX-XXXX with the client's setup code)\n",
       false},
      {"the stored code is not a code", [&] { storeCode("ABCD-EFGH\n"); }, 10, 10, 10,
       "refresh: the stored setup code is not valid\n", false},
      {"the stored code cannot be read",
       [&] {
         std::filesystem::remove(t.env.path("setup-code.txt"));
         std::filesystem::create_directory(t.env.path("setup-code.txt"));
       },
       0, 1, 0,
       "refresh: cannot read the stored setup code: /var/lib/orvanthe-browser/setup-code.txt is a directory, not a "
       "regular file\n",
       false},
      {"a damaged state", [&] { testsupport::WriteFile(t.env.path("state.json"), "{not json"); }, 1, 1, 1,
       "refresh: the saved kit state is damaged", false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    testsupport::ScratchDir scratch;
    t.env.Root = scratch.path();
    t.env.URLs.ConfigPrefix = server.URL("/mail/ovb/config/");
    setUp();
    serveConfig(Route::Answer(200, configDoc("Acme Ltd")));
    Lines log;
    ASSERT_EQ(run(&log), 0);
    tc.arrange();
    for (const bool detailed : {false, true}) {
      std::vector<std::string> args = {"refresh", "--diff"};
      if (detailed) args.push_back("--detailed-exitcode");
      EXPECT_EQ(run(&log, args), detailed ? tc.detailed : tc.plain) << t.out;
      EXPECT_NE(t.out.find(tc.says), std::string::npos) << tc.says << "\nin:\n" << t.out;
      const bool summarised = t.out.ends_with("to change\n") || t.out.ends_with(" unchanged\n");
      EXPECT_EQ(summarised, tc.summary) << t.out;
      EXPECT_EQ(t.err, "");
    }
    EXPECT_EQ(run(&log), tc.real) << t.out;
  }
  // Without a what-if the option is a usage error.
  Lines log;
  EXPECT_EQ(run(&log, {"refresh", "--detailed-exitcode"}), 2);
  EXPECT_EQ(t.err,
            "refresh: --detailed-exitcode needs --what-if or --diff\n"
            "usage: orvanthe-browser refresh [--what-if] [--diff] [--detailed-exitcode]\n");
}

// An ordinary user's what-if on a set-up machine: the code is stored, only
// not readable by that user, and the run says so instead of claiming that
// none is stored; with --detailed-exitcode it exits 14.
TEST_F(RefreshTest, AnOrdinaryUserIsToldTheCodeIsRootsAlone) {
  setUp();
  serveConfig(Route::Answer(200, configDoc("Acme Ltd")));
  Lines log;
  ASSERT_EQ(run(&log), 0);
  const auto before = snapshot(t.root.path());
  const std::string said =
      "refresh: started (orvanthe-browser 1.0.0)\n"
      "refresh: the stored setup code is readable by root only; nothing was compared (run it with sudo)\n";
  struct Case {
    std::vector<std::string> args;
    int exit;
  } cases[] = {
      {{"refresh", "--what-if"}, 0},
      {{"update", "--diff"}, 0},
      {{"refresh", "--what-if", "--detailed-exitcode"}, 14},
      {{"refresh", "--diff", "--detailed-exitcode"}, 14},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(testing::PrintToString(tc.args));
    const auto r = kittest::RunAsOrdinaryUser(t, {t.env.path("setup-code.txt")}, tc.args);
    if (!r) GTEST_SKIP() << "cannot switch to an ordinary user here";
    EXPECT_EQ(r->exit, tc.exit);
    EXPECT_EQ(r->out, said);
    EXPECT_EQ(r->err, "");
  }
  EXPECT_EQ(snapshot(t.root.path()), before);
  EXPECT_EQ(requests(kConfigPath), 1u) << "nothing is fetched without the code";
}

// Refresh keeps the Chromium document current where Ubuntu's Chromium and the
// Flatpak Chromium read, writes Chrome's enrolment file while the
// configuration carries a token and removes it when the token goes, and
// warns about each build that will not apply the settings.
TEST_F(RefreshTest, ChromiumBuildsElsewhereAndTheEnrolmentFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the checks after writing want root-owned directories";
  const std::string ubuntu = "/etc/chromium-browser/policies/managed/orvanthe-browser.json";
  const std::string flatpak =
      "/var/lib/flatpak/extension/org.chromium.Chromium.Extension.system-policies/x86_64/1/policies/managed/"
      "orvanthe-browser.json";
  const std::string enrollment = "/etc/opt/chrome/policies/enrollment/CloudManagementEnrollmentToken";
  const std::string braveSnap =
      "WARN refresh: Brave (snap) will NOT apply the client's settings: this snap cannot read "
      "/etc/brave/policies/managed: a snap sees /etc only through its own permissions, and this one has none for "
      "that directory; install the browser's .deb or .rpm instead";
  ::chmod(t.root.path().c_str(), 0755);  // as a real / is
  t.env.Arch = "amd64";
  setUp();
  testsupport::WriteFile(t.at("/snap/bin/chromium"), "");
  testsupport::WriteFile(t.at("/snap/bin/brave"), "");
  std::filesystem::create_directories(t.at("/var/lib/flatpak/app/org.chromium.Chromium"));
  std::string withToken = configDoc("Acme Ltd");
  withToken.insert(withToken.size() - 1, R"(, "chrome_enrollment_token": "acme-enrol_0123456789")");
  serveConfig(Route::Answer(200, withToken));

  // The Chromium family's files, those of its further builds and the
  // enrolment file come before Firefox's.
  const Lines chromium(kPolicyFiles.begin(), kPolicyFiles.begin() + 4);
  const std::string firefox = kPolicyFiles[4];
  const Lines wrote = wroteAll();
  Lines log;
  ASSERT_EQ(run(&log), 0) << t.err;
  EXPECT_EQ(log, concat({{kStarted, kAsking},
                         Lines(wrote.begin(), wrote.begin() + 4),
                         {"INFO policies: wrote " + ubuntu + " (Chromium (Ubuntu snap))",
                          "INFO policies: wrote " + flatpak + " (Chromium (Flatpak))",
                          "INFO policies: wrote " + enrollment + " (Google Chrome enrolment token)", wrote[4],
                          "INFO refresh: 7 policy file(s) changed", kNoKey, braveSnap, kFinished}}));
  EXPECT_EQ(testsupport::ReadFile(t.at(enrollment)), "acme-enrol_0123456789");
  EXPECT_EQ(testsupport::Mode(t.at(enrollment)), 0644);
  const std::string chromiumDoc = testsupport::ReadFile(t.at(kPolicyFiles[1]));
  EXPECT_EQ(testsupport::ReadFile(t.at(ubuntu)), chromiumDoc);
  EXPECT_EQ(testsupport::ReadFile(t.at(flatpak)), chromiumDoc);
  EXPECT_EQ(saved().PolicyFiles, concat({chromium, {ubuntu, flatpak, enrollment, firefox}}));

  // A hand edit where Ubuntu's Chromium reads is put right; the token is
  // gone, so Chrome's document changes and the enrolment file goes.
  testsupport::WriteFile(t.at(ubuntu), R"({"HttpsOnlyMode": "allowed"})");
  serveConfig(Route::Answer(200, configDoc("Acme Ltd")));
  nextDay();
  ASSERT_EQ(run(&log), 0) << t.err;
  EXPECT_EQ(log, (Lines{kStarted, kAsking, "INFO policies: wrote " + kPolicyFiles[0] + " (Google Chrome)",
                        "INFO policies: wrote " + ubuntu + " (Chromium (Ubuntu snap))",
                        "INFO policies: removed " + enrollment + " (no enrolment token any more)",
                        "INFO refresh: 2 policy file(s) changed", kNoKey, braveSnap, kFinished}));
  EXPECT_EQ(testsupport::ReadFile(t.at(ubuntu)), chromiumDoc);
  EXPECT_FALSE(testsupport::PathExists(t.at(enrollment)));
  EXPECT_EQ(saved().PolicyFiles, concat({chromium, {ubuntu, flatpak, firefox}}));
}

// The kit's own files that the daily refresh puts back, as setup wrote them
// (content and mode), by system path; those that are not there are left out.
struct KitFile {
  std::string text;
  int mode;
  bool operator==(const KitFile&) const = default;
};
const std::string kWorkLauncher = "/usr/share/applications/orvanthe-browser-work.desktop";
const std::string kPrivateLauncher = "/usr/share/applications/orvanthe-browser-private.desktop";
const std::string kServiceUnit = "/etc/systemd/system/orvanthe-browser.service";
const std::string kTimerUnit = "/etc/systemd/system/orvanthe-browser.timer";
const std::string kCronScript = "/etc/cron.daily/orvanthe-browser";
const std::string kDropIn = "/etc/systemd/system/orvanthe-browser.service.d/proxy.conf";

std::map<std::string, KitFile> kitFiles(const testsupport::TestEnv& t) {
  std::map<std::string, KitFile> out;
  for (const std::string& p : {kWorkLauncher, kPrivateLauncher, kServiceUnit, kTimerUnit, kCronScript, kDropIn}) {
    if (testsupport::PathExists(t.at(p))) out[p] = {testsupport::ReadFile(t.at(p)), testsupport::Mode(t.at(p))};
  }
  return out;
}

// Replaces the launcher's Exec line: a hijacked menu entry.
void hijack(kittest::Machine& m, const std::string& launcher) {
  std::string text = testsupport::ReadFile(m.t.at(launcher));
  const std::size_t at = text.find("Exec=");
  text.replace(at, text.find('\n', at) - at, "Exec=/usr/bin/xterm");
  testsupport::WriteFile(m.t.at(launcher), text);
}

// A machine set up for Acme, with or without systemd, and an
// administrator's drop-in beside the service unit.
struct RestoreMachine : kittest::Machine {
  std::map<std::string, KitFile> asWritten;
  explicit RestoreMachine(bool systemd) {
    t.sys->systemd = systemd;
    kittest::PlanMenuRefresh(t);
    if (systemd) kittest::PlanTimerEnabled(t);
    EXPECT_EQ(t.run({"setup", kittest::kCode}), 0) << t.err;
    t.sys->unit = {true, true};
    testsupport::WriteFile(t.at(kDropIn), "[Service]\nEnvironment=https_proxy=http://proxy.lan:3128\n");
    asWritten = kitFiles(t);
    t.clearOutput();
  }
};

struct RestoreCase {
  std::string name;
  bool systemd;
  std::function<void(kittest::Machine&)> damage;
  std::function<void(testsupport::TestEnv&)> plan;  // what systemd sees of the refresh
  std::string whatIf;                               // a line of the what-if
  std::string logged;                               // a line of the refresh's log
};

std::vector<RestoreCase> restoreCases() {
  const std::string enabled =
      "timer: enabled orvanthe-browser.timer (daily at 03:30 plus 3 minutes after boot; runs: "
      "/usr/bin/orvanthe-browser refresh)";
  const std::string enable = "ENABLE  orvanthe-browser.timer   # systemctl daemon-reload; systemctl enable --now\n";
  const auto timer = [](testsupport::TestEnv& t) { kittest::PlanTimerEnabled(t); };
  return {
      {"the work launcher runs another program", true, [](kittest::Machine& m) { hijack(m, kWorkLauncher); },
       kittest::PlanMenuRefresh, "SET     " + kWorkLauncher + "   # launcher \"Acme Logistics & Co Work\"\n",
       "launchers: wrote " + kWorkLauncher + " (it differed from what the kit wrote)"},
      {"the private launcher deleted", true,
       [](kittest::Machine& m) { ::unlink(m.t.at(kPrivateLauncher).c_str()); }, kittest::PlanMenuRefresh,
       "SET     " + kPrivateLauncher + "   # launcher \"Acme Logistics & Co Private+\"\n",
       "launchers: wrote " + kPrivateLauncher + " (it was missing)"},
      {"the service unit changed", true,
       [](kittest::Machine& m) { testsupport::WriteFile(m.t.at(kServiceUnit), "[Service]\nExecStart=/bin/true\n"); },
       timer, "SET     " + kServiceUnit + "\n",
       "timer: wrote " + kServiceUnit + " (it differed from what the kit wrote)"},
      {"the timer unit deleted", true, [](kittest::Machine& m) { ::unlink(m.t.at(kTimerUnit).c_str()); }, timer,
       "SET     " + kTimerUnit + "\n", "timer: wrote " + kTimerUnit + " (it was missing)"},
      {"the timer disabled", true, [](kittest::Machine& m) { m.t.sys->unit = {false, false}; }, timer, enable,
       enabled + "; it was not enabled"},
      {"the timer stopped", true, [](kittest::Machine& m) { m.t.sys->unit = {true, false}; }, timer, enable,
       enabled + "; it was enabled but not started"},
      {"the cron script deleted", false, [](kittest::Machine& m) { ::unlink(m.t.at(kCronScript).c_str()); },
       [](testsupport::TestEnv&) {}, "SET     " + kCronScript + "   # no systemd on this machine: cron.daily\n",
       "timer: no systemd on this machine; wrote " + kCronScript + " (it was missing)"},
      {"the cron script not executable", false,
       [](kittest::Machine& m) { ASSERT_EQ(::chmod(m.t.at(kCronScript).c_str(), 0644), 0); },
       [](testsupport::TestEnv&) {},
       "SET     " + kCronScript + "   # no systemd on this machine: cron.daily; mode 0644, the kit's 0755\n",
       "timer: no systemd on this machine; wrote " + kCronScript + " (its mode was 0644, not 0755)"},
  };
}

// Whatever the server says, the daily refresh puts back the launchers and
// the daily refresh as setup wrote them, and logs what was wrong; its
// what-if shows each one and exits 4 with --detailed-exitcode, changing
// nothing. The administrator's drop-in stays as it is.
TEST(RefreshRestoreTest, PutsBackTheKitsOwnFilesWhateverTheServerSays) {
  struct Server {
    std::string name;
    std::function<void(kittest::Machine&)> arrange;
    int exit, whatIfExit;  // refresh, and its what-if with --detailed-exitcode
    std::string says;      // a line of the log
  };
  const Server servers[] = {
      {"the configuration as before", [](kittest::Machine&) {}, 0, 4,
       "refresh: the policies are already up to date"},
      {"the server down",
       [](kittest::Machine& m) {
         m.t.env.URLs.ConfigPrefix =
             fmt::format("https://127.0.0.1:{}/mail/ovb/config/", testsupport::UnusedPort());
       },
       0, 12, "refresh: the configuration server could not be reached ("},
      {"the code unknown", [](kittest::Machine& m) { m.server.Forget(); }, 0, 11,
       "refresh: the server does not know this setup code (404); 1 of 3 days"},
  };
  for (const Server& server : servers) {
    for (const RestoreCase& tc : restoreCases()) {
      SCOPED_TRACE(server.name + ", " + tc.name);
      RestoreMachine m(tc.systemd);
      server.arrange(m);
      tc.damage(m);
      const auto damaged = kitFiles(m.t);

      EXPECT_EQ(m.t.run({"refresh", "--what-if", "--detailed-exitcode"}), server.whatIfExit) << m.t.out << m.t.err;
      EXPECT_NE(m.t.out.find(tc.whatIf), std::string::npos) << tc.whatIf << "\nin:\n" << m.t.out;
      EXPECT_EQ(kitFiles(m.t), damaged) << "the what-if changed a file";

      m.t.clearOutput();
      tc.plan(m.t);
      EXPECT_EQ(m.t.run({"refresh"}), server.exit) << m.t.out << m.t.err;
      const std::string log = kittest::LogFile(m.t);
      EXPECT_NE(log.find("[INFO] " + tc.logged + "\n"), std::string::npos) << tc.logged << "\nin:\n" << log;
      EXPECT_NE(log.find(server.says), std::string::npos) << server.says << "\nin:\n" << log;
      EXPECT_EQ(kitFiles(m.t), m.asWritten);

      // Put back: nothing is left to do.
      m.t.sys->unit = {true, true};  // as systemctl enable --now leaves it
      m.t.clearOutput();
      if (server.exit == 0 && server.whatIfExit == 4) {
        EXPECT_EQ(m.t.run({"refresh", "--what-if", "--detailed-exitcode"}), 0) << m.t.out;
      }
    }
  }
}

// A restore that fails fails the run as repair's would: 1 for a launcher,
// 16 for the daily refresh; the policies are refreshed all the same.
TEST(RefreshRestoreTest, ARestoreThatFailsFailsTheRun) {
  struct Case {
    std::string name;
    std::function<void(kittest::Machine&)> damage;
    int exit;
    std::string logged;
  } cases[] = {
      {"a directory where the work launcher was",
       [](kittest::Machine& m) {
         ::unlink(m.t.at(kWorkLauncher).c_str());
         testsupport::WriteFile(m.t.at(kWorkLauncher + "/keep"), "x");
       },
       1, "[ERROR] refresh: launchers: "},
      {"the timer cannot be enabled",
       [](kittest::Machine& m) {
         m.t.sys->unit = {false, false};
         kittest::PlanTimerEnabled(m.t, base::Fail("Unit orvanthe-browser.timer is masked."));
       },
       16, "[ERROR] refresh: the daily refresh could not be enabled: Unit orvanthe-browser.timer is masked."},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    RestoreMachine m(true);
    tc.damage(m);
    EXPECT_EQ(m.t.run({"refresh"}), tc.exit) << m.t.out << m.t.err;
    const std::string log = kittest::LogFile(m.t);
    EXPECT_NE(log.find(tc.logged), std::string::npos) << log;
    EXPECT_NE(log.find("[INFO] refresh: the policies are already up to date\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[INFO] refresh: finished\n"), std::string::npos) << log;
  }
}

// A refresh puts the launchers back as they were last written: under the
// name they carry although the client's name changed, and running the
// recorded program although another copy of the kit runs the refresh.
TEST(RefreshRestoreTest, NeverRenamesOrMovesTheLaunchers) {
  RestoreMachine m(true);
  const std::string other = "/opt/orvanthe/bin/orvanthe-browser";
  m.t.env.ExePath = [other] { return base::Result<std::string>(other); };
  m.t.env.Lstat = [other](const std::string& p) -> base::Result<base::fs::EntryInfo> {
    const bool program = p == other || p == "/usr/bin/orvanthe-browser";
    return base::fs::EntryInfo{0, 0755, program ? base::fs::EntryKind::File : base::fs::EntryKind::Directory};
  };
  std::string renamed = kittest::AcmeDocument();
  renamed.replace(renamed.find("Acme Logistics & Co."), std::string("Acme Logistics & Co.").size(), "Acme Freight");
  m.server.Answer(200, renamed);
  ::unlink(m.t.at(kWorkLauncher).c_str());
  hijack(m, kPrivateLauncher);

  kittest::PlanMenuRefresh(m.t);
  ASSERT_EQ(m.t.run({"refresh"}), 0) << m.t.out << m.t.err;
  EXPECT_EQ(kitFiles(m.t), m.asWritten);
  const kit::State s = kit::loadState(m.t.env).state;
  EXPECT_EQ(s.ShortcutName, "Acme Freight");
  EXPECT_EQ(s.LauncherName, "Acme Logistics & Co");
  EXPECT_EQ(s.Program, "/usr/bin/orvanthe-browser");
}

// A state that does not record the program the launchers run (a record of
// an earlier release, which repair completes) leaves them as they are.
TEST(RefreshRestoreTest, ARecordWithoutTheProgramLeavesTheLaunchers) {
  RestoreMachine m(true);
  kit::State s = kit::loadState(m.t.env).state;
  s.Program.clear();
  testsupport::WriteFile(m.t.env.path("state.json"), kit::encode(s));
  ::unlink(m.t.at(kWorkLauncher).c_str());
  const auto before = kitFiles(m.t);
  EXPECT_EQ(m.t.run({"refresh"}), 0) << m.t.out << m.t.err;
  EXPECT_EQ(kitFiles(m.t), before);
}

}  // namespace
