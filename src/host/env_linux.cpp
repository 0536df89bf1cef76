// The environment record of this machine and the process entry behind main.
#include "host/env_linux.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "build_settings.h"
#include "commands/run.h"
#include "fetch/fetch.h"
#include "kit/env.h"
#include "selfupdate/selfupdate.h"

namespace host {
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

/// The machine's name as the kernel knows it (uname's node name); empty
/// when it cannot be asked.
std::string hostName() {
  utsname u{};
  if (::uname(&u) != 0) return {};
  return u.nodename;
}

}  // namespace

std::optional<std::string> processEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? std::optional<std::string>(v) : std::nullopt;
}

void clearLibrarySettings() {
  for (const char* name : {"SSLKEYLOGFILE", "OPENSSL_CONF", "OPENSSL_MODULES"}) ::unsetenv(name);
}

base::Result<base::fs::EntryInfo> lstatEntry(const std::string& path) {
  const base::fs::Lookup e = base::fs::lstat(path);
  if (!e) return base::Fail(base::fs::SysError("lstat", path, e.error()));
  return *e;
}

kit::Env newLinuxEnv(const fetch::Getenv& getenv) {
  auto writer = [](int fd) { return [fd](std::string_view data) { writeAll(fd, data); }; };

  std::vector<selfupdate::PublicKey> keys;
  auto parsed = selfupdate::ParsePublicKeys(build::kUpdateKeys);
  if (parsed) {
    keys = std::move(*parsed);
  } else {
    writeAll(2, parsed.error().message + "\n");
  }
  auto http = fetch::NewClient(getenv);
  auto urls = kit::DefaultURLs();

  kit::Env env;
  env.Version = build::kVersion;
  env.Arch = build::kArch;
  env.PubKeys = std::move(keys);
  env.Stdout = writer(1);
  env.Stderr = writer(2);
  env.HTTP = std::move(http);
  env.URLs = std::move(urls);
  env.Now = [] { return std::chrono::system_clock::now(); };
  env.Root = "/";
  env.TempDir = [getenv] {
    const auto dir = getenv("TMPDIR");
    return dir && !dir->empty() ? *dir : std::string("/tmp");
  };
  env.Exists = exists;
  env.Proc = std::make_shared<Runner>();
  env.Sys = std::make_shared<LinuxSystem>();
  env.ExePath = exePath;
  env.Lstat = lstatEntry;
  env.IsRoot = [] { return ::geteuid() == 0; };
  env.Sleep = [](kit::Duration d) { std::this_thread::sleep_for(d); };
  env.Notify = notify;
  env.ReadSecret = [](std::string_view prompt) { return readSecret(0, 2, prompt); };
  env.Interactive = [] { return ::isatty(0) == 1; };
  env.HostName = hostName;
  return env;
}

int run(int argc, char** argv) {
  kit::Env env = newLinuxEnv(processEnv);
  // The kit's arguments start after the program name.
  env.HideArg = [argc, argv](std::size_t argIndex) { hideArgument(argc, argv, argIndex + 1); };
  return commands::Run(env, std::vector<std::string>(argv + 1, argv + argc));
}

}  // namespace host
