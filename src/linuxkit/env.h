// The environment record as the commands use it (it is the kit's: see
// kit/env.h), and the whole command-line interface.
#pragma once

#include <string>
#include <vector>

#include "kit/env.h"

namespace linuxkit {

using kit::DefaultURLs;
using kit::Duration;
using kit::EntryInfo;
using kit::EntryKind;
using kit::Env;
using kit::FillDefaults;
using kit::kCodeFile;
using kit::kConfigFile;
using kit::kitFile;
using kit::kLogFile;
using kit::kProgram;
using kit::kStateDir;
using kit::kStateFile;
using kit::kTitle;
using kit::needRoot;
using kit::ProcessRunner;
using kit::System;
using kit::Time;
using kit::UnitStatus;
using kit::unsafeKitDir;
using kit::URLs;
using kit::Writer;

/// The whole command-line interface: runs one command and gives its exit code.
int Run(Env& env, const std::vector<std::string>& args);

}  // namespace linuxkit
