// The HTTPS client against a real TLS server on 127.0.0.1.
#include "fetch/fetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "support/raw_server.h"
#include "support/tls_server.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Route;

constexpr const char* kUA = "OrvantheBrowser/1.0.0 (Linux)";
// The limit is inclusive: BodyLimit accepts a body of 65536 bytes and refuses one of 65537.
constexpr std::size_t kLimit = 65536;

// GoogleTest builds a new fixture for each test, so the server's logs and connection count start
// empty and tests may compare them with absolute numbers.
class FetchTest : public ::testing::Test {
 protected:
  // The deadline of 60 seconds is far longer than these requests need, so that a failure comes
  // from what the test set up. Tests of the deadline itself call fetch::Get or fetch::Start
  // directly.
  base::Result<fetch::Result> get(const std::string& address, fetch::Client& c, std::size_t limit = kLimit) {
    return fetch::Get(fetch::DeadlineIn(60s), c, address, kUA, limit);
  }
  base::Result<fetch::Result> get(const std::string& address) { return get(address, *client); }

  testsupport::TLSServer server;
  // Members are destroyed in reverse order, so the fixture lets go of its client before the server
  // is torn down.
  std::shared_ptr<fetch::Client> client = testsupport::TestClient();
};

TEST_F(FetchTest, AnswersBecomeResults) {
  struct Case {
    std::string name;
    Route route;
    long wantStatus;
    std::string wantBody;
  };
  const std::string target = server.URL("/target");
  // Every status the server sends is a successful result; only the content differs. For the
  // redirects the server does send a body, yet the result must have an empty one.
  const Case cases[] = {
      {"200 with a body", Route::Answer(200, "{\"v\":1}"), 200, "{\"v\":1}"},
      {"404 keeps its body", Route::Answer(404, "unknown code"), 404, "unknown code"},
      {"500 is a result, not an error", Route::Answer(500, "oops"), 500, "oops"},
      {"200 with an empty body", Route::Answer(200), 200, ""},
      {"301 is not followed and its body not read",
       Route::Answer(301, "moved to target", {{"Location", target}}), 301, ""},
      {"302 likewise", Route::Answer(302, "x", {{"Location", target}}), 302, ""},
      {"another 2xx", Route::Answer(203, "partial"), 203, "partial"},
  };
  // A client that followed the redirect would come back with status 200 and this body, and would
  // leave a second request in the log.
  server.Handle("/target", Route::Answer(200, "should never be fetched"));
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    server.Handle("/answer", tc.route);
    // The log keeps growing over the cases, so each one is measured against the count before it.
    const auto before = server.Requests().size();
    auto r = get(server.URL("/answer"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->Status, tc.wantStatus);
    EXPECT_EQ(r->Body, tc.wantBody);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), before + 1);  // no redirect followed
    EXPECT_EQ(requests.back().target, "/answer");
  }
}

TEST_F(FetchTest, BodyLimit) {
  struct Case {
    std::string name;
    Route route;
    std::size_t limit;
    bool wantOK;
  };
  // The limit holds for error statuses as well: a 404 with 70000 bytes is refused. The endless
  // body shows that the client must stop while reading, since waiting for the end to measure the
  // size would never finish.
  const Case cases[] = {
      {"exactly the limit", Route::Answer(200, std::string(65536, 'a')), kLimit, true},
      {"one byte over", Route::Answer(200, std::string(65537, 'a')), kLimit, false},
      {"a 404 over the limit", Route::Answer(404, std::string(70000, 'a')), kLimit, false},
      {"endless body", Route::Endless(), kLimit, false},
      {"a small limit", Route::Answer(200, "12345"), 4, false},
      {"a redirect's big body is never read", Route::Answer(301, std::string(200000, 'a')), kLimit, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    server.Handle("/big", tc.route);
    auto r = get(server.URL("/big"), *client, tc.limit);
    if (tc.wantOK) {
      ASSERT_TRUE(r) << r.error().message;
      // The redirect offers 200000 bytes against a limit of 65536 and still succeeds, because its
      // body is skipped and the result is empty.
      EXPECT_EQ(r->Body.size(), tc.route.status == 301 ? 0u : tc.route.body.size());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "response is larger than allowed");
    }
  }
}

