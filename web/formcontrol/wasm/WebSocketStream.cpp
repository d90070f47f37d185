#include "web/formcontrol/wasm/WebSocketStream.h"

#include <emscripten.h>

#include <cerrno>
#include <memory>

#include "foundation/client/ClientStream.h"
#include "foundation/records/BPException.h"

// The JavaScript side: one record per socket in Module.tessaronSockets, holding the bytes that
// arrived (a queue of Uint8Arrays), the sends waiting for the open, and the one waiter a receive
// may have. Results: a count, 0 closed cleanly, -1 closed by an error, -2 time-out.

// clang-format off
EM_JS(int, tessaron_ws_open, (const char* url), {
    const sockets = Module.tessaronSockets || (Module.tessaronSockets = []);
    const s = { queue: [], offset: 0, pending: [], closed: 0, waiter: null };
    const wake = () => { const w = s.waiter; s.waiter = null; if (w) w(); };
    try {
        s.ws = new WebSocket(UTF8ToString(url));
    } catch (e) {
        s.closed = -1;
        sockets.push(s);
        return sockets.length - 1;
    }
    s.ws.binaryType = "arraybuffer";
    s.ws.onopen = () => { for (const p of s.pending) s.ws.send(p); s.pending = []; };
    s.ws.onmessage = (e) => {
        if (e.data instanceof ArrayBuffer && e.data.byteLength > 0) s.queue.push(new Uint8Array(e.data));
        wake();
    };
    s.ws.onerror = () => { if (!s.closed) s.closed = -1; wake(); };
    s.ws.onclose = (e) => { if (!s.closed) s.closed = e.wasClean ? 1 : -1; wake(); };
    sockets.push(s);
    return sockets.length - 1;
});

EM_JS(int, tessaron_ws_send, (int id, const unsigned char* data, int size), {
    const s = Module.tessaronSockets[id];
    if (!s || s.closed) return -1;
    const bytes = HEAPU8.slice(data, data + size);
    if (s.ws.readyState === 0) s.pending.push(bytes);
    else if (s.ws.readyState === 1) s.ws.send(bytes);
    else return -1;
    return 0;
});

// Takes arrived bytes without waiting: the count, 0 when the socket is closed and drained, -1
// when it closed by an error, -3 when nothing has arrived yet.
EM_JS(int, tessaron_ws_take, (int id, unsigned char* data, int size), {
    const s = Module.tessaronSockets[id];
    if (!s) return -1;
    if (s.queue.length === 0) return s.closed > 0 ? 0 : (s.closed < 0 ? -1 : -3);
    let n = 0;
    while (n < size && s.queue.length > 0) {
        const head = s.queue[0];
        const take = Math.min(size - n, head.length - s.offset);
        HEAPU8.set(head.subarray(s.offset, s.offset + take), data + n);
        n += take;
        s.offset += take;
        if (s.offset === head.length) { s.queue.shift(); s.offset = 0; }
    }
    return n;
});

// Suspends until bytes arrive, the socket closes or the time-out (ms, 0 none) passes: 1 woken,
// -2 time-out.
EM_ASYNC_JS(int, tessaron_ws_wait, (int id, int timeoutMs), {
    const s = Module.tessaronSockets[id];
    if (!s || s.queue.length > 0 || s.closed) return 1;
    return await new Promise((resolve) => {
        let timer = null;
        s.waiter = () => { if (timer) clearTimeout(timer); resolve(1); };
        if (timeoutMs > 0) timer = setTimeout(() => { s.waiter = null; resolve(-2); }, timeoutMs);
    });
});

EM_JS(void, tessaron_ws_close, (int id), {
    const s = Module.tessaronSockets[id];
    if (!s) return;
    if (!s.closed) s.closed = 1;
    try { s.ws.close(); } catch (e) {}
    s.queue = []; s.pending = [];
    const w = s.waiter; s.waiter = null; if (w) w();
    Module.tessaronSockets[id] = null;
});
// clang-format on

namespace pelto::browser {

namespace {
std::string g_bridgeUrl;
}

void SetBridgeUrl(const std::string& url) {
    g_bridgeUrl = url;
}

const std::string& BridgeUrl() {
    return g_bridgeUrl;
}

WebSocketStream::WebSocketStream(const std::string& url, int receiveTimeoutMs)
    : m_socket(tessaron_ws_open(url.c_str())), m_receiveTimeoutMs(receiveTimeoutMs) {}

WebSocketStream::~WebSocketStream() {
    Close();
}

int WebSocketStream::SendAll(const BYTE* data, std::size_t size) {
    if (m_socket < 0) return EBADF;
    if (size == 0) return 0;
    return tessaron_ws_send(m_socket, data, static_cast<int>(size)) == 0 ? 0 : EPIPE;
}

std::ptrdiff_t WebSocketStream::Receive(BYTE* data, std::size_t size, int* error) {
    if (m_socket < 0) {
        *error = EBADF;
        return -1;
    }
    const int chunk = size > 65536 ? 65536 : static_cast<int>(size);
    for (;;) {
        const int got = tessaron_ws_take(m_socket, data, chunk);
        if (got >= 0) return got;
        if (got == -1) {
            *error = ECONNRESET;
            return -1;
        }
        if (tessaron_ws_wait(m_socket, m_receiveTimeoutMs) == -2) {
            *error = ETIMEDOUT;
            return -1;
        }
    }
}

void WebSocketStream::Close() {
    if (m_socket < 0) return;
    tessaron_ws_close(m_socket);
    m_socket = -1;
}

}  // namespace pelto::browser

namespace tessaron::client {

// The browser's link: every connection of the control goes to the page's bridge, which logs it in
// for the session's account and forwards the bytes to kaServer; the host and port the client
// library passes name no place the browser could reach.
std::shared_ptr<ByteStream> OpenClientStream(const CString& host, unsigned port,
                                             int receiveTimeoutSeconds, int) {
    const std::string& url = pelto::browser::BridgeUrl();
    if (url.empty()) throw CBPException(kErrConnect, host, port, ENOTCONN);
    return std::make_shared<pelto::browser::WebSocketStream>(url, receiveTimeoutSeconds * 1000);
}

}  // namespace tessaron::client
