// The check that setup makes before it records its own path in the daily
// refresh job, which root then runs every day.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fs.h"

namespace desktop {

/// Looks one path up without following a link at its end (Lstat of Env).
using LstatFunc = std::function<base::Result<base::fs::EntryInfo>(const std::string&)>;

/// Checks that root may run the program at exe every day from the refresh
/// job: a plain absolute path, valid UTF-8 without a double quote,
/// apostrophe, backslash or control character (which the unit and the
/// script cannot carry); not under /home, /root, /run/user (hidden from the
/// refresh service by ProtectHome) nor under /tmp, /var/tmp (PrivateTmp);
/// every directory from / down and the program file itself owned by root
/// and not writable by group or others, so that only root can change what
/// runs. No component may be a symbolic link: the path comes resolved
/// (/proc/self/exe), so a link met on it is followed by no one and refused.
/// The error's message is the reason, worded to follow "but ".
[[nodiscard]] base::Status checkProgramPath(std::string_view exe, const LstatFunc& lstat);

}  // namespace desktop
