// The kit's only way onto the network: a guarded HTTPS GET with a size limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "fetch/proxy.h"

namespace fetch {

/// The point in time after which no request of the run may go on. Setup and
/// refresh take one (12 minutes) before their first request.
struct Deadline {
  std::chrono::steady_clock::time_point at;
};

/// A deadline that lies the given time from now.
Deadline DeadlineIn(std::chrono::milliseconds d);

/// The answer to one request.
struct Result {
  long Status = 0;
  std::string Body;  ///< empty for 300-399, whose body is never read
};

/// Settings of the client. The product uses the defaults; tests may trust
/// their own certificate authority and shorten the limits.
struct Options {
  std::chrono::milliseconds connectTimeout{20000};  ///< connection and TLS handshake
  std::chrono::milliseconds headerTimeout{30000};   ///< response headers after the request
  std::chrono::milliseconds requestTimeout{600000}; ///< whole request, body included
  std::chrono::milliseconds idleTimeout{30000};     ///< idle connections closed after
  std::string caFile;  ///< tests only: a CA bundle to trust instead of the system's
  /// Where the proxy variables are read (see proxyForHTTPS): the product
  /// passes the process environment. Left empty, no variable is set and
  /// every request goes direct.
  Getenv getenv;
};

/// The HTTP client every request of the kit uses: TLS 1.2 or later verified
/// against the system's authorities, proxies from Options::getenv, HTTP/2
/// when offered, redirects never followed, at most two idle connections.
/// Its requests run side by side (see Start), each with its own limits.
class Client {
 public:
  explicit Client(Options options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const Options& options() const { return options_; }

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  Options options_;
  std::unique_ptr<Impl> impl_;
};

/// The client of the product, with its proxy variables read through getenv.
std::shared_ptr<Client> NewClient(Getenv getenv);

/// GETs an https address with the kit's headers. 3xx gives a Result with an
/// empty body; any other status gives the body, refused with "response is
/// larger than allowed" when it is over limit bytes. Transport failures are
/// errors. While it waits, the client's pending requests move on too.
[[nodiscard]] base::Result<Result> Get(const Deadline& deadline, Client& client,
                                       std::string_view address, std::string_view userAgent,
                                       std::size_t limit);

/// A request sent ahead, so that several requests of a run overlap. It goes
/// out when it is started and moves on whenever its client waits for any of
/// its requests (a Get, or Wait of another); nothing runs in the background.
/// Its answer is taken once with Wait. One dropped unanswered is abandoned at
/// once and its connection closed, so a run that ends early waits for none
/// of its pending requests. It must not outlive its client.
class Pending {
 public:
  Pending();  ///< no request; Wait gives an error
  ~Pending();
  Pending(Pending&& other) noexcept;
  Pending& operator=(Pending&& other) noexcept;

  /// The answer, as Get would give it; waits until it is complete.
  [[nodiscard]] base::Result<Result> Wait();

  struct Exchange;

 private:
  friend Pending Start(const Deadline&, Client&, std::string_view, std::string_view, std::size_t);
  void abandon();

  Client::Impl* client_ = nullptr;
  std::unique_ptr<Exchange> exchange_;  ///< in flight on client_
  base::Result<Result> early_ = base::Fail("no request was made");  ///< the answer when exchange_ is empty
};

/// Starts a GET as Get does, with the same checks, headers and limits (the
/// request's own limits count from now), and returns without waiting.
[[nodiscard]] Pending Start(const Deadline& deadline, Client& client, std::string_view address,
                            std::string_view userAgent, std::size_t limit);

/// Checks an address before anything is sent: only plain https addresses
/// with a host and no user information. Exposed for tests.
[[nodiscard]] base::Status checkAddress(std::string_view address);

}  // namespace fetch
