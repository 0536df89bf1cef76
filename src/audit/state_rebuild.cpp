#include "audit/state_rebuild.h"

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

#include "base/fs.h"
#include "audit/kit_places.h"
#include "desktop/desktop_entry.h"
#include "desktop/launcher_dir.h"
#include "desktop/timer.h"
#include "kit/env.h"
#include "kit/state.h"
#include "kit/taken_over.h"
#include "placement/policy_files.h"
#include "reach/reach.h"

namespace audit {
using desktop::browserShownBy;
using desktop::kCronScript;
using desktop::kServiceFile;
using desktop::kTimerFile;
using desktop::launcherPlaces;
using kit::Env;
using kit::State;
using placement::knownPolicyLocations;
using placement::ownsEnrollmentFile;
using placement::ownsPolicyFile;
using reach::kChromeEnrollmentFile;
using reach::kMaxEnrollmentFileSize;
using reach::kMaxPolicyFileSize;
using placement::PolicyLocation;

namespace {

// A launcher is far smaller; a larger file (or a named pipe, a device, a
// link in its place: not read) shows no browser.
constexpr std::size_t kMaxLauncher = 65536;

// The shared files (Firefox's policies.json, Chrome's enrolment file) that
// hold what the kit writes there for the stored configuration: recorded
// with the digest of what they hold, so that the writing of the policies
// takes them for the kit's whatever it would write now.
void findSharedFiles(const Env& env, RebuiltState& r) {
  State& s = r.state;
  const auto take = [&](const std::string& path, std::size_t limit) {
    const auto text = base::fs::readUntrusted(env.underRoot(path), limit);
    if (!text) return;
    r.found.push_back(path);
    s.addPolicyFile(path);
    s.rememberShared(path, *text);
    // An original the kit took over there is still put back by uninstall;
    // its mode went with the record, and the usual one stands in.
    if (const std::string kept = kit::keptCopyOf(path); base::fs::lexists(env.underRoot(kept)))
      s.TakenOver[path] = {kept, 0644};
  };
  // In the order in which the policies are written.
  if (ownsEnrollmentFile(env, State{})) take(std::string(kChromeEnrollmentFile), kMaxEnrollmentFileSize);
  for (const PolicyLocation& at : knownPolicyLocations(env)) {
    if (at.browser.IsFirefox() && ownsPolicyFile(env, State{}, at)) take(at.path, kMaxPolicyFileSize);
  }
}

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
  for (const PolicyLocation& at : knownPolicyLocations(env)) {
    if (!at.browser.IsFirefox() && there(at.path, true)) s.addPolicyFile(at.path);
  }
  findSharedFiles(env, r);
  // In either applications directory: an atomic desktop has them below
  // /usr/local/share.
  for (const std::string& path : launcherPlaces()) {
    if (!there(path, false)) continue;
    s.addLauncher(path);
    if (r.shown) continue;
    if (auto text = base::fs::readUntrusted(env.underRoot(path), kMaxLauncher)) r.shown = browserShownBy(*text);
  }
  for (std::string_view unit : {kServiceFile, kTimerFile}) {
    if (there(std::string(unit), false)) s.addUnit(std::string(unit));
  }
  if (there(std::string(kCronScript), false)) s.Cron = std::string(kCronScript);
  if (r.shown) s.Browser = r.shown->Key;
  s.addCreatedDirs(dirsOfKitFilesOnly(env, std::set<std::string>(r.found.begin(), r.found.end())));
  return r;
}

}  // namespace audit
