// The words for a browser build that will not apply the client's settings:
// its name, the cause (its first problem) and the one command that mends
// it. status lists them, and setup, refresh and repair end with them, so
// that no report says less than verify and none ends as if all were well.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kit/env.h"
#include "kit/state.h"
#include "logx/logger.h"
#include "reach/reach.h"

namespace audit {

/// How the reports name a build: its title, with "(native package)" after
/// a native one ("Firefox (native package)", "Chromium (Ubuntu snap)").
std::string buildName(const reach::FoundBuild& b);

/// The hint that follows a build's problem: repair's for what repair puts
/// right, verify's where the cause takes more than one line to see, and
/// nothing where the problem's own words already say what to do.
std::string_view hintFor(const reach::Finding& f);

/// "<build> will NOT apply the client's settings: <first problem>; <hint>"
/// for a build that does not apply them.
std::string unappliedLine(const reach::BuildReport& r);

/// One such line for each build found that will not apply the client's
/// settings as config.json holds them, for the kit's files as the state
/// records them; nothing for a client switched off, whose policy files are
/// removed on purpose. Reads only.
std::vector<std::string> unappliedLines(const kit::Env& env, const kit::State& s);

/// The closing lines of a command that wrote the client's settings: each of
/// unappliedLines as a warning "<area>: <line>" in the log, which echoes it
/// on standard output.
void logUnapplied(logx::Logger& log, std::string_view area, const kit::Env& env, const kit::State& s);

}  // namespace audit
