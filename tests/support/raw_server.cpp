#include "support/raw_server.h"
#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace testsupport {

struct RawServer::Impl {
  Handler handler;
  int listenFd = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  mutable std::mutex mu;
  std::condition_variable stopped;
  std::set<int> openFds;
  std::vector<std::thread> workers;
  std::size_t connections = 0;
  std::thread acceptor;

  void acceptLoop() {
    while (!stopping) {
      pollfd p{listenFd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int fd = accept(listenFd, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard lock(mu);
      ++connections;
      openFds.insert(fd);
      workers.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    Connection c;
    c.fd = fd;
    c.readHead = [this, fd] {
      std::string head;
      char buf[4096];
      while (!stopping && head.find("\r\n\r\n") == std::string::npos && head.size() < (1 << 20)) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      return head;
    };
    c.waitForStop = [this] {
      std::unique_lock lock(mu);
      stopped.wait(lock, [&] { return stopping.load(); });
    };
    handler(c);
    std::lock_guard lock(mu);
    openFds.erase(fd);
    close(fd);
  }
};

RawServer::RawServer(Handler handler) : impl_(std::make_unique<Impl>()) {
  std::signal(SIGPIPE, SIG_IGN);
  Impl& s = *impl_;
  s.handler = std::move(handler);
  const LoopbackListener l = ListenLoopback(0, "test raw server");
  s.listenFd = l.fd;
  s.port = l.port;
  s.acceptor = std::thread([&s] { s.acceptLoop(); });
}

RawServer::~RawServer() {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mu);
    s.stopping = true;
  }
  s.stopped.notify_all();
  s.acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(s.mu);
    for (int fd : s.openFds) shutdown(fd, SHUT_RDWR);
    workers.swap(s.workers);
  }
  for (auto& w : workers) w.join();
  close(s.listenFd);
}

int RawServer::port() const { return impl_->port; }

std::string RawServer::address() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::size_t RawServer::Connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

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
