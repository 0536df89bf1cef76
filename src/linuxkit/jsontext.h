// The kit's JSON writer, kept under its old name for the commands that use it.
#pragma once

#include "base/jsontext.h"

namespace linuxkit {

using base::IndentedJSON;

}  // namespace linuxkit
