// Another tool's file at a place the kit shares with other tools (Firefox's
// policies.json, Chrome's enrolment file): how every report words it, and
// where the kit keeps such a file once `--take-over` put the client's
// settings in its place.
#pragma once

#include <string>
#include <string_view>

namespace kit {

/// The folder of the kit directory that holds the originals taken over
/// (mode 0700, each file 0600), as a system path.
std::string takenOverDir();

/// Where the original of the file at the system path is kept once taken
/// over: a file of takenOverDir whose name is the path with "%" written as
/// "%25" and "/" as "%2F", so that the name tells where it came from and no
/// two paths share one. A system path.
std::string keptCopyOf(std::string_view path);

/// The words of every report about another tool's file at a place the kit
/// shares: that the kit leaves it, and how to give the client's settings its
/// place (repair --take-over, which keeps the original for uninstall). An
/// uninstall, which has nothing to put in its place, says that it does not
/// remove it instead.
std::string othersFile(std::string_view path, bool uninstalling = false);

}  // namespace kit
