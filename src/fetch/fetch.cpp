#include "fetch/fetch.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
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

// What the callbacks of one transfer learn.
struct Transfer {
  CURL* easy = nullptr;
  std::size_t limit = 0;
  std::string body;
  steady_clock::time_point start;
  curl_off_t headerTimeoutUs = 0;
  bool headersDone = false;
  bool redirect = false;
  bool tooLarge = false;
  bool headerTimedOut = false;
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t len = size * count;
  const std::string_view line(data, len);
  if (line != "\r\n" && line != "\n") return len;
  long status = 0;
  curl().easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status <= 199) return len;  // an interim answer; the real one follows
  t.headersDone = true;
  if (status >= 300 && status <= 399) {
    // The redirect itself is the answer: stop before its body.
    t.redirect = true;
    return 0;
  }
  return len;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t len = size * count;
  const size_t room = t.limit + 1 - t.body.size();
  t.body.append(data, std::min(len, room));
  if (t.body.size() > t.limit) {
    t.tooLarge = true;
    return 0;
  }
  return len;
}

// Enforces the limit for the response headers, counted from the moment the
// request went out (after connection and handshake).
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.headersDone) return 0;
  curl_off_t sentAt = 0;
  if (curl().easy_getinfo(t.easy, CURLINFO_PRETRANSFER_TIME_T, &sentAt) != CURLE_OK || sentAt <= 0) return 0;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::microseconds>(steady_clock::now() - t.start).count();
  if (elapsed - sentAt > t.headerTimeoutUs) {
    t.headerTimedOut = true;
    return 1;
  }
  return 0;
}

long millis(std::chrono::milliseconds d) { return static_cast<long>(std::max<std::int64_t>(d.count(), 1)); }

}  // namespace

struct Client::Impl {
  std::mutex mu;  // one transfer at a time on the shared handle
  CURL* easy = nullptr;

  // The handle, and libcurl's TLS set-up with it, comes with the first
  // request: most commands make none and should not pay for it.
  Impl() = default;
  ~Impl() {
    if (easy) curl().easy_cleanup(easy);
  }

  base::Result<Result> perform(const Options& options, Request& req, std::string_view address, std::size_t limit);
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

// One request. Longer than the kit's other functions on purpose: every
// libcurl option of a request is set in one list here and the ones that
// point into this frame are cleared before it returns, which is easiest to
// check when both sit in the same function.
base::Result<Result> Client::Impl::perform(const Options& options, Request& req, std::string_view address,
                                           std::size_t limit) {
  const auto fail = [&](std::string_view why) { return base::Fail(fmt::format("Get {}: {}", base::Quote(address), why)); };
  std::lock_guard lock(mu);
  const CurlLib& c = curl();
  if (!easy) easy = c.easy_init();
  if (!easy) return fail("the HTTP client could not be set up");

  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(req.deadline.at - steady_clock::now());
  if (left.count() <= 0) return fail("context deadline exceeded");
  const bool deadlineFirst = left < options.requestTimeout;

  Transfer t;
  t.easy = easy;
  t.limit = limit;
  t.headerTimeoutUs = std::chrono::duration_cast<std::chrono::microseconds>(options.headerTimeout).count();

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const char* h : {kAcceptHeader, kCacheControlHeader}) {
    curl_slist* next = c.slist_append(headers.get(), h);
    if (!next) return fail("out of memory");
    headers.release();
    headers.reset(next);
  }
  const std::string proxy = proxyForHTTPS(req.host, req.port, options.getenv);
  char errors[CURL_ERROR_SIZE] = {0};

  c.easy_reset(easy);  // keeps the connection cache
  c.easy_setopt(easy, CURLOPT_CURLU, req.url.get());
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
  c.easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());  // "" means a direct connection
  c.easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  c.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, millis(options.connectTimeout));
  c.easy_setopt(easy, CURLOPT_TIMEOUT_MS, millis(std::min(left, options.requestTimeout)));
  c.easy_setopt(easy, CURLOPT_MAXCONNECTS, kMaxIdleConnections);
  c.easy_setopt(easy, CURLOPT_MAXAGE_CONN,
                   static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(options.idleTimeout).count()));
  c.easy_setopt(easy, CURLOPT_USERAGENT, req.userAgent.c_str());
  c.easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  c.easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
  c.easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  c.easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  c.easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  c.easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
  c.easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  c.easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  c.easy_setopt(easy, CURLOPT_ERRORBUFFER, errors);

  t.start = steady_clock::now();
  const CURLcode rc = c.easy_perform(easy);
  long status = 0;
  c.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  // Nothing set for this request may outlive it.
  c.easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  c.easy_setopt(easy, CURLOPT_CURLU, nullptr);
  c.easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);

  if (t.redirect) return Result{status, {}};
  if (t.tooLarge) return base::Fail("response is larger than allowed");
  if (t.headerTimedOut) return fail("timeout awaiting response headers");
  if (rc == CURLE_OPERATION_TIMEDOUT && deadlineFirst) return fail("context deadline exceeded");
  if (rc != CURLE_OK) return fail(errors[0] ? std::string_view(errors) : c.easy_strerror(rc));
  return Result{status, std::move(t.body)};
}

base::Result<Result> Get(const Deadline& deadline, Client& client, std::string_view address,
                         std::string_view userAgent, std::size_t limit) {
  if (auto lib = Curl(); !lib) return base::Fail(fmt::format("Get {}: {}", base::Quote(address), lib.error().message));
  auto req = newRequest(deadline, address, userAgent);
  if (!req) return base::Fail(req.error());
  return client.impl().perform(client.options(), *req, address, limit);
}

}  // namespace fetch
