#include "logx/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <utility>

#include "base/fs.h"

namespace logx {

std::string Timestamp(Time t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

void Logger::write(std::string_view level, const std::string& message) {
  const Time now = Now ? Now() : std::chrono::system_clock::now();
  const std::string line =
      fmt::format("{} [{}] {}{}\n", Timestamp(now), level, Prefix, message);
  if (Mirror) Mirror(message + "\n");
  if (Path.empty()) return;

  if (const auto e = base::fs::stat(Path); e && e->size > kRotateBytes) {
    const std::string old = Path + ".1";
    ::unlink(old.c_str());
    ::rename(Path.c_str(), old.c_str());
  }
  // Only a regular file takes the line: a named pipe without a reader would
  // block the command, and a link could lead root's lines into another file.
  const int fd = ::open(Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (const auto e = base::fs::fstat(fd); !e || e->kind != base::fs::EntryKind::File) {
    ::close(fd);
    return;
  }
  [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

Logger New(std::string path, std::function<Time()> now, std::function<void(std::string_view)> mirror) {
  Logger l;
  l.Path = std::move(path);
  l.Now = now ? std::move(now) : [] { return std::chrono::system_clock::now(); };
  l.Mirror = std::move(mirror);
  return l;
}

}  // namespace logx
