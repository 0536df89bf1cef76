// Fetching a configuration from peers that misbehave, all on 127.0.0.1: each
// gives its outcome within the client's limits (shortened here), and no
// message carries the full setup code.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "code/code.h"
#include "kit/client_config.h"
#include "support/raw_server.h"
#include "support/testenv.h"
#include "support/tls_server.h"

namespace {

using namespace std::chrono_literals;
using testsupport::RawServer;
using testsupport::Route;
using testsupport::TestPKI;
using testsupport::TLSServer;

constexpr const char* kCode = "ABCDEFGHJKLM";
// Contains the code a second time, so both constants have to be changed together.
constexpr const char* kConfigPath = "/mail/ovb/config/ABCDEFGHJKLM.json";

// Limits much shorter than the product's 20 s, 30 s and 10 minutes.
fetch::Options ShortLimits(const TestPKI& pki) {
  // The request limit is longer than the header limit on purpose. A server that withholds its
  // headers is cut off after 2 s with the header message, and only one that is slow with its body
  // reaches the 4 s.
  fetch::Options o = testsupport::TestOptions(pki);
  o.connectTimeout = 2s;
  o.headerTimeout = 2s;
  o.requestTimeout = 4s;
  return o;
}

// One peer, set up for a case: where the configuration lives and what to
// expect of fetching it.
struct Peer {
  std::string prefix;  // ConfigPrefix pointing at the peer
  // A shared_ptr<void> still destroys the object by its real type, so one field can hold a TLS
  // server or a raw one.
  std::shared_ptr<void> keepAlive;  // the servers, stopped when the case ends
  // The default of zero serves peers that do not count HTTP requests, such as the raw server.
  std::function<std::size_t()> requests = [] { return std::size_t{0}; };
};

// The PKI decides which certificate is presented; whether the client trusts it is chosen
// separately in fetchFrom.
Peer TLSPeer(const TestPKI& pki, Route route, bool onlyTLS11 = false) {
  std::shared_ptr<TLSServer> server =
      onlyTLS11 ? std::shared_ptr<TLSServer>(TLSServer::OnlyTLS11(pki)) : std::make_shared<TLSServer>(pki);
  server->Handle(kConfigPath, std::move(route));
  Peer p;
  p.prefix = server->URL("/mail/ovb/config/");
  // The lambda shares ownership of the server, so the count can still be read after the fetch.
  p.requests = [server] { return server->Requests().size(); };
  p.keepAlive = server;
  return p;
}

class HostilePeers : public ::testing::Test {
 protected:
  // Fetches the configuration through a client that trusts pki, and checks
  // what every outcome must hold: it came, and without the full code.
  kit::FetchedConfig fetchFrom(const Peer& peer, const TestPKI& pki) {
    fetch::Options options = ShortLimits(pki);
    // The client sees these variables instead of those of the machine, so a proxy configured there
    // cannot disturb the tests. A test must fill vars before it calls fetchFrom.
    options.getenv = testsupport::Variables(vars);
    // A new client for each fetch, so neither trust settings nor open connections carry over from
    // the case before.
    t.env.HTTP = std::make_shared<fetch::Client>(std::move(options));
    t.env.URLs.ConfigPrefix = peer.prefix;
    const auto start = std::chrono::steady_clock::now();
    auto got = kit::fetchConfig(t.env, kit::runDeadline(t.env), kCode);
    // Far above the 4 s limit, to tell a hang from a slow machine without measuring the limits
    // exactly.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);  // it returns at all
    EXPECT_EQ(got.message.find(kCode), std::string::npos) << got.message;
    // The code could also leak in its formatted spelling, so that is searched for separately.
    EXPECT_EQ(got.message.find(code::Format(kCode)), std::string::npos) << got.message;
    // Makes this helper fit only for peers that must not yield a configuration.
    EXPECT_FALSE(got.config.has_value());
    return got;
  }

