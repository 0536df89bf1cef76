// The kit state record as the commands use it (it is the kit's: see kit/state.h).
#pragma once

#include "kit/state.h"

namespace linuxkit {

using kit::addUnique;
using kit::encode;
using kit::kDamagedState;
using kit::LoadedState;
using kit::loadState;
using kit::saveState;
using kit::State;

}  // namespace linuxkit
