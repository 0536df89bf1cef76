// --take-over: another tool's file at a place the kit shares (Firefox's
// policies.json, Chrome's enrolment file) kept in the kit directory before
// the kit writes there, and put back when the kit's file goes.
#pragma once

#include <functional>
#include <string>

#include "kit/changes.h"
#include "kit/state.h"

namespace placement {

/// Keeps another tool's file at the system path as its original
/// (kit::keptCopyOf, mode 0600 in a folder of mode 0700) and records it in
/// the state, so that the kit may write there: true then. Only a regular
/// file within the size limit of such a file is taken, never through a
/// link; an original already kept for the path is never written over (the
/// same bytes kept again change nothing). When the copy cannot be kept the
/// file stays as it is, the line says why, and false. What-if says what it
/// would keep.
[[nodiscard]] bool keepOriginal(kit::Changes& ch, kit::State& s, const std::string& path);

/// Puts back the originals the state records as taken over whose path
/// still holds the kit's file (`theKits` judges it), with the mode they
/// had, and deletes the kept copy; where the path no longer holds it (or
/// holds nothing), the path stays as it is and the kept copy too, and a
/// line says where it is. Gives every path it dealt with.
std::vector<std::string> putBackOriginals(kit::Changes& ch, kit::State& s,
                                          const std::function<bool(const std::string&)>& theKits);

}  // namespace placement
