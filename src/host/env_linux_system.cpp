// systemd through systemctl, the desktop menu through update-desktop-database
// and desktop notifications through notify-send.

#include <string>
#include <vector>

#include "base/fs.h"
#include "base/text.h"
#include "host/env_linux.h"
#include "host/systemctl_show.h"
#include "kit/env.h"

namespace host {

base::Status systemctl(const std::vector<std::string>& args) {
  auto ran = runCollected("systemctl", args);
  std::string detail;
  if (!ran) {
    detail = ran.error().message;
  } else if (ran->code == 0) {
    return base::Ok();
  } else {
    detail = base::TrimSpace(ran->output);
    if (detail.empty()) detail = ran->end;
  }
  return base::Fail("systemctl " + base::Join(args, " ") + ": " + detail);
}

base::Status LinuxSystem::DaemonReload() { return systemctl({"daemon-reload"}); }

void LinuxSystem::DesktopDatabaseChanged(const std::string& dir) {
  std::string program = lookPath("update-desktop-database");
  if (program.empty()) return;
  (void)Runner().Run(program, {"-q", dir}, kit::Duration(0));
}

base::Status LinuxSystem::DisableTimer(const std::string& unit) {
  return systemctl({"disable", "--now", unit});
}

base::Status LinuxSystem::EnableTimer(const std::string& unit) {
  return systemctl({"enable", "--now", unit});
}

bool LinuxSystem::HasSystemd() {
  return base::fs::isDir("/run/systemd/system");
}

kit::UnitStatus LinuxSystem::UnitState(const std::string& unit) {
  auto succeeds = [&](const char* question) {
    auto code = Runner().Run("systemctl", {question, "--quiet", unit}, kit::Duration(0));
    return code && *code == 0;
  };
  kit::UnitStatus s;
  s.enabled = succeeds("is-enabled");
  s.active = succeeds("is-active");
  return s;
}

std::vector<kit::UnitDefinition> showUnits(const std::vector<std::string>& units, kit::Duration limit) {
  auto ran = runCollected("systemctl", showArguments(units), limit);
  if (!ran || ran->code != 0) return {};
  return parseShow(ran->output);
}

std::vector<kit::UnitDefinition> LinuxSystem::Definitions(const std::vector<std::string>& units) {
  return showUnits(units, kShowLimit);
}

void notify(const std::string& title, const std::string& body) {
  std::string program = lookPath("notify-send");
  if (program.empty()) return;
  (void)Runner().Run(program, {"-a", title, title, body}, kit::Duration(0));
}

}  // namespace host
