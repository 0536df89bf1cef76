// The kit update check against a real TLS server on 127.0.0.1, with
// manifests signed at test time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "commands/commands.h"
#include "fetch/fetch.h"
#include "kit/state.h"
#include "logx/logger.h"
#include "support/signing.h"
#include "support/testenv.h"
#include "support/tls_server.h"

namespace {

using testsupport::Route;
using testsupport::SignatureFile;

constexpr std::string_view kManifestPath = "/download/manifest.json";
constexpr std::string_view kSigPath = "/download/manifest.json.sig";
const std::string kDigest(64, 'a');

std::string manifest(const std::string& version, const std::string& min = "", const std::string& sha = kDigest) {
  std::string doc = fmt::format(R"({{"version": "{0}", "installer": "OrvantheBrowser-Setup-{0}.exe", "sha256": "{1}")",
                                version, sha);
  if (!min.empty()) doc += fmt::format(R"(, "min": "{}")", min);
  return doc + ", \"authenticode\": true}\n";
}

// The lines of a log file as "LEVEL message", without the time stamps.
std::vector<std::string> logLines(const std::string& file) {
  std::vector<std::string> out;
  if (!testsupport::PathExists(file)) return out;
  const std::string text = testsupport::ReadFile(file);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    const std::size_t open = line.find(" [");
    const std::size_t close = line.find("] ");
    if (open != std::string::npos && close != std::string::npos)
      line = line.substr(open + 2, close - open - 2) + " " + line.substr(close + 2);
    out.push_back(line);
    pos = end + 1;
  }
  return out;
}

const std::string kUpdateLine =
    "INFO update check: version 1.1.0 is published (running 1.0.0); on Linux nothing is downloaded or run "
    "automatically - update with: sudo apt install ./orvanthe-browser_1.1.0_amd64.deb (or the tar.gz "
    "install.sh) from https://download.orvanthe.example/download/";

class UpdateCheckTest : public testing::Test {
 protected:
  using Signer = testsupport::SigningKey;

  UpdateCheckTest() {
    t.env.HTTP = testsupport::TestClient();
    t.env.URLs.ManifestURL = server.URL(kManifestPath);
    t.env.URLs.ManifestSigURL = server.URL(kSigPath);
    t.env.PubKeys = {signer.Public()};
  }

  /// Serves the manifest with a signature by the given signer over signedBody.
  void serve(const std::string& body, const Signer& by, const std::optional<std::string>& signedBody = {}) {
    server.Handle(std::string(kManifestPath), Route::Answer(200, body));
    server.Handle(std::string(kSigPath), Route::Answer(200, SignatureFile(by, signedBody.value_or(body))));
  }

  /// Runs the check and gives its log lines.
  std::vector<std::string> check(bool whatIf = false) {
    const std::string file = t.root.path() + "/log.txt";
    logx::Logger log = logx::New(file, t.env.Now, t.env.Stdout);
    commands::checkKitUpdate(t.env, commands::sendUpdateRequests(t.env, fetch::DeadlineIn(std::chrono::seconds(60))),
                             state, !whatIf, log);
    return logLines(file);
  }

  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : server.Requests()) out.push_back(r.target);
    return out;
  }

  testsupport::TestEnv t;
  testsupport::TLSServer server;
  Signer signer;
  kit::State state;
};

TEST_F(UpdateCheckTest, NoKeysMakesNoRequest) {
  t.env.PubKeys.clear();
  serve(manifest("1.1.0"), signer);
  EXPECT_EQ(check(), std::vector<std::string>{"INFO update check: disabled, this build has no signing key"});
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(state.HighestManifest, "");
}

