#include "kit/last_refresh.h"

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"

namespace kit {
namespace {

// One log line taken apart; level empty for a line of another shape.
struct LogLine {
  std::string_view time;
  std::string_view level;
  std::string_view message;
};

LogLine parseLine(std::string_view line) {
  const std::size_t open = line.find(" [");
  if (open == std::string_view::npos) return {};
  const std::size_t close = line.find("] ", open);
  if (close == std::string_view::npos) return {};
  return {line.substr(0, open), line.substr(open + 2, close - open - 2), line.substr(close + 2)};
}

// How the lines of one run after its start say it ended.
std::string outcomeOf(const std::vector<LogLine>& run) {
  std::string outcome = "incomplete";
  for (const LogLine& l : run) {
    const std::string_view m = l.message;
    if (l.level == "ERROR") return "failed";
    if (m.find("could not be reached") != std::string_view::npos ||
        m.find("will try again at the next run") != std::string_view::npos) {
      outcome = "unreachable";
    } else if (m.find("does not know this setup code (404)") != std::string_view::npos) {
      outcome = "not_found";
    } else if (m.starts_with("refresh: no setup code is stored")) {
      outcome = "nothing_to_do";
    } else if (m == "refresh: finished" && outcome == "incomplete") {
      outcome = "ok";
    }
  }
  return outcome;
}

}  // namespace

LastRefresh lastRefreshIn(std::string_view text) {
  std::vector<LogLine> run;
  bool found = false;
  LastRefresh last;
  // A run ends where the next one starts: its outcome is known then.
  const auto endRun = [&] {
    if (found && outcomeOf(run) == "ok") last.okTime = last.time;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    const LogLine l = parseLine(text.substr(pos, nl - pos));
    pos = nl + 1;
    if (!l.message.starts_with("refresh: ")) continue;
    if (l.message.starts_with("refresh: started")) {
      endRun();
      if (!found) last.firstTime = std::string(l.time);
      found = true;
      last.time = std::string(l.time);
      run.clear();
      continue;
    }
    if (found) run.push_back(l);
  }
  endRun();
  if (found) last.outcome = outcomeOf(run);
  return last;
}

std::optional<std::int64_t> epochSeconds(std::string_view stamp) {
  // Exactly the logger's shape: 20 characters, digits where digits belong.
  constexpr std::string_view kShape = "0000-00-00T00:00:00Z";
  if (stamp.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    const bool digit = stamp[i] >= '0' && stamp[i] <= '9';
    if (kShape[i] == '0' ? !digit : stamp[i] != kShape[i]) return std::nullopt;
  }
  const auto num = [&](std::size_t at, std::size_t len) {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) v = v * 10 + (stamp[i] - '0');
    return v;
  };
  std::tm tm{};
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(5, 2) - 1;
  tm.tm_mday = num(8, 2);
  tm.tm_hour = num(11, 2);
  tm.tm_min = num(14, 2);
  tm.tm_sec = num(17, 2);
  if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60)
    return std::nullopt;
  return static_cast<std::int64_t>(timegm(&tm));
}

LastRefresh lastRefresh(const std::string& logPath) {
  // Read as any file that another hand may have put there: a named pipe or
  // a device in the log's place gives no record rather than a status that
  // hangs. One byte more than the tail shows whether its first line is
  // whole: a line cut by the start of the tail is not read.
  auto tail = base::fs::readUntrustedTail(logPath, kLogTailBytes + 1);
  if (!tail) return {};
  if (tail->size() > kLogTailBytes) tail->erase(0, tail->find('\n') + 1);
  return lastRefreshIn(*tail);
}

}  // namespace kit
