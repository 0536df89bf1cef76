// Test support: a listening TCP socket on 127.0.0.1, the only address the
// tests' servers ever use.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace testsupport {

/// A socket listening on 127.0.0.1 and the port it got.
struct LoopbackListener {
  int fd = -1;
  int port = 0;
};

/// Listens on 127.0.0.1 at the port (0: one the kernel picks; a fixed port
/// is reused at once after an earlier run). Throws std::runtime_error,
/// naming `who`, when it cannot.
LoopbackListener ListenLoopback(int port, const char* who);

/// A port on 127.0.0.1 where nothing listens (bound once, then released).
int UnusedPort();

/// Whether something accepts connections on 127.0.0.1 at the port.
bool AcceptsConnections(int port);

/// Waits up to five seconds for a server started elsewhere to listen on
/// 127.0.0.1 at the port; true once it does.
bool WaitForListener(int port);

/// Accepts connections on 127.0.0.1 and serves each on a thread of its own
/// until Stop: what the tests' servers share. Neither copied nor moved (its
/// threads hold it).
class ConnectionServer {
 public:
  /// Runs once per connection; the connection is closed after it returns.
  using Serve = std::function<void(int fd)>;

  /// Listens (as ListenLoopback); connections wait until Start.
  ConnectionServer(int port, const char* who, Serve serve);
  ~ConnectionServer();
  ConnectionServer(const ConnectionServer&) = delete;
  ConnectionServer& operator=(const ConnectionServer&) = delete;

  /// Starts accepting, once whatever serve uses is in place.
  void Start();
  /// Stops accepting, shuts the open connections down and joins every
  /// thread. Serve functions see stopping() and return soon after.
  void Stop();

  int port() const { return port_; }
  /// TCP connections accepted so far.
  std::size_t connections() const;
  bool stopping() const { return stopping_; }
  /// Sleeps, waking early when the server stops; false once it stops.
  bool Pause(std::chrono::milliseconds d);
  /// Waits until the server stops.
  void WaitForStop();

 private:
  void acceptLoop();
  void serve(int fd, std::size_t n);

  Serve serve_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::condition_variable stopped_;
  std::set<int> openFds_;
  std::map<std::size_t, std::thread> workers_;  // by connection number
  std::vector<std::thread> finished_;           // workers that are done, to be joined
  std::size_t connections_ = 0;
  std::thread acceptor_;
};

}  // namespace testsupport
