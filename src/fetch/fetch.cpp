#include "fetch/fetch.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "fetch/curl_lib.h"
#include "fetch/proxy.h"

namespace fetch {

using std::chrono::steady_clock;

namespace {

constexpr const char* kAcceptHeader = "Accept: application/json, application/octet-stream;q=0.5";
constexpr const char* kCacheControlHeader = "Cache-Control: no-cache";
constexpr long kMaxIdleConnections = 2;

// libcurl's functions. Only valid once Curl() has succeeded: Get and
// checkAddress load the library before anything else, and no handle of
// libcurl exists before that.
const CurlLib& curl() { return **Curl(); }

struct URLDeleter {
  void operator()(CURLU* u) const { curl().url_cleanup(u); }
};
using URLHandle = std::unique_ptr<CURLU, URLDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};

std::string refusal(std::string_view address) {
  return fmt::format("refusing to fetch {}: only plain https URLs are allowed", base::Quote(address));
}

// One part of a parsed address; nullopt when the address has none.
std::optional<std::string> urlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl().url_get(u, part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl().free(value);
  return out;
}

// libcurl's parser repairs "https:/host" and "https:///host" into an address
// with a host; the kit takes only addresses that name their host themselves.
bool authorityWritten(std::string_view address) {
  const auto colon = address.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view rest = address.substr(colon + 1);
  return rest.size() > 2 && rest.starts_with("//") && rest[2] != '/' && rest[2] != '\\';
}

// A request ready to send: the parsed address and where it goes.
struct Request {
  URLHandle url;
  std::string host;  ///< lower case, IPv6 without brackets
  std::string port;  ///< 443 unless the address names another
  std::string userAgent;
  Deadline deadline;
};

// Parses and checks the address; the one place that decides what is fetched.
base::Result<Request> newRequest(const Deadline& deadline, std::string_view address,
                                 std::string_view userAgent) {
  URLHandle url(curl().url());
  if (!url) return base::Fail(refusal(address));
  const std::string text(address);
  if (text.size() != address.size() ||  // an embedded NUL
      curl().url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK || !authorityWritten(address)) {
    return base::Fail(refusal(address));
  }
  const auto scheme = urlPart(url.get(), CURLUPART_SCHEME);
  auto host = urlPart(url.get(), CURLUPART_HOST);
  if (scheme != "https" || !host || host->empty() || urlPart(url.get(), CURLUPART_USER) ||
      urlPart(url.get(), CURLUPART_PASSWORD) || urlPart(url.get(), CURLUPART_OPTIONS)) {
    return base::Fail(refusal(address));
  }
  if (host->size() > 2 && host->front() == '[' && host->back() == ']') {
    *host = host->substr(1, host->size() - 2);
  }
  Request r;
  r.host = base::ToLowerASCII(*host);
  r.port = urlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("443");
  r.url = std::move(url);
  r.userAgent = std::string(userAgent);
  r.deadline = deadline;
  return r;
}

}  // namespace

// One request in flight on the client, with everything its libcurl options
// point at, and what its callbacks learn. It lives on the heap, so that its
// address stays fixed while libcurl holds it.
struct Pending::Exchange {
  CURL* easy = nullptr;
  Request req;
  std::string address;  ///< as the caller wrote it, for the messages
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  std::string proxy;
  char errors[CURL_ERROR_SIZE] = {0};

  std::size_t limit = 0;
  std::string body;
  steady_clock::time_point start;
  curl_off_t headerTimeoutUs = 0;
  bool deadlineFirst = false;  ///< the run's deadline ends it before its own limit
  bool headersDone = false;
  bool redirect = false;
  bool tooLarge = false;
  bool headerTimedOut = false;

  bool done = false;
  CURLcode rc = CURLE_OK;
  std::string clientFailure;  ///< the multi handle itself failed

  Exchange() = default;
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange() {
    if (easy) curl().easy_cleanup(easy);  // before the members it points at
  }

