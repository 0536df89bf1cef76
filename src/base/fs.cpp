#include "base/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace base::fs {
namespace {

EntryInfo infoOf(const struct stat& st) {
  EntryInfo info;
  info.uid = st.st_uid;
  info.mode = st.st_mode & 07777;
  if (S_ISREG(st.st_mode)) {
    info.kind = EntryKind::File;
  } else if (S_ISDIR(st.st_mode)) {
    info.kind = EntryKind::Directory;
  } else if (S_ISLNK(st.st_mode)) {
    info.kind = EntryKind::Link;
  }
  info.size = static_cast<std::uint64_t>(st.st_size);
  return info;
}

Lookup lookup(int rc, const struct stat& st) {
  if (rc != 0) return std::unexpected(errno);
  return infoOf(st);
}

}  // namespace

std::string SysError(std::string_view op, std::string_view path, int err) {
  return fmt::format("{} {}: {}", op, path, std::strerror(err));
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  // One pass over the elements, each appended to out or, for "..", taking
  // the last one off again. Below floor lie the root and the leading ".."
  // elements of a relative path, which a ".." cannot take off.
  std::string out = rooted ? "/" : "";
  std::size_t floor = out.size();
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    const std::string_view part = path.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty() || part == ".") continue;
    if (part == ".." && out.size() > floor) {
      const std::size_t slash = out.rfind('/');
      out.resize(slash == std::string::npos || slash < floor ? floor : slash);
      continue;
    }
    if (part == ".." && rooted) continue;  // ".." of the root is the root
    if (!out.empty() && out.back() != '/') out += '/';
    out += part;
    if (part == "..") floor = out.size();
  }
  return out.empty() ? "." : out;
}

Lookup stat(const std::string& path) {
  struct stat st {};
  return lookup(::stat(path.c_str(), &st), st);
}

Lookup lstat(const std::string& path) {
  struct stat st {};
  return lookup(::lstat(path.c_str(), &st), st);
}

Lookup fstat(int fd) {
  struct stat st {};
  return lookup(::fstat(fd, &st), st);
}

bool exists(const std::string& path) { return stat(path).has_value(); }

bool lexists(const std::string& path) { return lstat(path).has_value(); }

bool isDir(const std::string& path) {
  const Lookup e = stat(path);
  return e && e->kind == EntryKind::Directory;
}

bool sameFile(int fd, const std::string& path) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// The mode is set after mkdir: a policy directory that a restrictive umask
// left at 0700 would hide the policies from the browsers, which run as the
// desktop user.
Status mkdirAll(const std::string& dir) {
  if (const Lookup e = stat(dir)) {
    if (e->kind == EntryKind::Directory) return Ok();
    return Fail(SysError("mkdir", dir, ENOTDIR));
  }
  const std::size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto r = mkdirAll(dir.substr(0, slash)); !r) return r;
  }
  if (::mkdir(dir.c_str(), 0755) != 0) {
    if (errno == EEXIST) return Ok();
    return Fail(SysError("mkdir", dir, errno));
  }
  if (::chmod(dir.c_str(), 0755) != 0) return Fail(SysError("chmod", dir, errno));
  return Ok();
}

Result<std::string> makeTempDir(const std::string& pattern) {
  std::string dir = pattern;
  if (!::mkdtemp(dir.data())) return Fail(SysError("mkdtemp", dir, errno));
  return dir;
}

