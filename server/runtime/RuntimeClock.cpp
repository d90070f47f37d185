#include "server/runtime/RuntimeClock.h"

namespace tessaron {

const RuntimeClock& GetSystemClock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace tessaron
