// TimerCounts: whether this server runs the timer's passes (it holds the database's timer lock)
// and how many cycles it has run them in, for the server's metrics (server/shell/ServerMetrics.h
// writes them out). Relaxed atomic values, set on the timer thread.
#pragma once

#include "platform/metrics/Metrics.h"

namespace tessaron::server {

struct TimerCounts {
    metrics::Gauge held;      // 1 while this server holds the timer, else 0
    metrics::Counter cycles;  // cycles whose passes ran here (held, within working time)
};

inline TimerCounts& TheTimerCounts() {
    static TimerCounts counts;
    return counts;
}

}  // namespace tessaron::server