namespace {

Status writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("write", path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return Ok();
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
Result<std::pair<int, std::string>> createTemporary(const std::string& dir, const std::string& name) {
  std::string tmp;
  for (int attempt = 0; attempt < 16; ++attempt) {
    tmp = fmt::format("{}/{}.{}{}", dir, name, randomSuffix(), kTmp);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair{fd, tmp};
    if (errno != EEXIST) return Fail(SysError("open", tmp, errno));
  }
  return Fail(SysError("open", tmp, EEXIST));
}

// One attempt of writeFileAtomic with the temporary file in tempDir. Sets
// *renameErr to the errno of a failed rename.
Status writeThrough(const std::string& path, std::string_view data, unsigned mode, const std::string& tempDir,
                    int* renameErr) {
  auto created = createTemporary(tempDir, nameOf(path));
  if (!created) return Fail(created.error());
  const auto [fd, tmp] = *created;
  // Every failure from here on removes the temporary file again.
  const auto fail = [fd = fd, tmp = tmp](std::string message) {
    ::unlink(tmp.c_str());
    ::close(fd);
    return Fail(std::move(message));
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
  if (::close(fd) != 0) return Fail(SysError("close", path, errno));
  // Make the rename itself durable.
  if (const int dfd = ::open(dirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Ok();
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

Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode, std::string_view tempDir) {
  const std::string dir = dirOf(path);
  const std::string staging = tempDir.empty() ? dir : std::string(tempDir);
  removeTemporary(path, staging);
  int renameErr = 0;
  Status written = writeThrough(path, data, mode, staging, &renameErr);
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

Result<std::string> readFile(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open", path, errno));
  std::string out;
  // Not zero-filled: a launcher click reads the configuration, and clearing
  // a large buffer costs more than reading a file of a few hundred bytes.
  char buf[65536];
  while (out.size() < limit) {
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Fail(SysError("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {

// The kind of entry a mode names, as a reason to skip it; nothing for a
// regular file.
std::optional<Skip> kindSkip(mode_t mode) {
  if (S_ISREG(mode)) return std::nullopt;
  if (S_ISLNK(mode)) return Skip::Link;
  if (S_ISDIR(mode)) return Skip::Directory;
  if (S_ISFIFO(mode)) return Skip::Fifo;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return Skip::Device;
  if (S_ISSOCK(mode)) return Skip::Socket;
  return Skip::Unreadable;
}

std::unexpected<Skipped> skip(Skip why, int err = 0, std::size_t limit = 0) {
  return std::unexpected(Skipped{why, err, limit});
}

std::unexpected<Skipped> skipFor(int err) {
  if (err == ENOENT || err == ENOTDIR) return skip(Skip::Missing, err);
  if (err == ELOOP) return skip(Skip::Link, err);
  if (err == ENXIO) return skip(Skip::Socket, err);  // what opening a socket gives
  return skip(Skip::Unreadable, err);
}

// "1 MiB", "64 KiB", "1000 bytes".
std::string sizeWords(std::size_t n) {
  if (n > 0 && n % (1024 * 1024) == 0) return fmt::format("{} MiB", n / (1024 * 1024));
  if (n > 0 && n % 1024 == 0) return fmt::format("{} KiB", n / 1024);
  return fmt::format("{} bytes", n);
}

}  // namespace

std::string Skipped::words() const {
  switch (why) {
    case Skip::Missing: return "does not exist";
    case Skip::Link: return "is a symbolic link, which the kit does not follow";
    case Skip::Directory: return "is a directory, not a regular file";
    case Skip::Fifo: return "is a named pipe (FIFO), not a regular file";
    case Skip::Device: return "is a device, not a regular file";
    case Skip::Socket: return "is a socket, not a regular file";
    case Skip::TooLarge:
      return fmt::format("is larger than {}, more than the kit reads of such a file", sizeWords(limit));
    case Skip::Unreadable: break;
  }
  if (err == 0) return "cannot be read";
  return fmt::format("cannot be read ({})", std::strerror(err));
}

namespace {

// Opens a file the way readUntrusted reads it: a link at the end not
// followed, only a regular file, judged on the opened descriptor (so a name
// swapped between the look-up and the opening gains nothing); with `limit`,
// none larger. Gives the descriptor and the file's size.
std::expected<std::pair<int, std::uint64_t>, Skipped> openUntrusted(const std::string& path,
                                                                    std::optional<std::size_t> limit) {
  // A first look without opening anything: a device is better not opened
  // at all.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return skipFor(errno);
  if (const auto kind = kindSkip(st.st_mode)) return skip(*kind);
  if (limit && static_cast<std::uint64_t>(st.st_size) > *limit) return skip(Skip::TooLarge, 0, *limit);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return skipFor(errno);
  const auto fail = [fd](std::unexpected<Skipped> why) {
    ::close(fd);
    return why;
  };
  if (::fstat(fd, &st) != 0) return fail(skipFor(errno));
  if (const auto kind = kindSkip(st.st_mode)) return fail(skip(*kind));
  if (limit && static_cast<std::uint64_t>(st.st_size) > *limit) return fail(skip(Skip::TooLarge, 0, *limit));
  return std::pair{fd, static_cast<std::uint64_t>(st.st_size)};
}

// Reads at most `most` bytes from the offset on, and closes fd.
Untrusted readOpened(int fd, std::uint64_t offset, std::size_t most) {
  std::string out;
  char buf[65536];
  while (out.size() < most) {
    const ssize_t n = ::pread(fd, buf, std::min(sizeof buf, most - out.size()),
                              static_cast<off_t>(offset + out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return skip(Skip::Unreadable, err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

Untrusted readUntrusted(const std::string& path, std::size_t limit) {
  const auto opened = openUntrusted(path, limit);
  if (!opened) return std::unexpected(opened.error());
  // One byte past the limit tells a file that grew beyond it.
  const std::size_t most = limit == kNoLimit ? limit : limit + 1;
  Untrusted out = readOpened(opened->first, 0, most);
  if (out && out->size() > limit) return skip(Skip::TooLarge, 0, limit);
  return out;
}

Untrusted readUntrustedTail(const std::string& path, std::size_t tail) {
  const auto opened = openUntrusted(path, std::nullopt);
  if (!opened) return std::unexpected(opened.error());
  const auto [fd, size] = *opened;
  const std::uint64_t from = size > tail ? size - tail : 0;
  return readOpened(fd, from, tail);
}

namespace {

int removeTreeAt(int parent, const char* name);

// Removes everything inside the directory open on fd, and closes fd. Gives 0
// or the first errno.
int emptyDirectory(int fd) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  int first = 0;
  for (const std::string& n : names) {
    const int err = removeTreeAt(::dirfd(dir), n.c_str());
    if (err && !first) first = err;
  }
  ::closedir(dir);
  return first;
}

// Removes the entry name of the open directory parent and, for a directory,
// everything below it. Links are removed, never followed, and each directory
// is opened relative to its parent. Gives 0 or the first errno.
int removeTreeAt(int parent, const char* name) {
  if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return 0;
  if (errno != EISDIR && errno != EPERM) return errno;
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  const int first = emptyDirectory(fd);
  if (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return 0;
  return first ? first : errno;
}

}  // namespace

Status removeTree(const std::string& path) {
  const std::string clean = CleanPath(path);
  const std::string parent = dirOf(clean);
  const std::string name = nameOf(clean);
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Ok() : Fail(SysError("open", parent, errno));
  const int err = removeTreeAt(fd, name.c_str());
  ::close(fd);
  if (err) return Fail(SysError("remove", clean, err));
  return Ok();
}

void removeOwnDirs(const std::string& dir, std::string_view prefix, std::chrono::system_clock::time_point cutoff) {
  using Time = std::chrono::system_clock::time_point;
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  std::vector<std::string> names;
  if (DIR* d = ::fdopendir(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0))) {
    while (const dirent* e = ::readdir(d)) {
      const std::string_view n = e->d_name;
      if (n.starts_with(prefix)) names.emplace_back(n);
    }
    ::closedir(d);
  }
  const uid_t me = ::geteuid();
  for (const std::string& n : names) {
    // Judged on the opened directory itself (a link is not opened), and
    // emptied through that descriptor.
    const int fd = ::openat(dirFd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != me) {
      ::close(fd);
      continue;
    }
    const Time modified{std::chrono::duration_cast<Time::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                   std::chrono::nanoseconds(st.st_mtim.tv_nsec))};
    if (modified > cutoff) {
      ::close(fd);
      continue;
    }
    emptyDirectory(fd);
    // The name goes only while it still names the directory emptied.
    struct stat named {};
    if (::fstatat(dirFd, n.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == st.st_dev &&
        named.st_ino == st.st_ino)
      ::unlinkat(dirFd, n.c_str(), AT_REMOVEDIR);
  }
  ::close(dirFd);
}

}  // namespace base::fs
