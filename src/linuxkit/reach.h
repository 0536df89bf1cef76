// Where the browser builds read and whether they apply the client's settings, as the commands use it
// (see reach/reach.h).
#pragma once

#include "reach/firefox.h"
#include "reach/reach.h"

namespace linuxkit {

using reach::BuildKind;
using reach::buildKindWord;
using reach::BuildReport;
using reach::checkBuild;
using reach::checkFlatpakHostEtc;
using reach::DistributionSource;
using reach::Expected;
using reach::expectedFor;
using reach::ExtraPolicyDir;
using reach::extraPolicyDirs;
using reach::Finding;
using reach::firefoxDistributionFiles;
using reach::FirefoxPlan;
using reach::firefoxPlan;
using reach::flatpakArch;
using reach::flatpakChromiumPolicyDir;
using reach::flatpakFirefoxPolicyDir;
using reach::FoundBuild;
using reach::foundBuilds;
using reach::kChromeEnrollmentFile;
using reach::kMaxEnrollmentFileSize;
using reach::kMaxPolicyFileSize;
using reach::kMaxPolicyNesting;
using reach::policiesOf;
using reach::PolicyAccess;
using reach::PolicyOutcome;
using reach::possibleExtraPolicyDirs;
using reach::reachWarnings;
using reach::readFirefoxJSON;
using reach::readPolicyJSON;

}  // namespace linuxkit
