// Test support: a listening TCP socket on 127.0.0.1, the only address the
// tests' servers ever use.
#pragma once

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

}  // namespace testsupport
