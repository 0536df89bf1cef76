// The hints that end the kit's messages: one for each kind of problem, in
// the same words whichever command says it, so that an administrator who
// reads one report finds the same command in every other.
#pragma once

#include <string_view>

namespace kit {

/// What the repair command puts right: a kit file changed or lost, a policy
/// file missing or edited, the daily refresh not scheduled, a damaged state.
inline constexpr std::string_view kRepairHint = "run: sudo orvanthe-browser repair";

/// What only setup with the client's code mends: the kit is not set up, or
/// its setup code is lost.
inline constexpr std::string_view kSetupHint =
    "run: sudo orvanthe-browser setup XXXX-XXXX-XXXX with the client's setup code";

/// Where to see each problem and why: the checks of every browser build and
/// of the kit's own files.
inline constexpr std::string_view kVerifyHint = "run: sudo orvanthe-browser verify";

}  // namespace kit
