#include "linuxkit/env.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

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

logx::Logger Env::logger() const { return logx::New(path("log.txt"), Now, Stdout); }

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

// Opens the temporary sibling and takes its lock. Two kit processes that
// replace the same file at once (the daily refresh and a command typed by
// hand) share the sibling's name, so they take turns: one that waited finds
// the sibling already renamed into place by the other, and opens a new one.
// Without the turns, one could rename the other's half-written sibling.
base::Result<int> openTemporary(const std::string& tmp, unsigned mode) {
  while (true) {
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode & 07777);
    if (fd < 0) return base::Fail(SysError("open", tmp, errno));
    int rc;
    do rc = ::flock(fd, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    // A file system without locks gets the write without turns.
    if (rc != 0) return fd;
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::stat(tmp.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return fd;
    ::close(fd);
  }
}

}  // namespace

base::Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
  const std::string tmp = path + ".tmp";
  auto opened = openTemporary(tmp, mode);
  if (!opened) return base::Fail(opened.error());
  const int fd = *opened;  // closed only after the rename: the lock is held until then
  if (::ftruncate(fd, 0) != 0) {
    const int err = errno;
    ::close(fd);
    return base::Fail(SysError("truncate", tmp, err));
  }
  if (auto r = writeAll(fd, data, tmp); !r) {
    ::close(fd);
    return r;
  }
  // Flush the content to disk before the rename, so that a power cut leaves
  // the old or the new file, never an empty one.
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return base::Fail(SysError("sync", tmp, err));
  }
  if (::fchmod(fd, mode & 07777) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    ::close(fd);
    return base::Fail(SysError("chmod", tmp, err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    ::close(fd);
    return base::Fail(fmt::format("rename {} {}: {}", tmp, path, std::strerror(err)));
  }
  if (::close(fd) != 0) return base::Fail(SysError("close", path, errno));
  // Make the rename itself durable.
  const std::size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return base::Ok();
}

void removeTemporary(const std::string& path) { ::unlink((path + ".tmp").c_str()); }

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
  if (env.Arch.empty()) env.Arch = "unknown";
  if (!env.HideArg) env.HideArg = [](std::size_t) {};
  if (!env.ReadSecret) {
    env.ReadSecret = [](std::string_view) -> base::Result<std::string> {
      return base::Fail("no standard input to read from");
    };
  }
}

}  // namespace linuxkit