  base::Result<Result> answer();
};

namespace {

using Exchange = Pending::Exchange;

std::unexpected<base::Error> failFor(std::string_view address, std::string_view why) {
  return base::Fail(fmt::format("Get {}: {}", base::Quote(address), why));
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const size_t len = size * count;
  const std::string_view line(data, len);
  if (line != "\r\n" && line != "\n") return len;
  long status = 0;
  curl().easy_getinfo(x.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status <= 199) return len;  // an interim answer; the real one follows
  x.headersDone = true;
  if (status >= 300 && status <= 399) {
    // The redirect itself is the answer: stop before its body.
    x.redirect = true;
    return 0;
  }
  return len;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const size_t len = size * count;
  const size_t room = x.limit + 1 - x.body.size();
  x.body.append(data, std::min(len, room));
  if (x.body.size() > x.limit) {
    x.tooLarge = true;
    return 0;
  }
  return len;
}

// Enforces the limit for the response headers, counted from the moment the
// request went out (after connection and handshake).
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& x = *static_cast<Exchange*>(user);
  if (x.headersDone) return 0;
  curl_off_t sentAt = 0;
  if (curl().easy_getinfo(x.easy, CURLINFO_PRETRANSFER_TIME_T, &sentAt) != CURLE_OK || sentAt <= 0) return 0;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::microseconds>(steady_clock::now() - x.start).count();
  if (elapsed - sentAt > x.headerTimeoutUs) {
    x.headerTimedOut = true;
    return 1;
  }
  return 0;
}

long millis(std::chrono::milliseconds d) { return static_cast<long>(std::max<std::int64_t>(d.count(), 1)); }

}  // namespace

base::Result<Result> Pending::Exchange::answer() {
  if (!clientFailure.empty()) return failFor(address, clientFailure);
  long status = 0;
  curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (redirect) return Result{status, {}};
  if (tooLarge) return base::Fail("response is larger than allowed");
  if (headerTimedOut) return failFor(address, "timeout awaiting response headers");
  if (rc == CURLE_OPERATION_TIMEDOUT && deadlineFirst) return failFor(address, "context deadline exceeded");
  if (rc != CURLE_OK) return failFor(address, errors[0] ? std::string_view(errors) : curl().easy_strerror(rc));
  return Result{status, std::move(body)};
}

// The client's requests share one libcurl multi handle: its connection
// cache (at most two idle connections) and its progress. Whoever waits for
// an answer drives every request in flight.
struct Client::Impl {
  std::mutex mu;  // one caller drives the multi handle at a time
  CURLM* multi = nullptr;

  // The handle, and libcurl's TLS set-up with it, comes with the first
  // request: most commands make none and should not pay for it.
  Impl() = default;
  ~Impl() {
    if (multi) curl().multi_cleanup(multi);
  }

  base::Result<std::unique_ptr<Exchange>> start(const Options& options, Request& req, std::string_view address,
                                                std::size_t limit);
  void wait(Exchange& x);
  void drop(Exchange& x);

 private:
  base::Status setUp(std::string_view address);
  void collect();
  CURLMcode perform();
  void fail(Exchange& x, CURLMcode mc);
};

