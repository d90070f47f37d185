#include "platform/time/Clock.h"

namespace tessaron {

const RuntimeClock& GetSystemClock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace tessaron
