// The supported browsers and their detection, as the commands use them (see policy/browsers.h and
// reach/browsers.h).
#pragma once

#include "reach/browsers.h"

namespace linuxkit {

using reach::AllBrowsers;
using reach::Browser;
using reach::Browsers;
using reach::Firefox;
using reach::ByKey;
using reach::findExe;
using reach::installedBrowsers;
using reach::Keys;
using reach::kPolicyFileName;
using reach::launcherBrowser;
using reach::LauncherBrowser;
using reach::sandboxNotes;

}  // namespace linuxkit
