#include "desktop/launcher_dir.h"

#include <sys/statvfs.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "kit/env.h"
#include "kit/state.h"

namespace desktop {
namespace {

constexpr std::string_view kDirs[] = {kApplicationsDir, kLocalApplicationsDir};

// The file system of the path is mounted read-only.
bool mountedReadOnly(const std::string& path) {
  struct statvfs st {};
  return ::statvfs(path.c_str(), &st) == 0 && (st.f_flag & ST_RDONLY) != 0;
}

}  // namespace

std::string launcherPath(std::string_view dir, const LauncherKind& kind) {
  return std::string(dir) + "/" + std::string(kind.file);
}

bool usrReadOnly(const kit::Env& env) {
  if (base::fs::exists(env.underRoot(kOstreeMarker))) return true;
  for (std::string_view dir : {kApplicationsDir, std::string_view("/usr/share"), std::string_view("/usr")}) {
    const std::string full = env.underRoot(dir);
    if (base::fs::exists(full)) return mountedReadOnly(full);
  }
  return false;
}

std::string launcherDir(const kit::Env& env, const kit::State& s) {
  // A path recorded that is not one of the kit's launcher places says
  // nothing of where the launchers are.
  for (const std::string& recorded : s.Launchers) {
    for (std::string_view dir : kDirs) {
      for (const LauncherKind& kind : kLauncherKinds) {
        if (recorded == launcherPath(dir, kind)) return std::string(dir);
      }
    }
  }
  return std::string(usrReadOnly(env) ? kLocalApplicationsDir : kApplicationsDir);
}

std::vector<std::string> launcherPlaces() {
  std::vector<std::string> out;
  for (std::string_view dir : kDirs) {
    for (const LauncherKind& kind : kLauncherKinds) out.push_back(launcherPath(dir, kind));
  }
  return out;
}

}  // namespace desktop
