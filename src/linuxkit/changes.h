// The one place that changes files, as the commands use it (it is the kit's: see kit/changes.h).
#pragma once

#include "kit/changes.h"

namespace linuxkit {

using kit::Changes;
using kit::Compare;
using kit::FileChange;
using kit::FileOutcome;
using kit::FileRemoval;
using kit::FileReport;
using kit::indentLines;
using kit::inPlace;
using kit::RemoveOutcome;
using kit::Uncompared;
using kit::unifiedDiff;
using kit::Unread;
using kit::whyUnread;

}  // namespace linuxkit
