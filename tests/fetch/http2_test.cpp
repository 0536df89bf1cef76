// The HTTPS client against nghttpd, a server that speaks only HTTP/2 over
// TLS: a configuration fetched from it shows that the client offers HTTP/2
// and carries a whole exchange over it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fetch/fetch.h"
#include "support/loopback.h"
#include "support/testenv.h"
#include "support/tls_server.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kProgram = "/usr/sbin/nghttpd";
constexpr const char* kUA = "OrvantheBrowser/1.0.0 (Linux)";

// nghttpd on a free port of 127.0.0.1, serving a directory, its verbose
// frame log in a file.
class NgHttpd {
 public:
  NgHttpd(const std::string& docroot, const std::string& log) : port_(testsupport::UnusedPort()) {
    const testsupport::TestPKI& pki = testsupport::SharedPKI();
    const std::string port = std::to_string(port_);
    const std::string htdocs = "--htdocs=" + docroot;
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDONLY);
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(null, 0), dup2(out, 1), dup2(out, 2);
      execl(kProgram, kProgram, "--address=127.0.0.1", "--verbose", htdocs.c_str(), port.c_str(),
            pki.keyFile().c_str(), pki.certFile().c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    listening_ = pid_ > 0 && testsupport::WaitForListener(port_);
  }
  ~NgHttpd() { Stop(); }
  /// Ends the server, so that its log is complete.
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  NgHttpd(const NgHttpd&) = delete;
  NgHttpd& operator=(const NgHttpd&) = delete;

  bool listening() const { return listening_; }
  std::string URL(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int port_;
  pid_t pid_ = -1;
  bool listening_ = false;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(HTTP2, ConfigurationFetchedFromAnHTTP2OnlyServer) {
  if (access(kProgram, X_OK) != 0) GTEST_SKIP() << "nghttpd is not installed (scripts/install-deps.sh)";
  testsupport::ScratchDir dir;
  const std::string docroot = dir.path() + "/www";
  const std::string body = R"({"v": 1, "client": {"id": "acme"}})";
  std::filesystem::create_directories(docroot + "/mail/ovb/config");
  std::ofstream(docroot + "/mail/ovb/config/ABCDEFGHJKLM.json") << body;
  const std::string log = dir.path() + "/nghttpd.log";

  NgHttpd server(docroot, log);
  ASSERT_TRUE(server.listening()) << "nghttpd did not start: " << slurp(log);

  auto client = testsupport::TestClient();
  const auto got = fetch::Get(fetch::DeadlineIn(60s), *client, server.URL("/mail/ovb/config/ABCDEFGHJKLM.json"),
                              kUA, 65536);
  ASSERT_TRUE(got.has_value()) << got.error().message << "\n" << slurp(log);
  EXPECT_EQ(got->Status, 200);
  EXPECT_EQ(got->Body, body);

  const auto missing = fetch::Get(fetch::DeadlineIn(60s), *client, server.URL("/mail/ovb/config/ZZZZ.json"), kUA,
                                  65536);
  ASSERT_TRUE(missing.has_value()) << missing.error().message;
  EXPECT_EQ(missing->Status, 404);

  // The server logs the request headers of each HTTP/2 stream it received.
  server.Stop();
  const std::string frames = slurp(log);
  EXPECT_NE(frames.find("user-agent: " + std::string(kUA)), std::string::npos) << frames;
  EXPECT_NE(frames.find(":path: /mail/ovb/config/ABCDEFGHJKLM.json"), std::string::npos) << frames;
}

}  // namespace
