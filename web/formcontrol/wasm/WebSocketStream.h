// WebSocketStream: the package byte stream (platform/stream/ByteStream.h) over a browser
// WebSocket to the web tier's bridge, which carries the wire's bytes to and from kaServer. The
// client library sends and receives packages through it as it does over TCP.
//
// Sends before the socket has opened are queued by the JavaScript side and go out on open. A
// receive takes what has arrived; when nothing has, it suspends the module (the one ASYNCIFY
// import tessaron_ws_wait) until bytes arrive, the socket closes or the time-out passes. The
// browser keeps running meanwhile; the control's guard refuses page events until it resumes.
#pragma once

#include <cstddef>
#include <string>

#include "platform/stream/ByteStream.h"

namespace pelto::browser {

class WebSocketStream : public tessaron::ByteStream {
public:
    // Opens a WebSocket to `url` (ws: or wss:); `receiveTimeoutMs` 0 waits for ever.
    WebSocketStream(const std::string& url, int receiveTimeoutMs);
    WebSocketStream(const WebSocketStream&) = delete;
    WebSocketStream& operator=(const WebSocketStream&) = delete;
    ~WebSocketStream() override;

    int SendAll(const BYTE* data, std::size_t size) override;
    std::ptrdiff_t Receive(BYTE* data, std::size_t size, int* error) override;
    void Close() override;

private:
    int m_socket;  // the JavaScript side's number of the socket, -1 once closed
    int m_receiveTimeoutMs;
};

// The bridge's address for this page: set by the page's bootstrap (the ticket it was served
// with); OpenClientStream opens every connection of the control there.
void SetBridgeUrl(const std::string& url);
const std::string& BridgeUrl();

}  // namespace pelto::browser
