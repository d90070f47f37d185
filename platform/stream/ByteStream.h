// ByteStream: the connected, ordered byte stream that carries packages between a client and the
// server. CPackage::Send and CPackage::Recv use only this interface, so the package layer stays
// plain C++; the POSIX socket implementation is tessaron::SocketStream (platform/net), the
// browser's is a WebSocket (web/formcontrol/wasm). Standard C++ only.
//
// Thread safety: one exchange at a time; callers do not share a stream between threads while a
// package is moving.
#pragma once

#include <cstddef>

#include "platform/text/Types.h"

namespace tessaron {

class ByteStream {
public:
    virtual ~ByteStream() = default;

    // Sends every byte of the buffer. Returns 0, or the system error number of the failure.
    virtual int SendAll(const BYTE* data, std::size_t size) = 0;

    // Receives between 1 and `size` bytes, waiting at most the stream's receive time-out.
    // Returns the number of bytes received; 0 when the peer closed the stream; -1 on failure with
    // the system error number in *error (ETIMEDOUT when the time-out expired).
    virtual std::ptrdiff_t Receive(BYTE* data, std::size_t size, int* error) = 0;

    // Closes the stream; later calls fail. Closing twice is harmless.
    virtual void Close() = 0;
};

}  // namespace tessaron
