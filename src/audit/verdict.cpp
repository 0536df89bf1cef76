#include "audit/verdict.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/fs.h"
#include "config/config.h"
#include "kit/client_config.h"
#include "placement/policy_files.h"

namespace audit {

bool MachineVerdict::ok() const {
  if (unchecked != Unchecked::None || !kit || !kit->ok()) return false;
  return std::all_of(builds.begin(), builds.end(), [](const auto& r) { return r.applies(); });
}

std::vector<const reach::BuildReport*> MachineVerdict::failing() const {
  std::vector<const reach::BuildReport*> out;
  for (const reach::BuildReport& r : builds) {
    if (!r.applies()) out.push_back(&r);
  }
  return out;
}

MachineVerdict checkMachine(const kit::Env& env) {
  MachineVerdict v{.loaded = kit::loadState(env)};
  if (v.loaded.error) {
    v.unchecked = Unchecked::Damaged;
    v.error = v.loaded.error->message;
    return v;
  }
  const kit::State& s = v.loaded.state;
  if (s.Browser.empty()) {
    // A setup code without a record of the client: a setup that did not
    // finish, or a record that was deleted.
    // A removal that kept the setup: not set up, and repair puts it back.
    if (s.SetupKept) {
      v.unchecked = Unchecked::NotSetUp;
      v.error = std::string(kit::kSetupKept);
      return v;
    }
    const bool codeStored = base::fs::lexists(env.path(kit::kCodeFile));
    v.unchecked = codeStored ? Unchecked::NoRecord : Unchecked::NotSetUp;
    v.error = codeStored
                  ? fmt::format("the kit state {} records no client that is set up, but a setup code is stored; "
                                "{} to rebuild it from the kit's files",
                                kit::kitFile(kit::kStateFile), kit::kRepairHint)
                  : fmt::format("the kit is not set up on this machine; {}", kit::kSetupHint);
    return v;
  }
  // config.json is read once, for the builds and for the kit's own files.
  const base::Result<config::Config> stored = kit::readKitConfig(env);
  v.builds = checkBuilds(env, stored ? std::optional<config::Config>(*stored) : std::nullopt, s);
  v.kit = checkKit(env, s, stored);
  return v;
}

std::vector<reach::BuildReport> checkBuilds(const kit::Env& env, std::optional<config::Config> config,
                                            const kit::State& s) {
  // The ownership checks take the configuration already read.
  kit::State kits = placement::withoutOthersFiles(env, s, config ? &*config : nullptr);
  const reach::Expected expected = reach::expectedFor(std::move(config), std::move(kits));
  std::vector<reach::BuildReport> out;
  for (const reach::FoundBuild& b : reach::foundBuilds(env)) out.push_back(reach::checkBuild(env, b, expected));
  return out;
}

}  // namespace audit