Client::Client(Options options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {}
Client::~Client() = default;

std::shared_ptr<Client> NewClient(Getenv getenv) {
  Options options;
  options.getenv = std::move(getenv);
  return std::make_shared<Client>(std::move(options));
}

Deadline DeadlineIn(std::chrono::milliseconds d) { return Deadline{steady_clock::now() + d}; }

base::Status checkAddress(std::string_view address) {
  if (auto lib = Curl(); !lib) return base::Fail(lib.error());
  auto r = newRequest(DeadlineIn(std::chrono::milliseconds(0)), address, "");
  if (!r) return base::Fail(r.error());
  return base::Ok();
}

base::Status Client::Impl::setUp(std::string_view address) {
  if (multi) return base::Ok();
  multi = curl().multi_init();
  if (!multi) return failFor(address, "the HTTP client could not be set up");
  curl().multi_setopt(multi, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
  return base::Ok();
}

// Marks the requests that have ended as done and takes them off the multi
// handle, which then no longer touches them.
void Client::Impl::collect() {
  const CurlLib& c = curl();
  int queued = 0;
  while (CURLMsg* m = c.multi_info_read(multi, &queued)) {
    if (m->msg != CURLMSG_DONE) continue;
    CURL* easy = m->easy_handle;
    const CURLcode rc = m->data.result;  // m is gone once the handle is removed
    char* owner = nullptr;
    c.easy_getinfo(easy, CURLINFO_PRIVATE, &owner);
    c.multi_remove_handle(multi, easy);
    auto* x = reinterpret_cast<Exchange*>(owner);
    x->rc = rc;
    x->done = true;
  }
}

// Moves every request in flight on as far as it goes without waiting.
CURLMcode Client::Impl::perform() {
  int running = 0;
  const CURLMcode mc = curl().multi_perform(multi, &running);
  collect();
  return mc;
}

// Ends a request on a failure of the multi handle itself (not seen in
// practice: out of memory), with its text.
void Client::Impl::fail(Exchange& x, CURLMcode mc) {
  curl().multi_remove_handle(multi, x.easy);
  x.clientFailure = curl().multi_strerror(mc);
  x.done = true;
}

namespace {

// The exchange of one request with `left` until its deadline: its handle,
// headers and proxy; the request moves into it.
base::Result<std::unique_ptr<Exchange>> newExchange(const CurlLib& c, const Options& options, Request& req,
                                                    std::string_view address, std::size_t limit,
                                                    std::chrono::milliseconds left) {
  auto owned = std::make_unique<Exchange>();
  Exchange& x = *owned;
  x.easy = c.easy_init();
  if (!x.easy) return failFor(address, "the HTTP client could not be set up");
  x.address = std::string(address);
  x.limit = limit;
  x.deadlineFirst = left < options.requestTimeout;
  x.headerTimeoutUs = std::chrono::duration_cast<std::chrono::microseconds>(options.headerTimeout).count();
  for (const char* h : {kAcceptHeader, kCacheControlHeader}) {
    curl_slist* next = c.slist_append(x.headers.get(), h);
    if (!next) return failFor(address, "out of memory");
    x.headers.release();
    x.headers.reset(next);
  }
  x.proxy = proxyForHTTPS(req.host, req.port, options.getenv);
  x.req = std::move(req);
  return owned;
}

}  // namespace

// One request. Every libcurl option of a request is set in one list here,
// which is easiest to check when they sit together.
base::Result<std::unique_ptr<Exchange>> Client::Impl::start(const Options& options, Request& req,
                                                            std::string_view address, std::size_t limit) {
  std::lock_guard lock(mu);
  const CurlLib& c = curl();
  if (auto r = setUp(address); !r) return base::Fail(r.error());

  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(req.deadline.at - steady_clock::now());
  if (left.count() <= 0) return failFor(address, "context deadline exceeded");

  auto owned = newExchange(c, options, req, address, limit, left);
  if (!owned) return base::Fail(owned.error());
  Exchange& x = **owned;
  CURL* easy = x.easy;
  c.easy_setopt(easy, CURLOPT_PRIVATE, static_cast<void*>(&x));
  c.easy_setopt(easy, CURLOPT_CURLU, x.req.url.get());
  c.easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  c.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  c.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  c.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  c.easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  c.easy_setopt(easy, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  c.easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  c.easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  c.easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  c.easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (!options.caFile.empty()) {
    c.easy_setopt(easy, CURLOPT_CAINFO, options.caFile.c_str());
    c.easy_setopt(easy, CURLOPT_CAPATH, nullptr);  // that authority alone
  }
  c.easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  c.easy_setopt(easy, CURLOPT_PROXY, x.proxy.c_str());  // "" means a direct connection
  c.easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  c.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, millis(options.connectTimeout));
  c.easy_setopt(easy, CURLOPT_TIMEOUT_MS, millis(std::min(left, options.requestTimeout)));
  c.easy_setopt(easy, CURLOPT_MAXCONNECTS, kMaxIdleConnections);
  c.easy_setopt(easy, CURLOPT_MAXAGE_CONN,
                static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(options.idleTimeout).count()));
  c.easy_setopt(easy, CURLOPT_USERAGENT, x.req.userAgent.c_str());
  c.easy_setopt(easy, CURLOPT_HTTPHEADER, x.headers.get());
  c.easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
  c.easy_setopt(easy, CURLOPT_HEADERDATA, &x);
  c.easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  c.easy_setopt(easy, CURLOPT_WRITEDATA, &x);
  c.easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
  c.easy_setopt(easy, CURLOPT_XFERINFODATA, &x);
  c.easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  c.easy_setopt(easy, CURLOPT_ERRORBUFFER, x.errors);

  x.start = steady_clock::now();
  if (const CURLMcode mc = c.multi_add_handle(multi, easy); mc != CURLM_OK)
    return failFor(address, c.multi_strerror(mc));
  // Under way at once: the connection is opened now, not at the first wait.
  if (const CURLMcode mc = perform(); mc != CURLM_OK && !x.done) fail(x, mc);
  return std::move(*owned);
}

void Client::Impl::wait(Exchange& x) {
  std::lock_guard lock(mu);
  while (!x.done) {
    CURLMcode mc = perform();
    if (mc == CURLM_OK && !x.done) mc = curl().multi_poll(multi, nullptr, 0, 1000, nullptr);
    if (mc != CURLM_OK && !x.done) fail(x, mc);
  }
}

void Client::Impl::drop(Exchange& x) {
  std::lock_guard lock(mu);
  // Taken off mid-way, the request's connection is closed, not kept.
  if (!x.done) curl().multi_remove_handle(multi, x.easy);
  x.done = true;
}

Pending::Pending() = default;
Pending::~Pending() { abandon(); }

Pending::Pending(Pending&& other) noexcept
    : client_(std::exchange(other.client_, nullptr)),
      exchange_(std::move(other.exchange_)),
      early_(std::move(other.early_)) {}

Pending& Pending::operator=(Pending&& other) noexcept {
  if (this != &other) {
    abandon();
    client_ = std::exchange(other.client_, nullptr);
    exchange_ = std::move(other.exchange_);
    early_ = std::move(other.early_);
  }
  return *this;
}

void Pending::abandon() {
  if (exchange_ && client_) client_->drop(*exchange_);
  exchange_.reset();
}

base::Result<Result> Pending::Wait() {
  if (!exchange_) return std::exchange(early_, base::Fail("the answer was taken already"));
  client_->wait(*exchange_);
  base::Result<Result> r = exchange_->answer();
  exchange_.reset();
  early_ = base::Fail("the answer was taken already");
  return r;
}

Pending Start(const Deadline& deadline, Client& client, std::string_view address, std::string_view userAgent,
              std::size_t limit) {
  Pending p;
  if (auto lib = Curl(); !lib) {
    p.early_ = failFor(address, lib.error().message);
    return p;
  }
  auto req = newRequest(deadline, address, userAgent);
  if (!req) {
    p.early_ = base::Fail(req.error());
    return p;
  }
  auto x = client.impl().start(client.options(), *req, address, limit);
  if (!x) {
    p.early_ = base::Fail(x.error());
    return p;
  }
  p.client_ = &client.impl();
  p.exchange_ = std::move(*x);
  return p;
}

base::Result<Result> Get(const Deadline& deadline, Client& client, std::string_view address,
                         std::string_view userAgent, std::size_t limit) {
  return Start(deadline, client, address, userAgent, limit).Wait();
}

}  // namespace fetch
