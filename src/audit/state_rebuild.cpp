#include "audit/state_rebuild.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "base/fs.h"
#include "desktop/desktop_entry.h"
#include "desktop/launchers.h"
#include "desktop/timer.h"
#include "kit/env.h"
#include "kit/state.h"
#include "placement/policy_files.h"

namespace audit {
using desktop::browserShownBy;
using desktop::kCronScript;
using desktop::kPrivateLauncher;
using desktop::kServiceFile;
using desktop::kTimerFile;
using desktop::kWorkLauncher;
using kit::Env;
using kit::State;
using placement::knownPolicyLocations;
using placement::PolicyLocation;

namespace {

// A launcher is far smaller; a larger file shows no browser.
constexpr std::size_t kMaxLauncher = 65536;

}  // namespace

RebuiltState rebuildState(const Env& env) {
  RebuiltState r;
  State& s = r.state;
  const auto there = [&](const std::string& path, bool throughLink) {
    const std::string full = env.underRoot(path);
    const bool found = throughLink ? base::fs::exists(full) : base::fs::lexists(full);
    if (found) r.found.push_back(path);
    return found;
  };
  // The policy files are looked for as removePolicies looks for them: a
  // link that leads nowhere is not a file of the kit's.
  // A Firefox policies.json may be another tool's: the writing of the
  // policies takes it for the kit's when it holds what the kit writes there
  // for the stored configuration, and records it then.
  for (const PolicyLocation& at : knownPolicyLocations(env)) {
    if (!at.browser.IsFirefox() && there(at.path, true)) s.addPolicyFile(at.path);
  }
  for (std::string_view launcher : {kWorkLauncher, kPrivateLauncher}) {
    const std::string path(launcher);
    if (!there(path, false)) continue;
    s.addLauncher(path);
    if (r.shown) continue;
    if (auto text = base::fs::readFile(env.underRoot(path), kMaxLauncher + 1)) r.shown = browserShownBy(*text);
  }
  for (std::string_view unit : {kServiceFile, kTimerFile}) {
    if (there(std::string(unit), false)) s.addUnit(std::string(unit));
  }
  if (there(std::string(kCronScript), false)) s.Cron = std::string(kCronScript);
  if (r.shown) s.Browser = r.shown->Key;
  return r;
}

}  // namespace audit
