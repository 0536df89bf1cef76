// Fetching the configuration of a setup code from a real TLS server, and the
// stored configuration and setup code in the kit directory.
#include "kit/client_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "build_settings.h"
#include "code/code.h"
#include "support/kit_fixture.h"
#include "support/testenv.h"
#include "support/tls_server.h"

namespace {

using namespace std::chrono_literals;
using kit::FetchOutcome;
using testsupport::Route;
using testsupport::TestEnv;

// Twelve characters without hyphens, the form that goes unchanged into the file name of the
// request. The stored-code tests show "abcd-2345-efgh" read back as this same text.
constexpr const char* kCode = "ABCD2345EFGH";

// The name is pasted in without JSON escaping, so callers must pass text free of quotes and
// backslashes. The host comes from the build settings, which keeps the document valid for a build
// with another mail host.
std::string validDocument(std::string_view name = "Acme") {
  const std::string mail = build::kMailHost;
  return "{\"v\":1,\"client\":{\"id\":7,\"name\":\"" + std::string(name) +
         "\",\"color\":\"#1A2B3C\"},\"webmail\":\"https://" + mail + "/mail\",\"portal\":\"https://" + mail +
         "/portal\"}";
}

// A document that does not parse is recorded as a test failure, but the caller goes on with a
// default Config instead of dereferencing an error.
config::Config parsed(const std::string& document) {
  auto c = config::Parse(document);
  EXPECT_TRUE(c) << c.error().message;
  return c ? *c : config::Config{};
}

class FetchConfigTest : public ::testing::Test {
 protected:
  // The prefix can only be built at run time, because it contains the port of the server that was
  // started with the fixture.
  void SetUp() override {
    t.env.HTTP = testsupport::TestClient();
    t.env.URLs.ConfigPrefix = server.URL("/mail/ovb/config/");
  }
  // Each call takes a new run deadline, so time spent on an earlier case does not shorten a later
  // one.
  kit::FetchedConfig fetch() { return kit::fetchConfig(t.env, kit::runDeadline(t.env), kCode); }