TEST_F(UpdateCheckTest, ManifestAnswers) {
  const std::string m = manifest("1.1.0");
  struct Case {
    std::string name;
    Route manifest;
    std::string want;
  } cases[] = {
      {"404", Route::Answer(404, "not here"), "INFO update check: no update manifest is published"},
      {"301", Route::Answer(301, "", {{"Location", "https://127.0.0.1:1/elsewhere"}}),
       "WARN update check: the update manifest answered HTTP 301"},
      {"500", Route::Answer(500, m), "WARN update check: the update manifest answered HTTP 500"},
      {"over 16384 bytes", Route::Answer(200, std::string(16385, ' ')),
       "WARN update check: the update manifest could not be fetched: response is larger than allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TLSServer srv;
    t.env.URLs.ManifestURL = srv.URL(kManifestPath);
    t.env.URLs.ManifestSigURL = srv.URL(kSigPath);
    srv.Handle(std::string(kManifestPath), c.manifest);
    srv.Handle(std::string(kSigPath), Route::Answer(200, SignatureFile(signer, m)));
    std::filesystem::remove(t.root.path() + "/log.txt");
    EXPECT_EQ(check(), std::vector<std::string>{c.want});
    // The manifest is asked for once. The signature went out beside it and
    // may have been answered, but a good one changes nothing here.
    std::size_t manifests = 0;
    for (const auto& r : srv.Requests()) {
      EXPECT_TRUE(r.target == kManifestPath || r.target == kSigPath) << r.target;
      EXPECT_EQ(r.Header("User-Agent"), "OrvantheBrowser/1.0.0 (Linux)");
      manifests += r.target == kManifestPath;
    }
    EXPECT_EQ(manifests, 1u);
    EXPECT_EQ(state.HighestManifest, "");
  }
}

TEST_F(UpdateCheckTest, ManifestOfExactly16384BytesIsRead) {
  std::string m = manifest("1.1.0");
  m.insert(m.size() - 2, std::string(16384 - m.size(), ' '));
  ASSERT_EQ(m.size(), 16384u);
  serve(m, signer);
  EXPECT_EQ(check(), std::vector<std::string>{kUpdateLine});
}

TEST_F(UpdateCheckTest, SignatureProblems) {
  const std::string m = manifest("1.1.0");
  Signer other;
  struct Case {
    std::string name;
    Route sig;
    std::string want;
  } cases[] = {
      {"signature 404", Route::Answer(404),
       "WARN update check: the manifest signature is not available; ignoring the manifest"},
      {"signature 302", Route::Answer(302, "", {{"Location", "/x"}}),
       "WARN update check: the manifest signature is not available; ignoring the manifest"},
      {"signature over 1024 bytes", Route::Answer(200, SignatureFile(signer, m) + std::string(1024, ' ')),
       "WARN update check: the manifest signature is not available; ignoring the manifest"},
      {"not a signature", Route::Answer(200, "this is not base64!"),
       "ERROR update check: selfupdate: the signature file is not an Ed25519 signature; ignoring the manifest"},
      {"signed by an unknown key", Route::Answer(200, SignatureFile(other, m)),
       "ERROR update check: REJECTED the manifest: selfupdate: the manifest signature is not valid"},
      {"signed before one byte changed", Route::Answer(200, SignatureFile(signer, m.substr(0, m.size() - 1))),
       "ERROR update check: REJECTED the manifest: selfupdate: the manifest signature is not valid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.Handle(std::string(kManifestPath), Route::Answer(200, m));
    server.Handle(std::string(kSigPath), c.sig);
    std::filesystem::remove(t.root.path() + "/log.txt");
    EXPECT_EQ(check(), std::vector<std::string>{c.want});
    EXPECT_EQ(state.HighestManifest, "");
  }
}

TEST_F(UpdateCheckTest, SecondKeyOfTheBuildVerifies) {
  Signer second;
  t.env.PubKeys = {signer.Public(), second.Public()};
  serve(manifest("1.1.0"), second);
  EXPECT_EQ(check(), std::vector<std::string>{kUpdateLine});
  EXPECT_EQ(state.HighestManifest, "1.1.0");
}

TEST_F(UpdateCheckTest, SignedButMalformedManifestIsRejected) {
  state.HighestManifest = "1.0.0";
  serve(manifest("1.1.0", "", "xyz"), signer);
  EXPECT_EQ(check(), std::vector<std::string>{
                         "ERROR update check: REJECTED the manifest: selfupdate: manifest sha256 is malformed"});
  EXPECT_EQ(state.HighestManifest, "1.0.0");
}

TEST_F(UpdateCheckTest, Outcomes) {
  struct Case {
    std::string name;
    std::string running;
    std::string highest;  // before
    std::string manifest;
    bool whatIf;
    std::string want;
    std::string wantHighest;
  } cases[] = {
      {"newer version", "1.0.0", "", manifest("1.1.0"), false, kUpdateLine, "1.1.0"},
      {"newer than the highest", "1.0.0", "1.0.5", manifest("1.1.0"), false, kUpdateLine, "1.1.0"},
      {"replayed older manifest", "1.0.0", "1.4.0", manifest("1.3.9"), false,
       "ERROR update check: REJECTED a manifest for version 1.3.9: it is older than 1.4.0, the highest this "
       "machine has accepted (replayed manifest?)",
       "1.4.0"},
      {"equal to the highest", "1.0.0", "1.4.0", manifest("1.4.0"), false,
       "INFO update check: version 1.4.0 is published (running 1.0.0); on Linux nothing is downloaded or run "
       "automatically - update with: sudo apt install ./orvanthe-browser_1.4.0_amd64.deb (or the tar.gz "
       "install.sh) from https://download.orvanthe.example/download/",
       "1.4.0"},
      {"version order, not text order", "1.0.0", "1.10.0", manifest("1.2.0"), false,
       "ERROR update check: REJECTED a manifest for version 1.2.0: it is older than 1.10.0, the highest this "
       "machine has accepted (replayed manifest?)",
       "1.10.0"},
      {"up to date, still remembered", "1.5.0", "", manifest("1.5.0"), false,
       "INFO update check: orvanthe-browser 1.5.0 is up to date (latest published: 1.5.0)", "1.5.0"},
      {"running newer than published", "2.0.0", "1.0.0", manifest("1.5.0"), false,
       "INFO update check: orvanthe-browser 2.0.0 is up to date (latest published: 1.5.0)", "1.5.0"},
      {"manual update", "1.0.0", "", manifest("2.0.0", "1.5.0"), false,
       "WARN update check: orvanthe-browser 1.0.0 is older than 1.5.0, the oldest version that can update to "
       "2.0.0; install the new package by hand",
       "2.0.0"},
      {"at the minimum", "1.5.0", "", manifest("2.0.0", "1.5.0"), false,
       "INFO update check: version 2.0.0 is published (running 1.5.0); on Linux nothing is downloaded or run "
       "automatically - update with: sudo apt install ./orvanthe-browser_2.0.0_amd64.deb (or the tar.gz "
       "install.sh) from https://download.orvanthe.example/download/",
       "2.0.0"},
      {"development version", "1.0.0-dev", "", manifest("1.1.0"), false,
       "INFO update check: skipped (selfupdate: \"1.0.0-dev\" is not a release version)", "1.1.0"},
      {"stored highest not a version", "1.0.0", "garbage", manifest("1.1.0"), false, kUpdateLine, "garbage"},
      {"what-if from empty", "1.0.0", "", manifest("1.1.0"), true, kUpdateLine, ""},
      {"what-if below the highest", "1.0.0", "1.0.5", manifest("1.1.0"), true, kUpdateLine, "1.0.5"},
      {"what-if replay", "1.0.0", "1.4.0", manifest("1.3.9"), true,
       "ERROR update check: REJECTED a manifest for version 1.3.9: it is older than 1.4.0, the highest this "
       "machine has accepted (replayed manifest?)",
       "1.4.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t.env.Version = c.running;
    state.HighestManifest = c.highest;
    serve(c.manifest, signer);
    std::filesystem::remove(t.root.path() + "/log.txt");
    t.clearOutput();
    EXPECT_EQ(check(c.whatIf), std::vector<std::string>{c.want});
    EXPECT_EQ(state.HighestManifest, c.wantHighest);
    // The log line is echoed bare; nothing else is printed.
    EXPECT_EQ(t.out, c.want.substr(c.want.find(' ') + 1) + "\n");
    EXPECT_EQ(t.err, "");
  }
  // Both files were fetched each time, and nothing else.
  for (const auto& p : paths()) EXPECT_TRUE(p == kManifestPath || p == kSigPath) << p;
}

TEST_F(UpdateCheckTest, UnreachableHost) {
  t.env.URLs.ManifestURL = fmt::format("https://127.0.0.1:{}/download/manifest.json", testsupport::UnusedPort());
  const auto lines = check();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("WARN update check: the update manifest could not be fetched: ")) << lines[0];
}

}  // namespace
