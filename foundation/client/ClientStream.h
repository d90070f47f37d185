// ClientStream: how a client connection opens its link to the server (CBPConnection::_ZOpen).
// One function, chosen when the program is linked: TcpClientStream.cpp opens a TCP connection
// (the client library as built for Linux), the browser's form control opens a WebSocket to the
// web tier. The rest of the client library sees only the ByteStream it returns.
#pragma once

#include <memory>

#include "platform/text/String.h"

namespace tessaron {
class ByteStream;
}

namespace tessaron::client {

// An open, connected stream to `host` and `port`, with the receive and send time-outs in seconds
// (0 = none). Failures are thrown as CBPException with the transport codes (kErrSocketCreate,
// kErrResolveHost, kErrConnect, kErrSocketOption); nothing stays open after a failure.
std::shared_ptr<ByteStream> OpenClientStream(const CString& host, unsigned port,
                                             int receiveTimeoutSeconds, int sendTimeoutSeconds);

}  // namespace tessaron::client
