#include "support/fakes.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "kit/env.h"

namespace testsupport {

FakeSystem& FakeSystem::expect(std::string call, base::Status answer) {
  plan_.add(std::move(call), std::move(answer));
  return *this;
}

FakeSystem& FakeSystem::allowAny() {
  plan_.allowAny();
  return *this;
}

base::Status FakeSystem::take(std::string call) {
  calls.push_back(call);
  return plan_.take(call, base::Ok());
}

base::Status FakeSystem::DaemonReload() { return take("DaemonReload"); }
void FakeSystem::DesktopDatabaseChanged(const std::string& dir) { (void)take("DesktopDatabaseChanged " + dir); }
base::Status FakeSystem::DisableTimer(const std::string& u) { return take("DisableTimer " + u); }
base::Status FakeSystem::EnableTimer(const std::string& u) { return take("EnableTimer " + u); }

kit::UnitStatus FakeSystem::UnitState(const std::string& u) {
  calls.push_back("UnitState " + u);
  return unit;
}

std::vector<kit::UnitDefinition> FakeSystem::Definitions(const std::vector<std::string>& units) {
  calls.push_back("Definitions " + base::Join(units, " "));
  std::vector<kit::UnitDefinition> out;
  for (const kit::UnitDefinition& d : loaded) {
    if (std::find(units.begin(), units.end(), d.unit) != units.end()) out.push_back(d);
  }
  return out;
}

std::vector<kit::UnitDefinition> KitUnitsLoaded(const std::string& program) {
  kit::UnitDefinition service;
  service.unit = "orvanthe-browser.service";
  service.loadState = "loaded";
  service.fileState = "static";
  service.fragment = "/etc/systemd/system/orvanthe-browser.service";
  service.execStart.push_back({program, program + " refresh"});
  kit::UnitDefinition timer;
  timer.unit = "orvanthe-browser.timer";
  timer.loadState = "loaded";
  timer.fileState = "enabled";
  timer.fragment = "/etc/systemd/system/orvanthe-browser.timer";
  timer.triggers = {"OnCalendar=*-*-* 03:30:00", "OnBootUSec=3min"};
  return {service, timer};
}

std::string Describe(const FakeRunner::Call& call) {
  std::string out = (call.started ? "Start " : "Run ") + call.name;
  for (const std::string& a : call.args) {
    const bool plain = !a.empty() && a.find_first_of(" \t\n\"'") == std::string::npos;
    out += " " + (plain ? a : base::Quote(a));
  }
  return out;
}

FakeRunner& FakeRunner::expectRun(std::string name, std::vector<std::string> args, base::Result<int> answer) {
  runs_.add(Describe({std::move(name), std::move(args), false}), std::move(answer));
  return *this;
}

FakeRunner& FakeRunner::expectStart(std::string name, std::vector<std::string> args, base::Status answer) {
  starts_.add(Describe({std::move(name), std::move(args), true}), std::move(answer));
  return *this;
}

FakeRunner& FakeRunner::allowAny() {
  runs_.allowAny();
  starts_.allowAny();
  return *this;
}

std::vector<std::string> FakeRunner::problems() const {
  std::vector<std::string> out = runs_.problems("processes");
  for (std::string& p : starts_.problems("processes")) out.push_back(std::move(p));
  return out;
}

base::Result<int> FakeRunner::Run(const std::string& name, const std::vector<std::string>& args,
                                  kit::Duration) {
  calls.push_back({name, args, false});
  return runs_.take(Describe(calls.back()), 0);
}

base::Status FakeRunner::Start(const std::string& name, const std::vector<std::string>& args) {
  calls.push_back({name, args, true});
  return starts_.take(Describe(calls.back()), base::Ok());
}

}  // namespace testsupport
