/*
 * Provides the shared system clock and moves a manual clock's two times.
 */
#include "platform/time/Clock.h"

namespace tessaron {

const RuntimeClock& GetSystemClock() {
    // Built on the first call; the language makes that initialisation thread-safe.
    static const SystemClock clock;
    return clock;
}

void ManualClock::Advance(const COleDateTimeSpan& span) {
    Set(Now() + span);
    const auto seconds = std::chrono::duration<double>(span.GetTotalSeconds());
    // A negative span moves the date back but leaves the steady time alone.
    if (seconds.count() > 0)
        m_steady.store(m_steady.load() + std::chrono::duration_cast<SteadyTime::duration>(seconds));
}

void ManualClock::Advance(std::chrono::steady_clock::duration span) {
    Set(Now() + COleDateTimeSpan(std::chrono::duration<double>(span).count() / 86400.0));
    if (span.count() > 0) m_steady.store(m_steady.load() + span);
}

}  // namespace tessaron