TEST_F(FetchTest, SendsTheKitsHeaders) {
  server.Handle("/config.json", Route::Answer(200, "{}"));
  auto r = get(server.URL("/config.json?x=1"));
  ASSERT_TRUE(r) << r.error().message;
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& req = requests[0];
  EXPECT_EQ(req.method, "GET");
  // The query has to reach the server as part of the target, although the route was registered by
  // path alone.
  EXPECT_EQ(req.target, "/config.json?x=1");
  EXPECT_EQ(req.Header("User-Agent"), kUA);
  EXPECT_EQ(req.Header("Accept"), "application/json, application/octet-stream;q=0.5");
  EXPECT_EQ(req.Header("Cache-Control"), "no-cache");
  for (const char* h : {"User-Agent", "Accept", "Cache-Control"}) {
    // Comparing one value may not reveal a header that was sent twice, so the number of
    // occurrences is checked as well.
    EXPECT_EQ(req.HeaderCount(h), 1u) << h;
  }
}

TEST_F(FetchTest, RefusesAddressesBeforeConnecting) {
  // The refused addresses point at the running server where they can, so that a client which
  // connected before checking could be noticed in the connection count at the end.
  const std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
  // User information is refused in every form, down to a bare "@" with nothing before it. The
  // others lack https, a host or a proper "//", or contain a space or a line break.
  const std::string cases[] = {
      "http://" + hostPort + "/x",
      "ftp://" + hostPort + "/x",
      "https://user@" + hostPort + "/x",
      "https://user:secret@" + hostPort + "/x",
      "https://:secret@" + hostPort + "/x",
      "https://@" + hostPort + "/x",
      "https://",
      "https:///x",
      "https:/" + hostPort + "/x",
      "https:",
      hostPort + "/x",
      "",
      "https://" + hostPort + "/a b",
      "https://" + hostPort + "/x\n",
  };
  for (const auto& address : cases) {
    SCOPED_TRACE(address);
    // The address is quoted in the message, which keeps the line break of the last case from
    // splitting the error text.
    const std::string want = "refusing to fetch " + base::Quote(address) + ": only plain https URLs are allowed";
    auto r = get(address);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, want);
    // The check on its own must give the very same error as a fetch, so callers can test an
    // address early without a second wording.
    auto check = fetch::checkAddress(address);
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error().message, want);
  }
  EXPECT_EQ(server.Connections(), 0u);
}

TEST_F(FetchTest, AcceptsPlainHTTPSAddresses) {
  server.Handle("/ok", Route::Answer(200, "fine"));
  const std::string port = std::to_string(server.port());
  // The scheme is matched without regard to case, and the server's certificate has to be accepted
  // for the name localhost as well as for the IP address.
  for (const std::string& address : {"https://127.0.0.1:" + port + "/ok", "HTTPS://127.0.0.1:" + port + "/ok",
                                     "https://localhost:" + port + "/ok"}) {
    SCOPED_TRACE(address);
    EXPECT_TRUE(fetch::checkAddress(address));
    auto r = get(address);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->Body, "fine");
  }
}

TEST_F(FetchTest, KeepsTheConnectionForTheNextRequest) {
  server.Handle("/a", Route::Answer(200, "a"));
  ASSERT_TRUE(get(server.URL("/a")));
  ASSERT_TRUE(get(server.URL("/a")));
  EXPECT_EQ(server.Requests().size(), 2u);
  // Two requests over one connection: the second reuses what the first left open. This depends on
  // both going through the fixture's one client.
  EXPECT_EQ(server.Connections(), 1u);
}

TEST_F(FetchTest, TransportFailuresNameTheAddress) {
  // This server's certificate comes from a separate authority that the fixture's client was not
  // given, so verification has to fail.
  testsupport::TestPKI otherCA;
  testsupport::TLSServer untrusted(otherCA);
  untrusted.Handle("/x", Route::Answer(200, "secret"));
  auto outdated = testsupport::TLSServer::OnlyTLS11();
  outdated->Handle("/x", Route::Answer(200, "secret"));

  struct Case {
    std::string name;
    std::string address;
    std::string wantInMessage;
  };
  // The expected texts are fragments: "onnect" matches whether the library's message starts the
  // word with a capital or not.
  const Case cases[] = {
      {"nothing listens", "https://127.0.0.1:" + std::to_string(testsupport::UnusedPort()) + "/x", "onnect"},
      {"certificate from an unknown authority", untrusted.URL("/x"), "certificate"},
      {"a server that speaks only TLS 1.1", outdated->URL("/x"), "SSL"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto r = get(tc.address);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("Get " + base::Quote(tc.address) + ": ")) << r.error().message;
    EXPECT_NE(r.error().message.find(tc.wantInMessage), std::string::npos) << r.error().message;
  }
  // Both servers would have answered, so an empty log shows that the failure came during the
  // handshake, before the request was sent.
  EXPECT_TRUE(untrusted.Requests().empty());
  EXPECT_TRUE(outdated->Requests().empty());
}

