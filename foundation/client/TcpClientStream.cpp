// The client library's link over TCP: a blocking socket with time-outs (ClientStream.h).
#include <memory>

#include "foundation/client/ClientStream.h"
#include "foundation/records/BPException.h"
#include "platform/net/SocketStream.h"
#include "platform/net/TcpConnect.h"

namespace tessaron::client {

// Returns a connected stream with its options set, or throws a CBPException whose code names the
// step that failed.
std::shared_ptr<ByteStream> OpenClientStream(const CString& host, unsigned port,
                                             int receiveTimeoutSeconds, int sendTimeoutSeconds) {
    TcpConnectResult opened = TcpConnect(host.ToUtf8(), port);
    switch (opened.failed) {
        case TcpConnectResult::kSocket:
            throw CBPException(kErrSocketCreate, opened.error);
        case TcpConnectResult::kResolve:
            throw CBPException(kErrResolveHost, host, opened.error);
        case TcpConnectResult::kConnect:
            throw CBPException(kErrConnect, host, port, opened.error);
        case TcpConnectResult::kDone:
            break;
    }
    auto stream = std::make_shared<SocketStream>(opened.socket, true);
    // The setters take milliseconds, so 30 seconds become 30000, and the product must fit an int.
    // Each later setter runs only if the one before returned 0, so error keeps the first failure.
    int error = stream->SetReceiveTimeout(receiveTimeoutSeconds * 1000);
    if (error == 0) error = stream->SetSendTimeout(sendTimeoutSeconds * 1000);
    if (error == 0) error = stream->SetBufferSizes(16384);
    if (error != 0) {
        // The caller never receives this stream, so the connection is closed here before the
        // exception leaves.
        stream->Close();
        throw CBPException(kErrSocketOption, error);
    }
    return stream;
}

}  // namespace tessaron::client
