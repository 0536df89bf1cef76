// The kit's log: one line per event in log.txt, with one older generation in
// log.txt.1, each message echoed bare to a mirror (the command's standard
// output). Logging never fails a command: errors of the log are swallowed.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace logx {

using Time = std::chrono::system_clock::time_point;

/// Above this size the log is moved to log.txt.1 before the next line.
inline constexpr long kRotateBytes = 262144;

/// "2025-03-07T04:05:09Z": the time in UTC, whole seconds.
std::string Timestamp(Time t);

class Logger {
 public:
  std::string Path;                          ///< empty: no file is written
  std::function<Time()> Now;                 ///< clock of the time stamps
  std::function<void(std::string_view)> Mirror;  ///< receives each message and a line feed
  std::string Prefix;                        ///< put before each message in the file

  template <class... Args>
  void Infof(fmt::format_string<Args...> f, Args&&... args) {
    write("INFO", fmt::format(f, std::forward<Args>(args)...));
  }
  template <class... Args>
  void Warnf(fmt::format_string<Args...> f, Args&&... args) {
    write("WARN", fmt::format(f, std::forward<Args>(args)...));
  }
  template <class... Args>
  void Errorf(fmt::format_string<Args...> f, Args&&... args) {
    write("ERROR", fmt::format(f, std::forward<Args>(args)...));
  }

  /// Mirrors the message, then appends "<time> [<level>] <prefix><message>\n"
  /// to Path with one write, rotating first when the file is over the limit.
  void write(std::string_view level, const std::string& message);
};

/// A logger with that file, clock (the system clock when empty) and mirror.
Logger New(std::string path, std::function<Time()> now, std::function<void(std::string_view)> mirror);

}  // namespace logx