TEST_F(FetchTest, TimeLimits) {
  server.Handle("/silent", Route::Silent());
  server.Handle("/drip", Route::Drip("slow body", 200ms));

  struct Case {
    std::string name;
    std::string path;
    std::chrono::milliseconds headerTimeout, requestTimeout, deadline;
    std::string wantError;  // empty: success
  };
  // Each failing case makes one limit far shorter than the others, so the error tells which one
  // fired. In the second case the header limit of 500ms must stop counting once the headers are
  // in, because the body is slow. A deadline of 0ms has already passed when the request begins.
  const Case cases[] = {
      {"headers never come", "/silent", 500ms, 30s, 60s, "timeout awaiting response headers"},
      {"a slow body after prompt headers is fine", "/drip", 500ms, 30s, 60s, ""},
      {"the whole request is limited", "/drip", 5s, 700ms, 60s, "imed out"},
      {"the run's deadline comes first", "/drip", 5s, 30s, 700ms, "context deadline exceeded"},
      {"the run's deadline has passed", "/drip", 5s, 30s, 0ms, "context deadline exceeded"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto options = testsupport::TestOptions();
    options.headerTimeout = tc.headerTimeout;
    options.requestTimeout = tc.requestTimeout;
    // The limits are handed over when a client is built, so each case needs its own client.
    fetch::Client c(options);
    const auto address = server.URL(tc.path);
    const auto start = std::chrono::steady_clock::now();
    auto r = fetch::Get(fetch::DeadlineIn(tc.deadline), c, address, kUA, kLimit);
    // The bound lies well above the short limits of at most 700ms but below the long ones of 30
    // and 60 seconds, so a request that ended by the wrong limit fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);  // it returns at all
    if (tc.wantError.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->Body, "slow body");
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().message.starts_with("Get " + base::Quote(address) + ": ")) << r.error().message;
      EXPECT_NE(r.error().message.find(tc.wantError), std::string::npos) << r.error().message;
    }
  }
}

}  // namespace

// Requests sent ahead run beside the one waited for: the server answers
// none of the three until all three have arrived.
TEST_F(FetchTest, RequestsSentAheadRunSideBySide) {
  // The server holds back its answers until all three requests are in, so a client that sent them
  // one after another would get stuck on the first.
  testsupport::Gathering together(server, {{"/a", Route::Answer(200, "first")},
                                           {"/b", Route::Answer(404, "not here")},
                                           {"/c", Route::Answer(200, "third")}});
  fetch::Pending a = fetch::Start(fetch::DeadlineIn(60s), *client, server.URL("/a"), kUA, kLimit);
  fetch::Pending b = fetch::Start(fetch::DeadlineIn(60s), *client, server.URL("/b"), kUA, kLimit);
  // This call blocks for /c, but must also move /a and /b along: neither has been waited for yet,
  // and /c gets no answer until they arrive.
  auto c = get(server.URL("/c"));
  auto ra = a.Wait();
  auto rb = b.Wait();
  EXPECT_TRUE(together.Met());
  ASSERT_TRUE(ra) << ra.error().message;
  ASSERT_TRUE(rb) << rb.error().message;
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(ra->Status, 200);
  EXPECT_EQ(ra->Body, "first");
  EXPECT_EQ(rb->Status, 404);
  EXPECT_EQ(rb->Body, "not here");
  EXPECT_EQ(c->Body, "third");
  // Only the header is compared, not the order of the log, since requests running side by side may
  // arrive in any order.
  for (const auto& r : server.Requests()) EXPECT_EQ(r.Header("User-Agent"), kUA);
  // Each answer is taken once.
  auto again = a.Wait();
  // A second Wait returns an error instead of repeating the first answer.
  EXPECT_FALSE(again);
}

