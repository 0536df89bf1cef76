#include "kit/monitor_facts.h"

#include <chrono>
#include <string>

#include "kit/last_refresh.h"
#include "selfupdate/selfupdate.h"

namespace kit {

RefreshTimes refreshTimes(const Env& env) {
  const LastRefresh last = lastRefresh(env.path(kLogFile));
  RefreshTimes t;
  t.lastOk = last.okTime;
  t.lastOkEpoch = epochSeconds(last.okTime);
  t.lastAttemptEpoch = epochSeconds(last.time);
  const auto since = t.lastOkEpoch ? t.lastOkEpoch : epochSeconds(last.firstTime);
  if (since) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(env.Now().time_since_epoch()).count();
    t.overdue = now - *since > kRefreshOverdue.count();
  }
  return t;
}

UpdateFound updateFound(const State& s, std::string_view running) {
  UpdateFound u{s.HighestManifest};
  if (u.version.empty()) return u;
  const auto order = selfupdate::Compare(u.version, running);
  u.newer = order && *order == 1;
  return u;
}

}  // namespace kit
