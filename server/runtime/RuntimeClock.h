// The runtime's clock is the platform's (platform/time/Clock.h); the server names it here too.
#pragma once

#include "platform/time/Clock.h"  // IWYU pragma: export

namespace tessaron::server {
using tessaron::GetSystemClock;
using tessaron::ManualClock;
using tessaron::RuntimeClock;
using tessaron::SystemClock;
}  // namespace tessaron::server
