// The verdict on a whole machine, as verify gives it: what each browser
// build found makes of the client's settings, and whether the kit's own
// files are as the kit wrote them. verify prints it; status, the
// monitoring outputs and the closing lines of the writing commands read
// the same verdict, so that no report says "fine" where verify would not.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "audit/verify_kit.h"
#include "config/config.h"
#include "kit/env.h"
#include "kit/state.h"
#include "reach/reach.h"

namespace audit {

/// Why nothing could be checked, when nothing was.
enum class Unchecked {
  None,      ///< everything was checked
  Damaged,   ///< the state record cannot be used
  NoRecord,  ///< a setup code is stored, but the state records no client
  NotSetUp,  ///< the kit is not set up on this machine
};

struct MachineVerdict {
  kit::LoadedState loaded;
  Unchecked unchecked = Unchecked::None;
  /// Why nothing was checked, in words; empty when everything was.
  std::string error{};
  std::vector<reach::BuildReport> builds{};
  /// The kit's own files; absent when nothing was checked.
  std::optional<KitReport> kit{};

  /// Every build applies the client's settings and the kit's files are in
  /// place; false when nothing could be checked.
  bool ok() const;
  /// The builds that will not apply the client's settings.
  std::vector<const reach::BuildReport*> failing() const;
};

/// Checks every build found and the kit's own files; reads only, and asks
/// systemd once where the daily refresh is a timer.
MachineVerdict checkMachine(const kit::Env& env);

/// The part of checkMachine that checks each build found against the
/// client's settings in `config` (nothing: config.json cannot be read) for
/// a set-up state; reads only, and asks systemd nothing.
std::vector<reach::BuildReport> checkBuilds(const kit::Env& env, std::optional<config::Config> config,
                                            const kit::State& s);

}  // namespace audit
