// The last refresh read from the log, as status uses it (see kit/last_refresh.h).
#pragma once

#include "kit/last_refresh.h"

namespace linuxkit {

using kit::kLogTailBytes;
using kit::LastRefresh;
using kit::lastRefresh;
using kit::lastRefreshIn;

}  // namespace linuxkit
