// Test support: a plain TCP server on 127.0.0.1 whose every connection is
// handed to a function, for peers that do not speak proper HTTPS: a proxy
// that refuses CONNECT, a server that accepts and never starts TLS.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace testsupport {

/// A TCP server on 127.0.0.1 with an ephemeral port, serving each connection
/// on its own thread until it is destroyed.
class RawServer {
 public:
  /// Everything a handler may do with its connection.
  struct Connection {
    int fd;
    /// Reads until an empty line ends a request head (or the peer or the
    /// server stops); gives what was read.
    std::function<std::string()> readHead;
    /// Waits until the server stops.
    std::function<void()> waitForStop;
  };
  using Handler = std::function<void(const Connection&)>;

  explicit RawServer(Handler handler);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const;
  /// "http://127.0.0.1:<port>", for a proxy variable.
  std::string address() const;
  /// Number of TCP connections accepted so far.
  std::size_t Connections() const;

  /// A proxy that answers every request, CONNECT included, with 403.
  static Handler RefuseEverything();
  /// Accepts and says nothing, so a TLS handshake never completes.
  static Handler Mute();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
