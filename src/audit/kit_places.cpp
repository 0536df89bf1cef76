#include "audit/kit_places.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string_view>
#include <system_error>

#include "base/fs.h"
#include "desktop/launcher_dir.h"
#include "desktop/timer.h"
#include "kit/env.h"
#include "placement/policy_files.h"
#include "reach/reach.h"

namespace audit {
using desktop::kCronScript;
using desktop::kServiceFile;
using desktop::kTimerFile;
using desktop::launcherPlaces;
using kit::Env;
using placement::knownPolicyLocations;
using placement::PolicyLocation;
using reach::kChromeEnrollmentFile;
namespace {

// Directories of every system that the kit never makes, even where nothing
// but the kit's files lies below them (a scratch root, or a new machine whose
// /etc/opt holds only the kit's Chrome and Edge folders): a rebuilt record
// that claimed them would have uninstall remove a directory the system
// brought. Where the kit did make one, its own record from the write says so.
bool systemTop(const std::string& dir) {
  static constexpr std::string_view kTops[] = {
      "/usr/share",   "/usr/lib",       "/usr/lib64",          "/usr/local", "/usr/local/share", "/var/lib",
      "/etc/opt",     "/etc/cron.daily", "/etc/systemd",       "/etc/systemd/system",
      "/usr/share/applications",        "/usr/local/share/applications"};
  const bool topLevel = dir.find('/', 1) == std::string::npos;
  return topLevel || std::find(std::begin(kTops), std::end(kTops), dir) != std::end(kTops);
}

// The places of the launchers (in either applications directory) and the
// daily refresh.
std::set<std::string> launcherAndTimerPlaces() {
  std::set<std::string> out{std::string(kServiceFile), std::string(kTimerFile), std::string(kCronScript)};
  for (const std::string& launcher : launcherPlaces()) out.insert(launcher);
  return out;
}

// The directories above each place, short of "/".
std::set<std::string> dirsAbove(const std::set<std::string>& places) {
  std::set<std::string> out;
  for (const std::string& place : places) {
    for (std::size_t slash = place.rfind('/'); slash != std::string::npos && slash > 0;
         slash = place.rfind('/', slash - 1)) {
      out.insert(place.substr(0, slash));
    }
  }
  return out;
}

std::set<std::string> dirsOnTheWay(const Env& env) { return dirsAbove(kitFilePlaces(env)); }

// Whether every entry of the directory is a kit file or a directory on the
// way that holds only such entries; answers are kept in `known`.
bool holdsOnlyKitFiles(const Env& env, const std::string& dir, const std::set<std::string>& kitFiles,
                       const std::set<std::string>& onTheWay, std::map<std::string, bool>& known) {
  if (const auto k = known.find(dir); k != known.end()) return k->second;
  bool only = true;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(env.underRoot(dir), ec), end; only && !ec && it != end;
       it.increment(ec)) {
    const std::string entry = dir + "/" + it->path().filename().string();
    if (kitFiles.count(entry)) continue;
    const base::fs::Lookup found = base::fs::lstat(env.underRoot(entry));
    only = found && found->kind == base::fs::EntryKind::Directory && onTheWay.count(entry) &&
           holdsOnlyKitFiles(env, entry, kitFiles, onTheWay, known);
  }
  if (ec) only = false;
  known[dir] = only;
  return only;
}

}  // namespace

std::set<std::string> kitFilePlaces(const Env& env) {
  std::set<std::string> out = launcherAndTimerPlaces();
  out.insert(std::string(kChromeEnrollmentFile));
  for (const PolicyLocation& at : knownPolicyLocations(env)) out.insert(at.path);
  return out;
}

bool onTheWayToLaunchersOrTimerOnly(const Env& env, const std::string& dir) {
  std::set<std::string> policies{std::string(kChromeEnrollmentFile)};
  for (const PolicyLocation& at : knownPolicyLocations(env)) policies.insert(at.path);
  return dirsAbove(launcherAndTimerPlaces()).count(dir) > 0 && dirsAbove(policies).count(dir) == 0;
}

bool onTheWayToKitFiles(const Env& env, const std::string& dir) {
  if (dir.empty() || dir == "/" || dir.front() != '/' || base::fs::CleanPath(dir) != dir) return false;
  return dirsOnTheWay(env).count(dir) > 0;
}

std::vector<std::string> dirsOfKitFilesOnly(const Env& env, const std::set<std::string>& kitFiles) {
  const std::set<std::string> onTheWay = dirsOnTheWay(env);
  std::map<std::string, bool> known;
  std::vector<std::string> out;
  // The set's order puts each directory before those below it.
  for (const std::string& dir : onTheWay) {
    if (systemTop(dir)) continue;
    const base::fs::Lookup found = base::fs::lstat(env.underRoot(dir));
    if (!found || found->kind != base::fs::EntryKind::Directory) continue;
    if (holdsOnlyKitFiles(env, dir, kitFiles, onTheWay, known)) out.push_back(dir);
  }
  return out;
}

}  // namespace audit
