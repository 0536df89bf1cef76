// The places where the kit writes its files outside its own directory, and
// the directories on the way to them: what uninstall accepts from a state
// record, and what a rebuilt record takes for directories the kit made.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "kit/env.h"

namespace audit {

/// Every place the kit writes a file to, as system paths: its policy files
/// (the browser table's and every further directory a build may read),
/// Chrome's enrolment file, the launchers, the timer's units and the cron
/// script.
std::set<std::string> kitFilePlaces(const kit::Env& env);

/// Whether the directory (a clean absolute system path) lies on the way to
/// one of the kit's places, where the kit may have made it.
bool onTheWayToKitFiles(const kit::Env& env, const std::string& dir);

/// Whether the directory lies on the way to the launchers, the units or the
/// cron script and to none of the policy files: uninstall takes it away
/// only after those files.
bool onTheWayToLaunchersOrTimerOnly(const kit::Env& env, const std::string& dir);

/// The directories on the way to the kit's places that hold nothing but
/// the kit's files (`kitFiles`, system paths) and directories that do the
/// same, all the way down, outermost first: those the kit may have made,
/// which uninstall can take away again without touching another file. The
/// top directories that every system has ("/etc", "/usr/share", ...) are
/// never among them, and a link is never followed.
std::vector<std::string> dirsOfKitFilesOnly(const kit::Env& env, const std::set<std::string>& kitFiles);

}  // namespace audit