  // Declared before t and so destroyed after it: the client held by t.env goes away while the
  // server still exists.
  testsupport::TLSServer server;
  TestEnv t;
  // Serves both as the route to answer and as the request target to expect, so it must stay equal
  // to the ConfigPrefix path plus the code and ".json".
  const std::string path = std::string("/mail/ovb/config/") + kCode + ".json";
};

// All cases share one server. Each replaces the route at the same path, while the recorded
// requests add up for the checks after the loop.
TEST_F(FetchConfigTest, SortsAnswersIntoOutcomes) {
  // A valid document padded with white space to exactly the limit.
  std::string full = validDocument();
  // White space after a JSON value does not change its meaning, so this text must still give the
  // same Config as the short one. A document of 150 bytes, for example, would get 65386 spaces to
  // reach 65536. The subtraction is unsigned, so the document has to be shorter than the limit.
  full.append(config::kMaxDocument - full.size(), ' ');
  std::string over = full + " ";

  struct Case {
    std::string name;
    Route route;
    FetchOutcome want;
    std::string wantMessage;
  };
  // For refused documents the expected text is taken from config::Parse, which pins that
  // fetchConfig hands on the parser's message unchanged. The 404 carries a valid document to show
  // that the status decides before the body, and the 204 shows that 200 is the one success status
  // accepted here.
  const Case cases[] = {
      {"valid configuration", Route::Answer(200, validDocument()), FetchOutcome::Valid, ""},
      {"exactly 65536 bytes", Route::Answer(200, full), FetchOutcome::Valid, ""},
      {"one byte over", Route::Answer(200, over), FetchOutcome::Unreachable, "response is larger than allowed"},
      {"rejected document", Route::Answer(200, "{\"v\":1}"), FetchOutcome::Rejected,
       config::Parse("{\"v\":1}").error().message},
      {"not JSON", Route::Answer(200, "<html>"), FetchOutcome::Rejected, config::Parse("<html>").error().message},
      {"404 whatever its body", Route::Answer(404, validDocument()), FetchOutcome::NotFound, ""},
      {"301 is not followed", Route::Answer(301, "", {{"Location", server.URL("/elsewhere")}}),
       FetchOutcome::OtherStatus, "the configuration server answered HTTP 301"},
      {"500", Route::Answer(500, "down"), FetchOutcome::OtherStatus, "the configuration server answered HTTP 500"},
      {"another 2xx", Route::Answer(204), FetchOutcome::OtherStatus, "the configuration server answered HTTP 204"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    server.Handle(path, tc.route);
    const auto got = fetch();
    EXPECT_EQ(got.outcome, tc.want);
    EXPECT_EQ(got.message, tc.wantMessage);
    // A config is present exactly when the outcome is Valid, so callers may rely on either one.
    EXPECT_EQ(got.config.has_value(), tc.want == FetchOutcome::Valid);
    if (got.config) {
      EXPECT_EQ(*got.config, parsed(validDocument()));
    }
  }
  // A followed 301 would appear here as a request for /elsewhere.
  for (const auto& req : server.Requests()) {
    EXPECT_EQ(req.target, path);
    EXPECT_EQ(req.Header("User-Agent"), "OrvantheBrowser/1.0.0 (Linux)");
  }
  // Nine cases must make nine requests: a retry or a followed redirect would raise the number.
  EXPECT_EQ(server.Requests().size(), std::size(cases));
}

// Both addresses fail before any HTTP exchange, and the error text quotes the URL. Since the URL
// ends in the setup code, the message has to show the masked form instead.
TEST_F(FetchConfigTest, UnreachableMessagesMaskTheCode) {
  const std::string masked = code::Mask(kCode);
  struct Case {
    std::string name;
    std::string prefix;
    std::string wantStart;
  };
  const std::string dead = "https://127.0.0.1:" + std::to_string(testsupport::UnusedPort()) + "/mail/ovb/config/";
  // The port is that of the running server, so a client that connected first and refused the
  // scheme later would be caught by the connection count below.
  const std::string plain = "http://127.0.0.1:" + std::to_string(server.port()) + "/mail/ovb/config/";
  const Case cases[] = {
      {"nothing listens", dead, "Get \"" + dead + masked + ".json\": "},
      {"refused address", plain,
       "refusing to fetch \"" + plain + masked + ".json\": only plain https URLs are allowed"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    t.env.URLs.ConfigPrefix = tc.prefix;
    const auto got = fetch();
    EXPECT_EQ(got.outcome, FetchOutcome::Unreachable);
    // Only the start is compared, because for the dead port the rest is the reason given by the
    // failed connection.
    EXPECT_TRUE(got.message.starts_with(tc.wantStart)) << got.message;
    EXPECT_EQ(got.message.find(kCode), std::string::npos) << got.message;
  }
  EXPECT_EQ(server.Connections(), 0u);
}

// Follows one file through four stores: created, left alone, replaced by another configuration,
// and brought back to canonical form.
TEST(StoreConfigTest, WritesOnlyWhenTheCanonicalTextChanges) {
  TestEnv t;
  const auto file = t.env.path("config.json");
  const auto acme = parsed(validDocument("Acme"));
  ASSERT_TRUE(kit::storeConfig(t.env, acme));
  EXPECT_EQ(testsupport::ReadFile(file), acme.Canonical());
  EXPECT_EQ(testsupport::Mode(file), 0644);
  EXPECT_EQ(testsupport::Mode(t.env.stateDir()), 0755);

  // Moves the modification time an hour back. Without this, a needless rewrite right after the
  // first one could get the same time stamp and go unnoticed.
  testsupport::Age(file, 1h);
  const auto before = testsupport::MTime(file);
  ASSERT_TRUE(kit::storeConfig(t.env, acme));
  EXPECT_EQ(testsupport::MTime(file), before);

  const auto other = parsed(validDocument("Other"));
  ASSERT_TRUE(kit::storeConfig(t.env, other));
  EXPECT_EQ(testsupport::ReadFile(file), other.Canonical());
  EXPECT_NE(testsupport::MTime(file), before);

  // A file with the same meaning but other bytes is replaced by the canonical text.
  testsupport::WriteFile(file, validDocument("Acme"));
  // The comparison must be on bytes, not on parsed values: both sides mean the same here, and the
  // file still has to be rewritten.
  ASSERT_TRUE(kit::storeConfig(t.env, acme));
  EXPECT_EQ(testsupport::ReadFile(file), acme.Canonical());
}

// A missing file and an unusable one look the same to the caller: no configuration and no output.
TEST(StoreConfigTest, LoadStoredConfig) {
  struct Case {
    std::string name;
    const char* content;  // nullptr: no file
    bool wantConfig;
  };
  // Must outlive the table below, which keeps a pointer into this string.
  const std::string valid = validDocument();
  const Case cases[] = {
      {"missing", nullptr, false},
      {"invalid", "{\"v\":2}", false},
      {"empty", "", false},
      {"valid", valid.c_str(), true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestEnv t;
    // The pointer is tested, not the length, so the "empty" case does create a file of zero bytes
    // while "missing" creates none.
    if (tc.content) testsupport::WriteFile(t.env.path("config.json"), tc.content);
    const auto got = kit::loadStoredConfig(t.env);
    ASSERT_EQ(got.has_value(), tc.wantConfig);
    if (got) {
      EXPECT_EQ(*got, parsed(valid));
    }
    EXPECT_EQ(t.out + t.err, "");
  }
}

TEST(StoredCodeTest, ReadsTheStoredCode) {
  using Why = kit::CodeNotRead::Why;
  // Builds the error side of the expected result, so that the table can hold codes and errors in
  // one column and compare both reason and message.
  const auto notRead = [](Why why, std::string_view message) {
    return std::unexpected(kit::CodeNotRead{why, {std::string(message)}});
  };
  struct Case {
    std::string name;
    const char* content;  // nullptr: no file
    bool directory;
    std::expected<std::string, kit::CodeNotRead> want;
  };
  // An empty file counts as Invalid, not as Missing: Missing is kept for the case where no file
  // exists.
  const Case cases[] = {
      {"canonical with line feed", "ABCD2345EFGH\n", false, "ABCD2345EFGH"},
      {"hyphens and small letters", "abcd-2345-efgh\n", false, "ABCD2345EFGH"},
      {"garbage", "not a code\n", false, notRead(Why::Invalid, code::kInvalid)},
      {"empty file", "", false, notRead(Why::Invalid, code::kInvalid)},
      {"missing file", nullptr, false, notRead(Why::Missing, kit::kNoStoredCode)},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestEnv t;
    const auto file = t.env.path("setup-code.txt");
    if (tc.content) testsupport::WriteFile(file, tc.content, 0600);
    EXPECT_EQ(kit::storedCode(t.env), tc.want);
  }
}

// A file that is there but cannot be read is never "no code stored".
TEST(StoredCodeTest, AFileThatCannotBeReadIsNotAMissingOne) {
  TestEnv t;
  const auto file = t.env.path("setup-code.txt");
  // mkdir below creates only the last path component, so the state directory has to exist first.
  ASSERT_TRUE(t.env.ensureStateDir());
  // A directory in the file's place cannot be read as a file even by root, so this part works
  // whichever user runs the tests.
  ASSERT_EQ(::mkdir(file.c_str(), 0755), 0);
  auto got = kit::storedCode(t.env);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().why, kit::CodeNotRead::Why::Unreadable);
  // The message names the path as seen from the product's root, without the scratch directory in
  // front.
  EXPECT_EQ(got.error().error.message, "/var/lib/orvanthe-browser/setup-code.txt is a directory, not a regular file");

  // Run by an ordinary user, a code that only root may read.
  ASSERT_EQ(::rmdir(file.c_str()), 0);
  testsupport::WriteFile(file, "ABCD2345EFGH\n", 0600);
  // The hook has to agree with the identity that AsOrdinaryUser takes on for the read.
  t.isRoot = false;
  // Both results become one string; the "code " prefix keeps a successful read from being mistaken
  // for an error message.
  const auto asUser = kittest::AsOrdinaryUser(t, {file}, [&] {
    const auto r = kit::storedCode(t.env);
    return r ? "code " + *r : std::string(r.error().error.message);
  });
  if (!asUser) GTEST_SKIP() << "cannot switch to an ordinary user here";
  EXPECT_EQ(*asUser, kit::kRootOnlyCode);
}

TEST(ReadConfigFileTest, ReadsAtMostOneByteOverTheLimit) {
  testsupport::ScratchDir dir;
  const std::string valid = validDocument();
  std::string huge = valid;
  // More than three times the limit, with a valid document at the front, so that cutting the text
  // at the limit and parsing it would wrongly succeed.
  huge.append(3 * config::kMaxDocument, ' ');

  struct Case {
    std::string name;
    const char* content;  // nullptr: no file
    base::Result<config::Config> want;
  };
  // One path serves all cases, so the loop unlinks it first; otherwise "missing" would find the
  // document left by "valid".
  const std::string file = dir.path() + "/config.json";
  // For the oversized file the expected error is the parser's answer to 65537 spaces. Limit plus
  // one is the shortest text that is too long, so a reader may stop there and still let the parser
  // refuse the size.
  const Case cases[] = {
      {"valid", valid.c_str(), parsed(valid)},
      {"missing", nullptr, base::Fail("open " + file + ": No such file or directory")},
      {"larger than a document", huge.c_str(), config::Parse(std::string(config::kMaxDocument + 1, ' '))},
      {"invalid", "[]", config::Parse("[]")},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ::unlink(file.c_str());
    if (tc.content) testsupport::WriteFile(file, tc.content);
    EXPECT_EQ(kit::readConfigFile(file), tc.want);
  }
  // On Linux a directory can be opened for reading and fails only at the read, hence "read" where
  // the missing file gives "open".
  EXPECT_EQ(kit::readConfigFile(dir.path()), base::Result<config::Config>(base::Fail("read " + dir.path() + ": Is a directory")));
}

}  // namespace
