// A state record rebuilt from the kit's own files, for a machine whose
// record is lost: damaged, or missing while a setup code is stored (a setup
// that did not finish, a record deleted by hand).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kit/env.h"
#include "kit/state.h"
#include "policy/browsers.h"

namespace audit {

/// What the kit's own files show.
struct RebuiltState {
  /// Records every file found where, and under the name with which, the kit
  /// writes it: the policy files at every place the kit knows, the two
  /// launchers (in either applications directory), the unit files and the
  /// cron script. A Firefox policies.json or Chrome's enrolment file, whose
  /// names other tools share, is recorded (with the digest of what it
  /// holds) only when it holds what the kit writes there for the stored
  /// configuration (see ownsPolicyFile, ownsEnrollmentFile). The
  /// directories on the kit's paths that hold nothing but those files, all
  /// the way down, are recorded as made by the kit, so that uninstall takes
  /// them away. Browser is the browser
  /// that the launchers show, when they show one.
  kit::State state;
  /// The files recorded, in the order found.
  std::vector<std::string> found;
  /// The launcher browser as the launchers show it.
  std::optional<policy::Browser> shown;
};
RebuiltState rebuildState(const kit::Env& env);

}  // namespace audit
