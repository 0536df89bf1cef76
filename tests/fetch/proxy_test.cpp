// Proxy selection from the environment, and requests through a real HTTP
// CONNECT proxy (tinyproxy) on 127.0.0.1.
#include "fetch/proxy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "fetch/fetch.h"
#include "support/loopback.h"
#include "support/tls_server.h"

namespace {

using namespace std::chrono_literals;

// Checks the choice of proxy twice: first as a plain function against a table, with no connection
// made, then with a real client whose requests a running tinyproxy may or may not carry. Both
// tests hand over the variables as a map through a look-up function instead of setting them in the
// process. The second test reads the route from two counters, the CONNECT lines in the proxy's log
// and the requests the TLS server has served. Both grow through the whole test, so each case
// compares them before and after its own request.
TEST(ProxyForHTTPS, FollowsTheUsualVariables) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> vars;
    std::string host, port;
    // An empty string stands for a direct connection.
    std::string want;
  };
  const std::string P = "http://proxy.test:3128";
  const Case cases[] = {
      {"no variables", {}, "example.com", "443", ""},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", P}}, "example.com", "443", P},
      {"https_proxy", {{"https_proxy", P}}, "example.com", "443", P},
      {"upper case wins", {{"HTTPS_PROXY", P}, {"https_proxy", "http://other:1"}}, "example.com", "443", P},
      {"HTTP_PROXY is for http addresses only", {{"HTTP_PROXY", P}, {"http_proxy", P}}, "example.com", "443", ""},
      {"NO_PROXY names the host", {{"HTTPS_PROXY", P}, {"NO_PROXY", "example.com"}}, "example.com", "443", ""},
      {"no_proxy too", {{"HTTPS_PROXY", P}, {"no_proxy", "example.com"}}, "example.com", "443", ""},
      {"a domain covers its subdomains", {{"HTTPS_PROXY", P}, {"NO_PROXY", "example.com"}}, "a.b.example.com",
       "443", ""},
      {"but not look-alikes", {{"HTTPS_PROXY", P}, {"NO_PROXY", "example.com"}}, "badexample.com", "443", P},
      {"a leading dot: subdomains only", {{"HTTPS_PROXY", P}, {"NO_PROXY", ".example.com"}}, "example.com",
       "443", P},
      {"a leading dot covers subdomains", {{"HTTPS_PROXY", P}, {"NO_PROXY", ".example.com"}}, "w.example.com",
       "443", ""},
      {"*. is a leading dot", {{"HTTPS_PROXY", P}, {"NO_PROXY", "*.example.com"}}, "w.example.com", "443", ""},
      {"list with spaces and case", {{"HTTPS_PROXY", P}, {"NO_PROXY", "a.test, Example.COM ,b.test"}},
       "example.com", "443", ""},
      {"star", {{"HTTPS_PROXY", P}, {"NO_PROXY", "*"}}, "anything.test", "443", ""},
      {"matching port", {{"HTTPS_PROXY", P}, {"NO_PROXY", "example.com:443"}}, "example.com", "443", ""},
      {"other port", {{"HTTPS_PROXY", P}, {"NO_PROXY", "example.com:8443"}}, "example.com", "443", P},
      {"IP address", {{"HTTPS_PROXY", P}, {"NO_PROXY", "10.1.2.3"}}, "10.1.2.3", "443", ""},
      {"CIDR range", {{"HTTPS_PROXY", P}, {"NO_PROXY", "10.0.0.0/8"}}, "10.1.2.3", "443", ""},
      {"outside the range", {{"HTTPS_PROXY", P}, {"NO_PROXY", "10.0.0.0/8"}}, "11.1.2.3", "443", P},
      {"IPv6 address", {{"HTTPS_PROXY", P}, {"NO_PROXY", "[2001:db8::1]:443"}}, "2001:db8::1", "443", ""},
      {"IPv6 range", {{"HTTPS_PROXY", P}, {"NO_PROXY", "2001:db8::/32"}}, "2001:db8::5", "443", ""},
      {"empty entries ignored", {{"HTTPS_PROXY", P}, {"NO_PROXY", ",,"}}, "example.com", "443", P},
      {"loopback has no exception of its own", {{"HTTPS_PROXY", P}}, "127.0.0.1", "443", P},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // EXPECT lets the remaining rows run after a mismatch; the trace names the row that failed.
    EXPECT_EQ(fetch::proxyForHTTPS(tc.host, tc.port, testsupport::Variables(tc.vars)), tc.want);
  }
}

