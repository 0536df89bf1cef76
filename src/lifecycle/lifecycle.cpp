#include "lifecycle/lifecycle.h"

#include <cstddef>
#include <ctime>

namespace lifecycle {

std::string day(std::chrono::system_clock::time_point t) {
  const std::time_t secs =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

bool State::On404(std::chrono::system_clock::time_point now) {
  const std::string d = day(now);
  if (NotFoundDays.empty() || NotFoundDays.back() != d) NotFoundDays.push_back(d);
  if (NotFoundDays.size() > static_cast<std::size_t>(SwitchOffDays))
    NotFoundDays.erase(NotFoundDays.begin(), NotFoundDays.end() - SwitchOffDays);
  if (Off) return false;
  if (NotFoundDays.size() < static_cast<std::size_t>(SwitchOffDays)) return false;
  Off = true;
  OffSince = d;
  return true;
}

bool State::On200() {
  const bool wasOff = Off;
  *this = State{};
  return wasOff;
}

}  // namespace lifecycle
