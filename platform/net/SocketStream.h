// SocketStream: the ByteStream of a connected TCP socket (blocking, with receive and send
// time-outs). It does not own the socket unless asked to: copies of a connection share one
// socket, and Close closes it for all of them.
#pragma once

#include <cstddef>

#include "platform/stream/ByteStream.h"

namespace tessaron {

class SocketStream : public ByteStream {
public:
    // `closeOnDestroy`: the destructor closes the socket when it is still open.
    explicit SocketStream(int socket, bool closeOnDestroy = false)
        : m_socket(socket), m_owns(closeOnDestroy) {}
    SocketStream(const SocketStream&) = delete;
    SocketStream& operator=(const SocketStream&) = delete;
    ~SocketStream() override;

    int SendAll(const BYTE* data, std::size_t size) override;
    // A receive time-out ends with ETIMEDOUT. An interrupted call is resumed.
    std::ptrdiff_t Receive(BYTE* data, std::size_t size, int* error) override;
    void Close() override;

    // Time-outs in milliseconds (0 = wait for ever). Return 0 or the error number.
    int SetReceiveTimeout(int milliseconds);
    int SetSendTimeout(int milliseconds);
    // Socket receive and send buffer sizes in bytes. Returns 0 or the error number.
    int SetBufferSizes(int bytes);

    // True when, without waiting, the socket has something to read or is closed or failed: on a
    // connection that waits for the client's next request, the peer has closed it (or sent what
    // no request asked for), so it is out of use.
    bool PeerClosedOrSent() const;

    // The socket, -1 once closed.
    int Socket() const { return m_socket; }
    // Hands the socket over to a new owner: returns it (-1 when closed) and leaves this stream
    // closed, so that Close and the destructor no longer touch it.
    int Release() {
        const int socket = m_socket;
        m_socket = -1;
        return socket;
    }

private:
    int m_socket;
    bool m_owns;
};

// Makes two connected TCP sockets over 127.0.0.1 (an ephemeral port, listener closed again).
// Returns 0 or the error number.
int MakeLoopbackSocketPair(int* first, int* second);

}  // namespace tessaron
