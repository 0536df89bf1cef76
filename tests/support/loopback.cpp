#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace testsupport {
namespace {

sockaddr_in loopbackAddress(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  return addr;
}

}  // namespace

LoopbackListener ListenLoopback(int port, const char* who) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (fd >= 0 && port != 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr = loopbackAddress(port);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const std::string reason = std::strerror(errno);
    if (fd >= 0) close(fd);
    throw std::runtime_error(std::string(who) + ": cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                             reason);
  }
  return {fd, ntohs(addr.sin_port)};
}

int UnusedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopbackAddress(0);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const std::string reason = std::strerror(errno);
    if (fd >= 0) close(fd);
    throw std::runtime_error("UnusedPort: cannot bind on 127.0.0.1: " + reason);
  }
  close(fd);
  return ntohs(addr.sin_port);
}

bool AcceptsConnections(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_in addr = loopbackAddress(port);
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

bool WaitForListener(int port) {
  for (int i = 0; i < 100; ++i) {
    if (AcceptsConnections(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

ConnectionServer::ConnectionServer(int port, const char* who, Serve serve) : serve_(std::move(serve)) {
  const LoopbackListener l = ListenLoopback(port, who);
  listenFd_ = l.fd;
  port_ = l.port;
}

void ConnectionServer::Start() { acceptor_ = std::thread([this] { acceptLoop(); }); }

ConnectionServer::~ConnectionServer() { Stop(); }

void ConnectionServer::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stopped_.notify_all();
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    for (int fd : openFds_) shutdown(fd, SHUT_RDWR);
    for (auto& [n, t] : workers_) workers.push_back(std::move(t));
    workers_.clear();
  }
  for (auto& w : workers) w.join();
  for (auto& w : finished_) w.join();  // done before the joins above ended
  finished_.clear();
  if (listenFd_ >= 0) close(listenFd_);
  listenFd_ = -1;
}

std::size_t ConnectionServer::connections() const {
  std::lock_guard lock(mu_);
  return connections_;
}

bool ConnectionServer::Pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return !stopped_.wait_for(lock, d, [&] { return stopping_.load(); });
}

void ConnectionServer::WaitForStop() {
  std::unique_lock lock(mu_);
  stopped_.wait(lock, [&] { return stopping_.load(); });
}

void ConnectionServer::acceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept(listenFd_, nullptr, nullptr);
    if (fd < 0) continue;
    std::vector<std::thread> done;
    {
      std::lock_guard lock(mu_);
      const std::size_t n = ++connections_;
      openFds_.insert(fd);
      workers_.emplace(n, std::thread([this, fd, n] { serve(fd, n); }));
      done.swap(finished_);
    }
    for (auto& t : done) t.join();  // a long-running server keeps no dead threads
  }
}

void ConnectionServer::serve(int fd, std::size_t n) {
  serve_(fd);
  std::lock_guard lock(mu_);
  openFds_.erase(fd);
  close(fd);
  const auto self = workers_.find(n);
  if (self != workers_.end()) {
    finished_.push_back(std::move(self->second));
    workers_.erase(self);
  }
}

}  // namespace testsupport
