#include "support/loopback.h"
#include "support/raw_server.h"

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

namespace testsupport {

struct RawServer::Impl {
  Handler handler;
  std::unique_ptr<ConnectionServer> server;

  void serve(int fd) {
    Connection c;
    c.fd = fd;
    c.readHead = [this, fd] {
      std::string head;
      char buf[4096];
      while (!server->stopping() && head.find("\r\n\r\n") == std::string::npos && head.size() < (1 << 20)) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      return head;
    };
    c.waitForStop = [this] { server->WaitForStop(); };
    handler(c);
  }
};

RawServer::RawServer(Handler handler) : impl_(std::make_unique<Impl>()) {
  std::signal(SIGPIPE, SIG_IGN);
  Impl& s = *impl_;
  s.handler = std::move(handler);
  s.server = std::make_unique<ConnectionServer>(0, "test raw server", [&s](int fd) { s.serve(fd); });
  s.server->Start();
}

RawServer::~RawServer() { impl_->server->Stop(); }

int RawServer::port() const { return impl_->server->port(); }

std::string RawServer::address() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::size_t RawServer::Connections() const { return impl_->server->connections(); }

RawServer::Handler RawServer::RefuseEverything() {
  return [](const Connection& c) {
    if (c.readHead().empty()) return;
    const std::string answer = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)!write(c.fd, answer.data(), answer.size());
  };
}

RawServer::Handler RawServer::Mute() {
  return [](const Connection& c) { c.waitForStop(); };
}

}  // namespace testsupport
