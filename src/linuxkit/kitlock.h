// The kit lock as the commands use it (it is the kit's: see kit/lock.h).
#pragma once

#include "kit/lock.h"

namespace linuxkit {

using kit::holderPhrase;
using kit::kDailyLockWait;
using kit::KitLock;
using kit::kLockFile;
using kit::kLockPoll;
using kit::kTypedLockWait;
using kit::LockError;
using kit::lockKit;
using kit::LockRequest;
using kit::lockTyped;
using kit::waitPhrase;

}  // namespace linuxkit
