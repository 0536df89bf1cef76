// The last refresh as the kit's log tells it: when it started and how it
// ended, for the status report of a fleet tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kit {

/// How much of the end of the log is read: many days of daily runs, and a
/// bounded cost however large the file has grown.
inline constexpr std::size_t kLogTailBytes = 64 * 1024;

/// The last refresh found; all empty when the log holds none.
struct LastRefresh {
  std::string time;  ///< the time stamp of its "refresh: started" line
  /// "ok", "unreachable" (the server could not be used; tried again at the
  /// next run), "not_found" (the server answered 404 for the code),
  /// "nothing_to_do" (no setup code stored), "failed" (an ERROR line of
  /// the refresh) or "incomplete" (no end logged: still running
  /// or cut short).
  std::string outcome;
  /// The time stamp of the start of the last refresh that ended "ok";
  /// empty when none did.
  std::string okTime{};
  /// The time stamp of the start of the earliest refresh read: since when
  /// the log shows refreshes at all.
  std::string firstTime{};
};

/// A time stamp of the log ("2025-03-07T04:05:09Z") as seconds since the
/// epoch; nothing for text of another shape.
std::optional<std::int64_t> epochSeconds(std::string_view stamp);

/// The last refresh in log text ("<time> [LEVEL] message" lines); a first
/// line cut by the tail is skipped.
LastRefresh lastRefreshIn(std::string_view logText);

/// The last refresh in the last kLogTailBytes of the log file; empty when
/// the file cannot be read or holds no refresh.
LastRefresh lastRefresh(const std::string& logPath);

}  // namespace kit
