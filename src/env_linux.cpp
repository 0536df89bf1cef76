// The environment record of this machine and the process entry behind main.
#include "env_linux.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "fetch/fetch.h"
#include "selfupdate/selfupdate.h"

namespace ovb {
namespace {

/// Writes all of data to the descriptor; a failed write is dropped, as the
/// kit has nowhere else to report it.
void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

/// The path of the running program file.
base::Result<std::string> exePath() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return base::Fail(std::string("readlink /proc/self/exe: ") + std::strerror(errno));
  if (static_cast<std::size_t>(n) == buf.size())
    return base::Fail("readlink /proc/self/exe: " + std::string(std::strerror(ENAMETOOLONG)));
  buf.resize(static_cast<std::size_t>(n));
  // A program file replaced since the start (an update) reads with this tail.
  constexpr std::string_view kDeleted = " (deleted)";
  if (buf.ends_with(kDeleted)) buf.resize(buf.size() - kDeleted.size());
  return buf;
}

std::string tempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? std::string(dir) : std::string("/tmp");
}

}  // namespace

linuxkit::Env newLinuxEnv() {
  auto writer = [](int fd) { return [fd](std::string_view data) { writeAll(fd, data); }; };

  std::vector<linuxkit::PublicKey> keys;
  auto parsed = selfupdate::ParsePublicKeys(build::kUpdateKeys);
  if (parsed) {
    keys = std::move(*parsed);
  } else {
    writeAll(2, parsed.error().message + "\n");
  }
  auto http = fetch::NewClient();
  auto urls = linuxkit::DefaultURLs();

  linuxkit::Env env;
  env.Version = build::kVersion;
  env.Arch = build::kArch;
  env.PubKeys = std::move(keys);
  env.Stdout = writer(1);
  env.Stderr = writer(2);
  env.HTTP = std::move(http);
  env.URLs = std::move(urls);
  env.Now = [] { return std::chrono::system_clock::now(); };
  env.Root = "/";
  env.TempDir = tempDir;
  env.Exists = exists;
  env.Proc = std::make_shared<Runner>();
  env.Sys = std::make_shared<LinuxSystem>();
  env.ExePath = exePath;
  env.IsRoot = [] { return ::geteuid() == 0; };
  env.Sleep = [](linuxkit::Duration d) { std::this_thread::sleep_for(d); };
  env.Notify = notify;
  env.Interactive = [] { return ::isatty(0) == 1; };
  return env;
}

int run(const std::vector<std::string>& args) {
  linuxkit::Env env = newLinuxEnv();
  return linuxkit::Run(env, args);
}

}  // namespace ovb
