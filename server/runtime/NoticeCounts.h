// NoticeCounts: the notice mails the server handed to the SMTP server and those it refused, for
// the server's metrics (server/shell/ServerMetrics.h writes them out). Relaxed atomic counts.
#pragma once

#include "platform/metrics/Metrics.h"

namespace tessaron::server {

struct NoticeCounts {
    metrics::Counter sent;
    metrics::Counter failed;
};

inline NoticeCounts& TheNoticeCounts() {
    static NoticeCounts counts;
    return counts;
}

}  // namespace tessaron::server