// Started together, each request keeps its own answer, size limit, time
// limits and deadline, whatever the others do.
TEST_F(FetchTest, SideBySideEachRequestKeepsItsOwnLimits) {
  server.Handle("/ok", Route::Answer(200, "fine"));
  server.Handle("/moved", Route::Answer(301, "body of a redirect", {{"Location", "/ok"}}));
  // One body of 2000 bytes serves two cases: it breaks a limit of 1000 and exactly fits a limit of
  // 2000.
  server.Handle("/big", Route::Answer(200, std::string(2000, 'x')));
  server.Handle("/silent", Route::Silent());
  auto options = testsupport::TestOptions();
  // With this limit the two silent cases end differently: a deadline of 60s lets the header limit
  // fire after 1s, while a deadline of 300ms comes first.
  options.headerTimeout = 1s;
  fetch::Client c(options);

  struct Case {
    std::string name;
    std::string path;
    std::size_t limit;
    std::chrono::milliseconds deadline;
    long wantStatus;  // 0: an error
    std::string want;  // the body, or a part of the error
  };
  const Case cases[] = {
      {"an answer", "/ok", kLimit, 60s, 200, "fine"},
      {"a redirect, not followed", "/moved", kLimit, 60s, 301, ""},
      {"a body over its own limit", "/big", 1000, 60s, 0, "response is larger than allowed"},
      {"the same body within its limit", "/big", 2000, 60s, 200, std::string(2000, 'x')},
      {"headers that never come", "/silent", kLimit, 60s, 0, "timeout awaiting response headers"},
      {"the run's deadline before the header limit", "/silent", kLimit, 300ms, 0, "context deadline exceeded"},
      {"a refused address, before anything is sent", "http://127.0.0.1/ok", kLimit, 60s, 0, "refusing to fetch"},
  };
  std::vector<fetch::Pending> pending;
  for (const auto& tc : cases) {
    // The last case brings a complete address instead of a path, so it is passed on unchanged.
    const std::string address = tc.path.starts_with("/") ? server.URL(tc.path) : tc.path;
    // All requests are started before the first Wait, otherwise they would not overlap. A refused
    // address also yields a Pending, and its error comes out of Wait like any other.
    pending.push_back(fetch::Start(fetch::DeadlineIn(tc.deadline), c, address, kUA, tc.limit));
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& tc = cases[i];
    SCOPED_TRACE(tc.name);
    // Answers are collected in starting order, not in the order they finish. While the request
    // with the 1s header limit is waited for, the next one's 300ms deadline runs out, and its
    // error must still be there when its turn comes.
    auto r = pending[i].Wait();
    if (tc.wantStatus == 0) {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().message.find(tc.want), std::string::npos) << r.error().message;
    } else {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->Status, tc.wantStatus);
      EXPECT_EQ(r->Body, tc.want);
    }
  }
  // The client goes on serving requests afterwards.
  auto after = get(server.URL("/ok"), c);
  // The same client is used again after refusals, timeouts and an oversized body, to show that
  // none of them spoils it for later requests.
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(after->Body, "fine");
}

// A request dropped before its answer came is abandoned: its connection is
// closed at once, without waiting for any limit.
TEST_F(FetchTest, DroppedRequestClosesItsConnection) {
  // The handler sets this flag while the test thread is busy elsewhere, hence the atomic. It is
  // declared before the server because the handler holds a reference to it.
  std::atomic<bool> closed = false;
  // Accepts, never answers the handshake, and notes when the client hangs up.
  testsupport::RawServer mute([&closed](const testsupport::RawServer::Connection& conn) {
    // The handler sends nothing back, so the client stays in its handshake and this read lasts
    // until the connection is closed.
    conn.readHead();
    closed = true;
  });
  const std::string address = "https://127.0.0.1:" + std::to_string(mute.port()) + "/x";
  {
    // The inner scope ends the life of the Pending while the request is still open, and that
    // destruction is what must close the connection.
    fetch::Pending p = fetch::Start(fetch::DeadlineIn(60s), *client, address, kUA, kLimit);
    // Another request waited for meanwhile moves the first one on too.
    server.Handle("/a", Route::Answer(200, "a"));
    // Without this wait the first request might be dropped before it had connected, and there
    // would be no connection to see closed.
    ASSERT_TRUE(get(server.URL("/a")));
  }
  // Well within the client's connection limit of 5 seconds.
  for (int i = 0; i < 400 && !closed; ++i) std::this_thread::sleep_for(10ms);
  // The loop above waits at most about 400 times 10ms, or 4 seconds, so the client's own
  // connection limit cannot be what closed the connection.
  EXPECT_TRUE(closed);
  // Exactly one connection also shows that the dropped request was not tried again.
  EXPECT_EQ(mute.Connections(), 1u);
}
