// ovb_test_server: the tests' TLS server as a program of its own, for tests
// of the built kit (and measurements) that need the configuration server or
// the download host on this machine.
//
//   ovb_test_server --listen 127.0.0.1:443 --root DIR --ca-out FILE [--name HOST]...
//
// Serves GET /a/b from DIR/a/b (a regular file; 404 otherwise) over TLS with
// a certificate made at start by a fresh test authority. The certificate is
// valid for 127.0.0.1, localhost, the kit's three hosts of this build and
// every --name. The authority's certificate goes to FILE (PEM), so that the
// client under test can be told to trust it. Files are read at each request,
// so DIR may change while the server runs. Once it listens, the server prints
// "ready https://127.0.0.1:PORT" and a line feed on standard output; it runs
// until SIGTERM or SIGINT. Only 127.0.0.1 is accepted as the address.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "build_settings.h"
#include "support/tls_server.h"

namespace {

constexpr int kUsageExit = 2;

struct Options {
  int port = -1;
  std::string root;
  std::string caOut;
  std::vector<std::string> names;
};

int usage(const std::string& why) {
  std::cerr << "ovb_test_server: " << why << "\n"
            << "usage: ovb_test_server --listen 127.0.0.1:PORT --root DIR --ca-out FILE [--name HOST]...\n";
  return kUsageExit;
}

// The port of "127.0.0.1:PORT", or nothing.
std::optional<int> parseListen(std::string_view text) {
  constexpr std::string_view prefix = "127.0.0.1:";
  if (!text.starts_with(prefix)) return std::nullopt;
  text.remove_prefix(prefix.size());
  if (text.empty() || text.size() > 5) return std::nullopt;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port > 65535) return std::nullopt;
  return port;
}

// Empty when the arguments are good, else the complaint.
std::string parseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return "missing value for " + std::string(arg);
    const std::string value = argv[++i];
    if (arg == "--listen") {
      const auto port = parseListen(value);
      if (!port) return "--listen takes 127.0.0.1:PORT, not " + value;
      o.port = *port;
    } else if (arg == "--root") {
      o.root = value;
    } else if (arg == "--ca-out") {
      o.caOut = value;
    } else if (arg == "--name") {
      o.names.push_back(value);
    } else {
      return "unknown argument " + std::string(arg);
    }
  }
  if (o.port < 0 || o.root.empty() || o.caOut.empty()) return "--listen, --root and --ca-out are required";
  return {};
}

// The file for a request path under root: only plain segments, no "." or
// ".." and no empty segment, so nothing outside root is ever served.
std::optional<std::filesystem::path> fileFor(const std::filesystem::path& root, std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  std::filesystem::path file = root;
  path.remove_prefix(1);
  while (true) {
    const auto slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    file /= std::string(segment);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return file;
}

std::optional<testsupport::Route> serveFile(const std::filesystem::path& root, const std::string& path) {
  const auto file = fileFor(root, path);
  if (!file) return std::nullopt;
  struct stat st {};
  if (stat(file->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::ifstream in(*file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream body;
  body << in.rdbuf();
  return testsupport::Route::Answer(200, body.str());
}

bool copyFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (const std::string why = parseArgs(argc, argv, o); !why.empty()) return usage(why);

  // The server's threads inherit this mask, so the signals reach sigwait.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  try {
    std::vector<std::string> names = {build::kMailHost, build::kDownloadHost, build::kDNSHost};
    names.insert(names.end(), o.names.begin(), o.names.end());
    const testsupport::TestPKI pki(names);
    testsupport::TLSServer server(pki, o.port);
    const std::filesystem::path root = o.root;
    server.HandleOthers([root](const std::string& path) { return serveFile(root, path); });
    if (!copyFile(pki.caFile(), o.caOut)) {
      std::cerr << "ovb_test_server: cannot write " << o.caOut << "\n";
      return 1;
    }
    std::cout << "ready https://127.0.0.1:" << server.port() << std::endl;
    int sig = 0;
    sigwait(&stop, &sig);
  } catch (const std::exception& e) {
    std::cerr << "ovb_test_server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
