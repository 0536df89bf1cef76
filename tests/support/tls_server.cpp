// A real TLS HTTP/1.1 server on 127.0.0.1 for the tests, one thread per
// connection, and small helpers around it.
#include "support/loopback.h"
#include "support/tls_server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <stdexcept>

#include "base/text.h"

namespace testsupport {

// Returns the first match in the order received, so a header sent twice shows only its first
// value; HeaderCount reveals the repeat and also tells an absent header from an empty one.
std::string ReceivedRequest::Header(std::string_view name) const {
  const std::string want = base::ToLowerASCII(name);
  for (const auto& [n, v] : headers) {
    if (base::ToLowerASCII(n) == want) return v;
  }
  return {};
}

std::size_t ReceivedRequest::HeaderCount(std::string_view name) const {
  const std::string want = base::ToLowerASCII(name);
  std::size_t count = 0;
  for (const auto& h : headers) count += base::ToLowerASCII(h.first) == want;
  return count;
}

Route Route::Answer(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers) {
  Route r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

Route Route::Silent() {
  Route r;
  r.mode = Mode::NeverAnswer;
  return r;
}

Route Route::Drip(std::string body, std::chrono::milliseconds interval) {
  Route r;
  r.body = std::move(body);
  r.mode = Mode::Drip;
  r.dripInterval = interval;
  return r;
}

Route Route::DripHead(std::string body, std::chrono::milliseconds interval) {
  Route r;
  r.body = std::move(body);
  r.mode = Mode::DripHead;
  r.dripInterval = interval;
  return r;
}

// Any body set on the route would go unused: answer() sends filler blocks instead.
Route Route::Endless() {
  Route r;
  r.mode = Mode::Endless;
  return r;
}

namespace {

// Limit on the bytes buffered while looking for the end of a request head. It is checked before
// each append, so the buffer can exceed it by up to one 16384-byte chunk.
constexpr std::size_t kMaxHead = 1 << 20;
constexpr std::size_t kEndlessCap = std::size_t{1} << 30;  // stops by itself after 1 GiB

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// Writes in pieces of at most 1 MiB, since SSL_write takes an int length, and drops what was
// accepted until nothing is left. Empty data succeeds without a call. False means the connection
// is no longer usable.
bool writeAll(SSL* ssl, std::string_view data) {
  while (!data.empty()) {
    const int n = SSL_write(ssl, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Takes the head without its closing blank line. The target lies between the first and last space:
// in "GET /a?b HTTP/1.1" these are at 3 and 8, giving the four characters "/a?b". With fewer than
// two spaces the request is refused.
bool parseHead(std::string_view head, ReceivedRequest& req) {
  auto lineEnd = head.find("\r\n");
  const std::string_view first = head.substr(0, lineEnd);
  const auto sp1 = first.find(' ');
  const auto sp2 = first.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return false;
  req.method = std::string(first.substr(0, sp1));
  req.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
  // The last header line has no line break after it, so find gives npos there; that line is still
  // stored before the loop ends. Lines without a colon are skipped.
  while (lineEnd != std::string_view::npos) {
    head.remove_prefix(lineEnd + 2);
    lineEnd = head.find("\r\n");
    const std::string_view line = head.substr(0, lineEnd);
    const auto colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) continue;
    req.headers.emplace_back(std::string(line.substr(0, colon)), base::TrimSpace(line.substr(colon + 1)));
  }
  return true;
}

}  // namespace

// State shared by the connection threads and the test's thread. The mutex guards routes, fallback
// and requests; ctx and server are set before the threads start.
struct TLSServer::Impl {
  SSL_CTX* ctx = nullptr;
  mutable std::mutex mu;  // routes, fallback, requests
  std::map<std::string, Route> routes;
  Fallback fallback;
  std::vector<ReceivedRequest> requests;
  std::unique_ptr<ConnectionServer> server;

  bool stopping() const { return server->stopping(); }
  // Sleeps, waking early when the server stops; false once it stops.
  bool pause(std::chrono::milliseconds d) { return server->Pause(d); }

  void serve(int fd) {
    SSL* ssl = SSL_new(ctx);
    if (ssl) {
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) exchange(ssl);
      SSL_free(ssl);
    }
    // A failed handshake, as when a client refuses the certificate, leaves entries in this
    // thread's OpenSSL error queue, which could confuse later calls on the same thread.
    ERR_clear_error();
  }

  // Answers requests on one connection until it closes.
  void exchange(SSL* ssl) {
    std::string buf;
    char chunk[16384];
    while (!stopping()) {
      std::size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        const int n = SSL_read(ssl, chunk, sizeof chunk);
        if (n <= 0 || buf.size() > kMaxHead) return;
        buf.append(chunk, static_cast<std::size_t>(n));
      }
      ReceivedRequest req;
      if (!parseHead(std::string_view(buf).substr(0, end), req)) return;
      // Bytes after the blank line stay in the buffer, as they may already belong to the next
      // request on this connection.
      buf.erase(0, end + 4);
      const bool closeAfter = base::ToLowerASCII(req.Header("Connection")) == "close";
      const std::string path = req.target.substr(0, req.target.find('?'));
      std::optional<Route> found;
      Fallback others;
      {
        // Route and fallback are copied so that the lock is gone before the fallback runs.
        // Gathering's fallback blocks until other connections' requests arrive, and those need
        // this same lock. Recording the request here, before the answer, means a client that has
        // its answer will find the request in Requests().
        std::lock_guard lock(mu);
        requests.push_back(req);
        const auto it = routes.find(path);
        if (it != routes.end()) found = it->second;
        others = fallback;
      }
      if (!found && others) found = others(path);
      const Route route = found ? *found : Route::Answer(404, "no route\n");
      // Only a fully sent Normal answer keeps the connection open for another request.
      if (!answer(ssl, route) || closeAfter || route.mode != Route::Mode::Normal) return;
    }
  }

  // Returns false when the connection must end: a write failed, the server is stopping, or the
  // mode has no proper end.
  bool answer(SSL* ssl, const Route& route) {
    if (route.mode == Route::Mode::NeverAnswer) {
      server->WaitForStop();
      return false;
    }
    std::string head = "HTTP/1.1 " + std::to_string(route.status) + " " + reason(route.status) + "\r\n";
    for (const auto& [n, v] : route.headers) head += n + ": " + v + "\r\n";
    // An endless body has no length to announce, so closing the connection is what delimits it.
    if (route.mode == Route::Mode::Endless) {
      head += "Connection: close\r\n\r\n";
    } else {
      head += "Content-Length: " + std::to_string(route.body.size()) + "\r\n\r\n";
    }
    switch (route.mode) {
      case Route::Mode::Normal:
        return writeAll(ssl, head + route.body);
      case Route::Mode::DripHead:
        // The pause comes before each byte, the first included, so 50 bytes at 100 ms take at
        // least 5 seconds.
        for (char c : head + route.body) {
          if (!pause(route.dripInterval) || !writeAll(ssl, std::string_view(&c, 1))) return false;
        }
        return true;
      case Route::Mode::Drip:
        if (!writeAll(ssl, head)) return false;
        for (char c : route.body) {
          if (!pause(route.dripInterval) || !writeAll(ssl, std::string_view(&c, 1))) return false;
        }
        return true;
      case Route::Mode::Endless: {
        if (!writeAll(ssl, head)) return false;
        const std::string block(16384, 'x');
        for (std::size_t sent = 0; sent < kEndlessCap && !stopping(); sent += block.size()) {
          if (!writeAll(ssl, block)) return false;
        }
        return false;
      }
      case Route::Mode::NeverAnswer:
        break;
    }
    return false;
  }
};

TLSServer::TLSServer(const TestPKI& pki) : TLSServer(pki, 0) {}

TLSServer::TLSServer(const TestPKI& pki, int port) : impl_(std::make_unique<Impl>()) {
  std::signal(SIGPIPE, SIG_IGN);  // a client that goes away must not end the test run
  Impl& s = *impl_;
  s.ctx = SSL_CTX_new(TLS_server_method());
  if (!s.ctx || SSL_CTX_set_min_proto_version(s.ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_use_certificate_chain_file(s.ctx, pki.certFile().c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(s.ctx, pki.keyFile().c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("test TLS server: cannot set up TLS");
  }
  try {
    s.server = std::make_unique<ConnectionServer>(port, "test TLS server", [&s](int fd) { s.serve(fd); });
  } catch (...) {
    // The destructor does not run when a constructor throws, so the context is freed here.
    SSL_CTX_free(s.ctx);
    throw;
  }
  // Must come last: connection threads use both ctx and the server pointer in Impl.
  s.server->Start();
}

// Narrows an already listening server, which works because each connection takes its settings from
// the context at SSL_new. The constructor set a minimum of TLS 1.2, so that has to be lowered too.
std::unique_ptr<TLSServer> TLSServer::OnlyTLS11(const TestPKI& pki) {
  auto server = std::make_unique<TLSServer>(pki, 0);
  // Security level 0: OpenSSL refuses TLS 1.0 and 1.1 at any higher level.
  SSL_CTX* ctx = server->impl_->ctx;
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0") != 1) {
    throw std::runtime_error("test TLS server: cannot limit it to TLS 1.1");
  }
  SSL_CTX_set_security_level(ctx, 0);
  return server;
}

TLSServer::~TLSServer() {
  // Stop before freeing, as serve() creates its SSL objects from the context.
  impl_->server->Stop();
  SSL_CTX_free(impl_->ctx);
}

void TLSServer::Handle(const std::string& path, Route route) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[path] = std::move(route);
}

// There is one slot: a later call replaces the earlier fallback, including one installed by a
// Gathering.
void TLSServer::HandleOthers(Fallback fallback) {
  std::lock_guard lock(impl_->mu);
  impl_->fallback = std::move(fallback);
}

int TLSServer::port() const { return impl_->server->port(); }

std::string TLSServer::URL(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

std::vector<ReceivedRequest> TLSServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

std::size_t TLSServer::Connections() const { return impl_->server->connections(); }

// routes and patience are fixed before the fallback is installed and read without the lock; mu
// guards seen and missed.
struct Gathering::State {
  std::map<std::string, Route> routes;
  std::chrono::milliseconds patience;
  std::mutex mu;
  std::condition_variable arrived;
  std::set<std::string> seen;  // paths asked for so far
  bool missed = false;         // a request was answered before all had come
};

Gathering::Gathering(TLSServer& server, std::map<std::string, Route> routes, std::chrono::milliseconds patience)
    : state_(std::make_shared<State>()) {
  state_->routes = std::move(routes);
  state_->patience = patience;
  // The lambda holds its own reference to the state, so requests can still be answered after the
  // Gathering is gone.
  server.HandleOthers([s = state_](const std::string& path) -> std::optional<Route> {
    const auto it = s->routes.find(path);
    if (it == s->routes.end()) return std::nullopt;
    std::unique_lock lock(s->mu);
    s->seen.insert(path);
    s->arrived.notify_all();
    // Waiting releases the lock, letting the other requests in. seen holds only keys of routes, so
    // equal sizes mean that all have come; a repeated path adds nothing.
    if (!s->arrived.wait_for(lock, s->patience, [&] { return s->seen.size() == s->routes.size(); })) s->missed = true;
    return it->second;
  });
}

bool Gathering::Met() const {
  std::lock_guard lock(state_->mu);
  // Both conditions matter. With two paths requested in turn, the first times out and sets missed,
  // then the second completes the set: sizes match, yet they never met.
  return !state_->missed && state_->seen.size() == state_->routes.size();
}

}  // namespace testsupport
