// The commands of the kit; each takes the words after its command word and
// gives the process exit code.
#pragma once

#include <string>
#include <vector>

#include "config/config.h"
#include "fetch/fetch.h"
#include "linuxkit/changes.h"
#include "linuxkit/env.h"
#include "linuxkit/state.h"
#include "logx/logger.h"

namespace linuxkit {

using Args = std::vector<std::string>;

int cmdCheckCode(Env& env, const Args& args);
int cmdSetup(Env& env, const Args& args);
int cmdApply(Env& env, const Args& args);
int cmdStatus(Env& env, const Args& args);
int cmdUninstall(Env& env, const Args& args);
int cmdRefresh(Env& env, const Args& args);
int cmdLaunch(Env& env, const Args& args);

/// Refresh: a valid configuration arrived. Gives 0 or 1.
int handleConfig(Changes& ch, const config::Config& c, State& s);
/// Refresh: the server answered 404.
void handleNotFound(Changes& ch, State& s);
/// Refresh: logs whether a newer kit is published; nothing is downloaded.
void checkKitUpdate(const Env& env, const fetch::Deadline& deadline, State& s, bool whatIf,
                    logx::Logger& log);

/// Launch: removes a directory, retrying 40 times half a second apart.
bool removeAllRetry(const Env& env, const std::string& dir);
/// Launch: removes the caller's own private profiles untouched for 72 hours;
/// other users' profiles in the shared temporary directory stay.
void sweepOldPrivateDirs(const Env& env);

}  // namespace linuxkit
