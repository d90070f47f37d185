/*
 * Hands every caller the same SystemClock, built once on the first call.
 */
#include "server/runtime/RuntimeClock.h"

namespace tessaron::server {

const RuntimeClock& GetSystemClock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace tessaron::server
