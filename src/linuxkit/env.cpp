#include "linuxkit/env.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "build_settings.h"
#include "logx/logger.h"

namespace linuxkit {

URLs DefaultURLs() {
  const std::string manifest = fmt::format("https://{}/download/manifest.json", build::kDownloadHost);
  return URLs{fmt::format("https://{}/mail/ovb/config/", build::kMailHost), manifest, manifest + ".sig"};
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    const std::string_view part = path.substr(pos, next - pos);
    if (part.empty() || part == ".") {
      // dropped
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    pos = next + 1;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string SysError(std::string_view op, std::string_view path, int err) {
  return fmt::format("{} {}: {}", op, path, std::strerror(err));
}

std::string kitFile(std::string_view name) { return fmt::format("{}/{}", kStateDir, name); }

std::string Env::p(std::string_view systemPath) const {
  return CleanPath(Root + "/" + std::string(systemPath));
}

std::string Env::stateDir() const { return p(kStateDir); }

std::string Env::path(std::string_view name) const {
  return CleanPath(stateDir() + "/" + std::string(name));
}

namespace {

// Creates dir and its missing parents with mode exactly 0755, whatever the
// umask: a policy directory that a restrictive umask left at 0700 would hide
// the policies from the browsers, which run as the desktop user.
base::Status mkdirAll(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return base::Ok();
    return base::Fail(SysError("mkdir", dir, ENOTDIR));
  }
  const std::size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto r = mkdirAll(dir.substr(0, slash)); !r) return r;
  }
  if (::mkdir(dir.c_str(), 0755) != 0) {
    if (errno == EEXIST) return base::Ok();
    return base::Fail(SysError("mkdir", dir, errno));
  }
  if (::chmod(dir.c_str(), 0755) != 0) return base::Fail(SysError("chmod", dir, errno));
  return base::Ok();
}

}  // namespace

base::Status Env::ensureStateDir() const {
  const std::string dir = stateDir();
  if (auto r = mkdirAll(dir); !r) return r;
  if (::chmod(dir.c_str(), 0755) != 0) return base::Fail(SysError("chmod", dir, errno));
  return base::Ok();
}

base::Result<std::vector<std::string>> Env::ensureDir(std::string_view systemDir) const {
  std::vector<std::string> created;
  std::string d = CleanPath(systemDir);
  while (d != "/" && d != "." && !d.empty()) {
    struct stat st {};
    if (::stat(p(d).c_str(), &st) == 0) break;
    created.insert(created.begin(), d);
    const std::size_t slash = d.find_last_of('/');
    if (slash == std::string::npos) break;
    d = slash == 0 ? "/" : d.substr(0, slash);
  }
  if (auto r = mkdirAll(p(systemDir)); !r) return base::Fail(r.error());
  return created;
}

logx::Logger Env::logger() const { return logx::New(path(kLogFile), Now, Stdout); }

void Env::fail(const std::string& title, const std::string& message) const {
  if (Stderr) Stderr(fmt::format("{}: {}\n", title, message));
  if (Notify) Notify(title, message);
}

std::string Env::userAgent() const { return fmt::format("OrvantheBrowser/{} (Linux)", Version); }

bool needRoot(const Env& env, std::string_view command) {
  if (!env.IsRoot || env.IsRoot()) return true;
  if (env.Stderr) env.Stderr(fmt::format("{} needs root: run it with sudo.\n", command));
  return false;
}

