// The open files tessaron-web needs at its caps: a socket for every browser connection it accepts,
// a kaServer connection for every web session and every form-page bridge, and the reserve of
// OpenFilesFor. Its unit's LimitNOFILE (tessaron-setup, -ServiceAuto) is this number, and the tier
// warns at its start when its limit is lower.
#pragma once

#include <cstddef>

#include "platform/http/HttpServer.h"
#include "platform/service/ServiceShell.h"
#include "web/pageobjects/WebSession.h"

namespace tessaron::web {

inline std::size_t WebOpenFilesNeeded(std::size_t maxBridges) {
    return OpenFilesFor(http::HttpServerOptions{}.maxConnections +
                        WebSessionStore::Options{}.maxSessions + maxBridges);
}

}  // namespace tessaron::web
