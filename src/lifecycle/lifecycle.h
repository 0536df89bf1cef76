// Bookkeeping of a client's switched-off life: 404 answers on three separate
// UTC days switch the client off, the next valid answer switches it on.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace lifecycle {

/// The number of separate 404 days that switches a client off.
inline constexpr int SwitchOffDays = 3;

struct State {
  bool Off = false;
  std::string OffSince;                   ///< the day the client was switched off
  std::vector<std::string> NotFoundDays;  ///< 404 days, oldest first, at most 3

  bool operator==(const State&) const = default;
  bool empty() const { return !Off && OffSince.empty() && NotFoundDays.empty(); }

  /// Records a 404 answer at that time; true exactly when this call switched
  /// the client off.
  bool On404(std::chrono::system_clock::time_point now);
  /// Records a valid answer: clears the record; true when the client had
  /// been switched off.
  bool On200();
};

/// The UTC calendar date, YYYY-MM-DD.
std::string day(std::chrono::system_clock::time_point t);

}  // namespace lifecycle