  std::map<std::string, std::string> vars;  ///< the client's environment variables
  testsupport::TestEnv t;
};

TEST_F(HostilePeers, MisbehavingServers) {
  const TestPKI& trusted = testsupport::SharedPKI();
  // The client is made to trust the PKI of each faulty certificate. Otherwise it could fail for an
  // unknown issuer, and the case would not show that host name and expiry are checked.
  const TestPKI otherHost(TestPKI::Leaf::OtherHost);
  const TestPKI expired(TestPKI::Leaf::Expired);
  const TestPKI selfSigned(TestPKI::Leaf::SelfSigned);
  const std::string masked = code::Mask(kCode);

  struct Case {
    std::string name;
    std::function<Peer()> peer;
    const TestPKI* trust;
    kit::FetchOutcome want;
    // A fragment, since the wording around it comes from lower layers; "imed out" matches both
    // "Timed out" and "timed out".
    std::string wantInMessage;
    bool requestSent;  // whether the server may see the request at all
  };
  // Readable but rejected by the parser, so if a faulty handshake were accepted the outcome would
  // be Rejected and not Unreachable.
  const std::string config = "{\"v\": 1}";
  // The header limit covers the whole head, so a byte each second does not extend it. The dripped
  // body of 100 bytes would need about 100 s and is ended by the 4 s request limit, while the
  // endless one is stopped by its size.
  const Case cases[] = {
      {"certificate for another host", [&] { return TLSPeer(otherHost, Route::Answer(200, config)); }, &otherHost,
       kit::FetchOutcome::Unreachable, "127.0.0.1", false},
      {"expired certificate", [&] { return TLSPeer(expired, Route::Answer(200, config)); }, &expired,
       kit::FetchOutcome::Unreachable, "expired", false},
      {"self-signed certificate", [&] { return TLSPeer(selfSigned, Route::Answer(200, config)); }, &selfSigned,
       kit::FetchOutcome::Unreachable, "self-signed", false},
      {"TLS 1.0 and 1.1 only",
       [&] { return TLSPeer(trusted, Route::Answer(200, config), true); }, &trusted,
       kit::FetchOutcome::Unreachable, "SSL", false},
      {"handshake never completes",
       [&] {
         auto raw = std::make_shared<RawServer>(RawServer::Mute());
         // Leaves requests at its default, as no HTTP request can get through an unfinished
         // handshake.
         return Peer{"https://127.0.0.1:" + std::to_string(raw->port()) + "/mail/ovb/config/", raw};
       },
       &trusted, kit::FetchOutcome::Unreachable, "timeout", false},
      {"never answers after the handshake", [&] { return TLSPeer(trusted, Route::Silent()); }, &trusted,
       kit::FetchOutcome::Unreachable, "timeout awaiting response headers", true},
      {"drips its headers one byte a second", [&] { return TLSPeer(trusted, Route::DripHead(config, 1s)); },
       &trusted, kit::FetchOutcome::Unreachable, "timeout awaiting response headers", true},
      {"drips its body one byte a second", [&] { return TLSPeer(trusted, Route::Drip(std::string(100, ' '), 1s)); },
       &trusted, kit::FetchOutcome::Unreachable, "imed out", true},
      {"endless body", [&] { return TLSPeer(trusted, Route::Endless()); }, &trusted,
       kit::FetchOutcome::Unreachable, "response is larger than allowed", true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The peer is started only when its turn comes and stops at the end of the round, so no other
    // case runs beside it.
    const Peer peer = tc.peer();
    auto got = fetchFrom(peer, *tc.trust);
    EXPECT_EQ(got.outcome, tc.want);
    EXPECT_NE(got.message.find(tc.wantInMessage), std::string::npos) << got.message;
    // Only messages of this form quote the URL; others, such as the one about size, have no code
    // to mask.
    if (got.message.starts_with("Get ")) {
      EXPECT_NE(got.message.find(masked), std::string::npos) << got.message;
    }
    // Checked in one direction only: true means that a request may arrive, not that it must.
    if (!tc.requestSent) {
      EXPECT_EQ(peer.requests(), 0u);
    }
  }
}

TEST_F(HostilePeers, RedirectLoopIsNotFollowed) {
  auto server = std::make_shared<TLSServer>();
  const std::string self = server->URL(kConfigPath);
  // The target points back at itself, so a client that followed redirects would keep asking and
  // raise the request count.
  server->Handle(kConfigPath, Route::Answer(302, "again", {{"Location", self}}));
  auto got = fetchFrom(Peer{server->URL("/mail/ovb/config/"), server}, testsupport::SharedPKI());
  EXPECT_EQ(got.outcome, kit::FetchOutcome::OtherStatus);
  EXPECT_EQ(got.message, "the configuration server answered HTTP 302");
  EXPECT_EQ(server->Requests().size(), 1u);
}

TEST_F(HostilePeers, ProxyThatRefusesConnect) {
  TLSServer server;
  // The server would answer if reached directly, so an unwanted fallback past the proxy would
  // change the outcome.
  server.Handle(kConfigPath, Route::Answer(200, "{}"));
  RawServer proxy(RawServer::RefuseEverything());
  vars["HTTPS_PROXY"] = proxy.address();
  // No keepAlive is needed, because both servers are locals that outlive the call.
  auto got = fetchFrom(Peer{server.URL("/mail/ovb/config/"), nullptr}, testsupport::SharedPKI());
  EXPECT_EQ(got.outcome, kit::FetchOutcome::Unreachable);
  EXPECT_NE(got.message.find("403"), std::string::npos) << got.message;
  // The proxy's refusal is reported together with the URL, which must carry the masked code here
  // too.
  EXPECT_NE(got.message.find(code::Mask(kCode)), std::string::npos) << got.message;
  // One attempt and no retry; the check below shows that the client did not go around the proxy
  // either.
  EXPECT_EQ(proxy.Connections(), 1u);
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
