#include "support/reach_machine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/desktop_entry.h"
#include "desktop/timer.h"
#include "kit/client_config.h"
#include "kit/state.h"
#include "placement/policy_files.h"
#include "policy/browsers.h"
#include "policy/chromium.h"
#include "reach/reach.h"
#include "support/kit_fixture.h"

namespace reachtest {

bool CanOwnFiles() { return ::geteuid() == 0; }

std::string DirOf(const std::string& key) { return policy::ByKey(key)->PolicyDir; }

Machine::Machine() {
  ::chmod(t.root.path().c_str(), 0755);
  kit::State s;
  s.Version = "1.0.0";
  s.Browser = "chrome";
  s.ClientName = "Acme Logistics & Co.";
  s.ShortcutName = "Acme Logistics & Co";
  s.Program = "/usr/bin/orvanthe-browser";
  s.LauncherName = s.ShortcutName;
  Dir("/var/lib/orvanthe-browser");
  EXPECT_TRUE(kit::saveState(t.env, s));
  Put("/var/lib/orvanthe-browser/config.json", kittest::Acme().Canonical());
}

void Machine::Dir(const std::string& systemPath) {
  std::string path;
  for (std::size_t slash = 1; slash != std::string::npos;) {
    slash = systemPath.find('/', slash + 1);
    path = systemPath.substr(0, slash);
    const std::string full = t.at(path);
    struct stat st {};
    if (::stat(full.c_str(), &st) == 0) continue;
    ASSERT_EQ(::mkdir(full.c_str(), 0755), 0) << full;
    ::chmod(full.c_str(), 0755);
  }
}

void Machine::Put(const std::string& systemPath, const std::string& text, unsigned mode) {
  Dir(systemPath.substr(0, systemPath.find_last_of('/')));
  testsupport::WriteFile(t.at(systemPath), text, mode);
}

void Machine::PutKitFiles() {
  const policy::Browser chrome = *policy::ByKey("chrome");
  const std::string exe = "/usr/bin/orvanthe-browser";
  Put("/usr/share/applications/orvanthe-browser-work.desktop",
      desktop::DesktopEntry("work", "Acme Logistics & Co", exe, "1.0.0", chrome));
  Put("/usr/share/applications/orvanthe-browser-private.desktop",
      desktop::DesktopEntry("private", "Acme Logistics & Co", exe, "1.0.0", chrome));
  Put("/etc/systemd/system/orvanthe-browser.service", desktop::ServiceUnitText(exe));
  Put("/etc/systemd/system/orvanthe-browser.timer", desktop::TimerUnitText());
  Put("/var/lib/orvanthe-browser/setup-code.txt", std::string(kittest::kCanonicalCode) + "\n", 0600);
  t.sys->unit = {true, true};
  t.sys->loaded = testsupport::KitUnitsLoaded(exe);
}

void Machine::PutOwn(const std::string& dir, const std::string& key) {
  Put(dir + "/orvanthe-browser.json", policy::Document(kittest::Acme(), *policy::ByKey(key)));
}

void Machine::PutOwnEverywhere() {
  for (const policy::Browser& b : policy::Browsers()) PutOwn(b.PolicyDir, b.Key);
}

reach::BuildReport Machine::Check(const std::string& title) {
  const reach::Expected expected = reach::expectedFor(kit::loadStoredConfig(t.env), kit::loadState(t.env).state);
  for (const reach::FoundBuild& b : reach::foundBuilds(t.env)) {
    if (b.title == title) return reach::checkBuild(t.env, b, expected);
  }
  ADD_FAILURE() << "no build " << title << " found";
  return {};
}

std::string Kinds(const std::vector<reach::Finding>& findings) {
  std::string out;
  for (const reach::Finding& f : findings) out += (out.empty() ? "" : " ") + f.kind;
  return out;
}

std::string Messages(const reach::BuildReport& r) {
  std::string out;
  for (const reach::Finding& f : r.problems) out += "problem: " + f.message + "\n";
  for (const reach::Finding& f : r.notes) out += "note: " + f.message + "\n";
  return out;
}

}  // namespace reachtest