// tinyproxy on a free port of 127.0.0.1 with its own configuration and log.
class TinyProxy {
 public:
  explicit TinyProxy(const std::string& program) {
    char dir[] = "/tmp/ovb-proxy-XXXXXX";
    // An early return leaves dir_ empty and pid_ at -1, which the destructor takes as nothing to
    // end and nothing to remove.
    if (!mkdtemp(dir)) return;
    dir_ = dir;
    port_ = testsupport::UnusedPort();
    // The stream is a temporary, closed at the end of this statement, so the whole configuration
    // is on disk before the child starts to read it.
    std::ofstream(dir_ + "/tinyproxy.conf") << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\n"
                                            << "MaxClients 20\nAllow 127.0.0.1\nLogLevel Info\n"
                                            << "LogFile \"" << dir_ << "/tinyproxy.log\"\n"
                                            << "PidFile \"" << dir_ << "/tinyproxy.pid\"\n";
    pid_ = fork();
    if (pid_ == 0) {
      // Open for reading and writing, because the one descriptor becomes standard input as well as
      // both output streams.
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0), dup2(null, 1), dup2(null, 2);
      const std::string conf = dir_ + "/tinyproxy.conf";
      // With -d tinyproxy stays in the foreground, so pid_ is the server itself and the destructor
      // can signal and reap it.
      execl(program.c_str(), program.c_str(), "-d", "-c", conf.c_str(), static_cast<char*>(nullptr));
      // Reached only if execl failed. _exit skips the exit handlers and stream buffers that the
      // child inherited from the test process.
      _exit(127);
    }
    // The result is not kept: listening() tries the port again when the test asks.
    testsupport::WaitForListener(port_);
  }
  ~TinyProxy() {
    // A failed fork leaves -1 here, and kill with -1 would signal every process this user may
    // signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Waiting first means the proxy has stopped writing its log and pid file before the
      // directory is removed.
      waitpid(pid_, nullptr, 0);
    }
    // The overload with an error code reports a failed removal without throwing out of the
    // destructor.
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  bool listening() const { return testsupport::AcceptsConnections(port_); }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // How many CONNECT requests to that host and port the proxy logged.
  int connects(const std::string& hostPort) const {
    // Opened afresh for each count, so lines added since the last one are seen; a log that does
    // not exist counts as 0.
    std::ifstream in(dir_ + "/tinyproxy.log");
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.find("CONNECT " + hostPort) != std::string::npos;
    return n;
  }

 private:
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

TEST(ProxyTransport, HonoursHTTPSProxyAndNoProxy) {
  const std::string program = "/usr/bin/tinyproxy";
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "tinyproxy is not installed (scripts/install-deps.sh)";
  TinyProxy proxy(program);
  ASSERT_TRUE(proxy.listening()) << "tinyproxy did not start";

  testsupport::TLSServer server;
  server.Handle("/config.json", testsupport::Route::Answer(200, "{}"));
  // The target as a CONNECT line names it: the TLS server's address, not the proxy's.
  const std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
  // A port without a listener, so a client that tries this proxy cannot get through.
  const std::string dead = "http://127.0.0.1:" + std::to_string(testsupport::UnusedPort());

  struct Case {
    std::string name;
    std::map<std::string, std::string> vars;  // the client's only environment variables
    bool wantOK;
    int wantConnects;  // CONNECTs the proxy sees for this request
  };
  // The rows with HTTP_PROXY point it at the dead address, so a client that wrongly used it would
  // fail instead of passing unnoticed. The row where the proxy is down expects no request at the
  // server either: the client must not fall back to a direct connection.
  const Case cases[] = {
      {"through HTTPS_PROXY", {{"HTTPS_PROXY", proxy.address()}}, true, 1},
      {"through https_proxy", {{"https_proxy", proxy.address()}}, true, 1},
      {"NO_PROXY bypasses it", {{"HTTPS_PROXY", proxy.address()}, {"NO_PROXY", "127.0.0.1"}}, true, 0},
      {"no_proxy with a CIDR range", {{"https_proxy", proxy.address()}, {"no_proxy", "127.0.0.0/8"}}, true, 0},
      {"HTTP_PROXY alone is not used", {{"HTTP_PROXY", dead}, {"http_proxy", dead}}, true, 0},
      {"a proxy that is down fails the request", {{"HTTPS_PROXY", dead}}, false, 0},
      {"unless NO_PROXY names the host", {{"HTTPS_PROXY", dead}, {"NO_PROXY", "127.0.0.1"}}, true, 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    fetch::Options options = testsupport::TestOptions();
    options.getenv = testsupport::Variables(tc.vars);
    // A new client for each case: a connection kept from an earlier one could carry the request
    // without a new CONNECT and upset the count.
    auto client = std::make_shared<fetch::Client>(std::move(options));
    // The log still holds the earlier cases. In the second row, for example, the count goes from 1
    // to 2, and the difference is the 1 it wants.
    const int before = proxy.connects(hostPort);
    const auto served = server.Requests().size();
    auto r = fetch::Get(fetch::DeadlineIn(60s), *client, server.URL("/config.json"), "ua", 65536);
    if (tc.wantOK) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->Status, 200);
      EXPECT_EQ(r->Body, "{}");
      // Exactly one more, so a request sent twice would fail here too.
      EXPECT_EQ(server.Requests().size(), served + 1);
    } else {
      EXPECT_FALSE(r);
      EXPECT_EQ(server.Requests().size(), served);
    }
    std::this_thread::sleep_for(100ms);  // let the proxy write its log line
    EXPECT_EQ(proxy.connects(hostPort) - before, tc.wantConnects);
  }
}

}  // namespace