namespace {

base::Status writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(SysError("write", path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return base::Ok();
}

// The parts of a path: its directory ("." or "/" where it has none) and its
// last name.
std::string dirOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr std::size_t kSuffixDigits = 12;
constexpr std::string_view kTmp = ".tmp";

// Removes the temporary files of `name` from the directory. Entries of
// other names, and any that is not a plain file or link, stay.
void sweep(const std::string& dir, std::string_view name) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> found;
  while (const dirent* e = ::readdir(d)) {
    if (IsTemporaryOf(e->d_name, name)) found.emplace_back(e->d_name);
  }
  for (const std::string& entry : found) ::unlinkat(::dirfd(d), entry.c_str(), 0);
  ::closedir(d);
}

// Twelve hex digits from the kernel's random source; the clock and the
// process id where that is not available.
std::string randomSuffix() {
  std::uint8_t bytes[kSuffixDigits / 2] = {};
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    static std::uint64_t counter = 0;
    std::uint64_t x = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                      (static_cast<std::uint64_t>(::getpid()) << 40) ^ (++counter * 0x9E3779B97F4A7C15ull);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(x >>= 8);
  }
  std::string out;
  for (std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// A new temporary file for `name` in dir: created exclusively, never through
// a link, readable by nobody but its owner until its final mode is set, so
// that nobody else can open it, let alone hold it.
base::Result<std::pair<int, std::string>> createTemporary(const std::string& dir, const std::string& name) {
  std::string tmp;
  for (int attempt = 0; attempt < 16; ++attempt) {
    tmp = fmt::format("{}/{}.{}{}", dir, name, randomSuffix(), kTmp);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair{fd, tmp};
    if (errno != EEXIST) return base::Fail(SysError("open", tmp, errno));
  }
  return base::Fail(SysError("open", tmp, EEXIST));
}

// One attempt of writeFileAtomic with the temporary file in tempDir. Sets
// *renameErr to the errno of a failed rename.
base::Status writeThrough(const std::string& path, std::string_view data, unsigned mode, const std::string& tempDir,
                          int* renameErr) {
  auto created = createTemporary(tempDir, nameOf(path));
  if (!created) return base::Fail(created.error());
  const auto [fd, tmp] = *created;
  // Every failure from here on removes the temporary file again.
  const auto fail = [fd = fd, tmp = tmp](std::string message) {
    ::unlink(tmp.c_str());
    ::close(fd);
    return base::Fail(std::move(message));
  };
  if (auto r = writeAll(fd, data, tmp); !r) return fail(r.error().message);
  // Flush the content to disk before the rename, so that a power cut leaves
  // the old or the new file, never an empty one.
  if (::fsync(fd) != 0) return fail(SysError("sync", tmp, errno));
  if (::fchmod(fd, mode & 07777) != 0) return fail(SysError("chmod", tmp, errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    *renameErr = errno;
    return fail(fmt::format("rename {} {}: {}", tmp, path, std::strerror(*renameErr)));
  }
  if (::close(fd) != 0) return base::Fail(SysError("close", path, errno));
  // Make the rename itself durable.
  if (const int dfd = ::open(dirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return base::Ok();
}

}  // namespace

bool IsTemporaryOf(std::string_view entry, std::string_view name) {
  if (!entry.starts_with(name) || !entry.ends_with(kTmp)) return false;
  const std::string_view middle = entry.substr(name.size(), entry.size() - name.size() - kTmp.size());
  if (middle.empty()) return true;
  if (middle.size() != kSuffixDigits + 1 || middle.front() != '.') return false;
  for (char c : middle.substr(1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

base::Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode,
                             std::string_view tempDir) {
  const std::string dir = dirOf(path);
  const std::string staging = tempDir.empty() ? dir : std::string(tempDir);
  removeTemporary(path, staging);
  int renameErr = 0;
  base::Status written = writeThrough(path, data, mode, staging, &renameErr);
  // A policy directory mounted on its own cannot take a rename from its
  // parent: write through the directory itself.
  if (!written && renameErr == EXDEV && staging != dir) written = writeThrough(path, data, mode, dir, &renameErr);
  return written;
}

void removeTemporary(const std::string& path, std::string_view tempDir) {
  const std::string dir = dirOf(path);
  const std::string name = nameOf(path);
  sweep(dir, name);
  if (!tempDir.empty() && tempDir != dir) sweep(std::string(tempDir), name);
}

base::Result<std::string> readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(SysError("open", path, errno));
  std::string out;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return base::Fail(SysError("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

void FillDefaults(Env& env) {
  if (!env.Now) env.Now = [] { return std::chrono::system_clock::now(); };
  if (!env.Sleep) env.Sleep = [](Duration d) { std::this_thread::sleep_for(d); };
  if (!env.Stdout) env.Stdout = [](std::string_view) {};
  if (!env.Stderr) env.Stderr = [](std::string_view) {};
  if (env.Root.empty()) env.Root = "/";
  if (!env.TempDir) {
    env.TempDir = [] {
      const char* t = std::getenv("TMPDIR");
      return std::string(t && *t ? t : "/tmp");
    };
  }
  if (!env.Exists) env.Exists = [](const std::string&) { return false; };
  if (!env.IsRoot) env.IsRoot = [] { return false; };
  // Without a way to look, nothing counts as safe: setup refuses.
  if (!env.Lstat) {
    env.Lstat = [](const std::string& path) -> base::Result<EntryInfo> {
      return base::Fail("lstat " + path + ": no way to look at it");
    };
  }
  if (!env.Interactive) env.Interactive = [] { return false; };
  if (env.Arch.empty()) env.Arch = "unknown";
  if (!env.HideArg) env.HideArg = [](std::size_t) {};
  if (!env.ReadSecret) {
    env.ReadSecret = [](std::string_view) -> base::Result<std::string> {
      return base::Fail("no standard input to read from");
    };
  }
}

}  // namespace linuxkit
