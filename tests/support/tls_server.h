// Test support for everything that goes over HTTPS: a certificate authority
// made at test time, a real TLS HTTP/1.1 server on 127.0.0.1 with
// programmable routes, and a fetch::Client that trusts that authority.
//
//   testsupport::TLSServer server;                      // trusts SharedPKI()
//   server.Handle("/config.json", testsupport::Route::Answer(200, "{}"));
//   auto client = testsupport::TestClient();
//   auto r = fetch::Get(fetch::DeadlineIn(10s), *client, server.URL("/config.json"), "ua", 65536);
//   server.Requests()[0].Header("User-Agent");          // what the server received
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fetch/fetch.h"
#include "support/loopback.h"   // UnusedPort, for the tests that need a dead port
#include "support/variables.h"  // Variables, for a client with proxy variables

namespace testsupport {

/// A certificate authority and a server certificate it signed, valid for
/// 127.0.0.1 and localhost, as PEM files in a scratch directory that lives
/// as long as the object.
class TestPKI {
 public:
  /// The kind of server certificate to make. Every kind but Valid must be
  /// refused by a client that trusts caFile().
  enum class Leaf {
    Valid,       ///< signed by the authority, for 127.0.0.1 and localhost, valid now
    OtherHost,   ///< signed by the authority, but for other.example only
    Expired,     ///< signed by the authority, for 127.0.0.1, expired yesterday
    SelfSigned,  ///< for 127.0.0.1, but signed by its own key
  };
  TestPKI();  ///< makes fresh keys and certificates (ECDSA P-256)
  /// The server certificate is also valid for these host names.
  explicit TestPKI(const std::vector<std::string>& hostNames);
  explicit TestPKI(Leaf leaf, const std::vector<std::string>& hostNames = {});
  ~TestPKI();
  TestPKI(const TestPKI&) = delete;
  TestPKI& operator=(const TestPKI&) = delete;

  const std::string& caFile() const { return caFile_; }      ///< the authority's certificate
  const std::string& certFile() const { return certFile_; }  ///< the server certificate
  const std::string& keyFile() const { return keyFile_; }    ///< the server key

 private:
  std::string dir_, caFile_, certFile_, keyFile_;
};

/// The authority shared by the whole test run (made on first use).
const TestPKI& SharedPKI();

/// How the server answers one path.
struct Route {
  enum class Mode {
    Normal,       ///< status, headers and body, with Content-Length
    NeverAnswer,  ///< reads the request and then stays silent until the server stops
    Drip,         ///< status and headers at once, then the body one byte per dripInterval
    Endless,      ///< status and headers, then body bytes until the client goes away
    DripHead,     ///< the whole answer, status line and headers included, one byte per dripInterval
  };
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Mode mode = Mode::Normal;
  std::chrono::milliseconds dripInterval{100};

  /// A plain answer.
  static Route Answer(int status, std::string body = {},
                      std::vector<std::pair<std::string, std::string>> headers = {});
  /// Reads the request and never answers.
  static Route Silent();
  /// Headers at once, then the body one byte per interval.
  static Route Drip(std::string body, std::chrono::milliseconds interval);
  /// Status 200 and a body that never ends.
  static Route Endless();
  /// The answer "200, body" one byte per interval from its status line on.
  static Route DripHead(std::string body, std::chrono::milliseconds interval);
};

/// One request as the server received it.
struct ReceivedRequest {
  std::string method;
  std::string target;  ///< path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  /// The value of a header (name compared without regard to case); empty
  /// when absent. count tells how often it came.
  std::string Header(std::string_view name) const;
  std::size_t HeaderCount(std::string_view name) const;
};

/// A TLS HTTP/1.1 server on 127.0.0.1 with an ephemeral port, serving from
/// its own threads until it is destroyed. Paths without a route get 404.
/// Connections are kept alive unless the client asks to close them.
class TLSServer {
 public:
  explicit TLSServer(const TestPKI& pki = SharedPKI());
  /// Listens on 127.0.0.1:port instead (0: an ephemeral port). Throws when
  /// the port cannot be bound.
  TLSServer(const TestPKI& pki, int port);
  /// A server of an outdated kind that speaks nothing newer than TLS 1.1.
  static std::unique_ptr<TLSServer> OnlyTLS11(const TestPKI& pki = SharedPKI());
  ~TLSServer();
  TLSServer(const TLSServer&) = delete;
  TLSServer& operator=(const TLSServer&) = delete;

  /// Sets the answer for a path (the target without its query).
  void Handle(const std::string& path, Route route);
  /// Asked for every path without a route (called on the connection's own
  /// thread); nothing means 404.
  using Fallback = std::function<std::optional<Route>(const std::string& path)>;
  void HandleOthers(Fallback fallback);
  int port() const;
  /// "https://127.0.0.1:<port>" + path
  std::string URL(std::string_view path) const;
  /// Every request received so far, oldest first.
  std::vector<ReceivedRequest> Requests() const;
  /// Number of TCP connections accepted so far.
  std::size_t Connections() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

/// Holds the answers to a set of paths until a request for each has arrived,
/// as requests sent side by side do, then answers each with its route.
/// Requests sent one after the other cannot meet: each is held for at most
/// `patience`, then answered all the same, and Met() tells. Other paths get
/// 404 at once. Installed as the server's HandleOthers, so the paths must
/// have no route of their own.
class Gathering {
 public:
  Gathering(TLSServer& server, std::map<std::string, Route> routes,
            std::chrono::milliseconds patience = std::chrono::seconds(4));
  /// Whether a request for every path arrived, and none was answered before
  /// all had.
  bool Met() const;

  struct State;

 private:
  std::shared_ptr<State> state_;  ///< shared with the server's threads
};

/// Client options that trust the authority, with limits short enough for
/// tests (connect 5 s, headers 5 s, whole request 30 s) and no environment
/// variable set, so that requests go straight to their server.
fetch::Options TestOptions(const TestPKI& pki = SharedPKI());

/// A client with TestOptions.
std::shared_ptr<fetch::Client> TestClient(const TestPKI& pki = SharedPKI());

}  // namespace testsupport
