// A small HTTP/1.1 server for the web tier, on Boost.Beast and Boost.Asio: requests and responses
// as plain values, routes by method and path, WebSocket routes, optional TLS from a certificate
// and key file.
//
// Event-driven: a few I/O threads serve every connection; no thread waits on an idle or slow
// client. Each connection has a deadline for the request head, for the body, for writing the
// reply and, between requests, a short keep-alive idle time; beyond them it is closed. Caps on the
// open connections in all and per peer address; a connection beyond them gets 503 with
// Retry-After and is closed. When every place is taken, a connection from an address that holds
// fewer connections than another still gets in: the oldest connection of the address holding the
// most that waits for a request head is closed to make room, so that a few addresses cannot keep
// all others out.
// A request whose framing the parser refuses (both Content-Length and Transfer-Encoding among
// them) gets 400 and the connection is closed, so no bytes after it are read as a request.
//
// Requests are read whole before a route runs: the body (at most maxBodyBytes, else 413), the
// query and, for form posts (urlencoded or multipart; file parts are dropped), the form fields.
// A decoded path with a ".." segment gets 400. A route that throws gives a bare 500; what it
// threw goes to the error callback, never to the browser. Header and cookie texts that would split
// a header (CR, LF, NUL, or for cookies any byte outside the cookie alphabet) are refused with
// std::invalid_argument where the response is built.
//
// A route may also relay between its WebSocket and a TCP connection of its own (AdoptStream): the
// server's I/O threads serve that connection too, so a relay holds no thread of its own.
//
// Thread-safety: routes are registered before Start; afterwards the server calls them on a small
// pool of worker threads (never on the I/O threads) at the same time, except that requests with
// the same order key (SetOrderKey) run one after the other, so what routes share must be safe for
// that.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/UrlCode.h"

namespace tessaron {
class SocketStream;
}  // namespace tessaron

namespace tessaron::http {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string method;   // upper case as sent: "GET", "POST" ...
    std::string target;   // the request target as sent: "/a%20b?x=1"
    std::string path;     // its path, percent-decoded: "/a b"
    std::string query;    // its query as sent, without "?": "x=1"
    UrlPairs queryPairs;  // the query, decoded, in order
    UrlPairs form;        // fields of a form post, decoded, in order
    std::vector<HttpHeader> headers;
    UrlPairs cookies;  // from the Cookie headers, in order
    std::string body;
    std::string peer;     // the peer's address, "127.0.0.1" or "::1"
    bool secure = false;  // arrived over TLS

    // First value of the name (query parameters and form fields compare exactly, header names
    // without regard to case); empty when missing.
    std::string Query(std::string_view name) const;
    std::string Form(std::string_view name) const;
    std::string Cookie(std::string_view name) const;
    std::string Header(std::string_view name) const;
    bool HasCookie(std::string_view name) const;
};

enum class SameSite { None, Lax, Strict, Unset };

struct HttpCookie {
    std::string name;
    std::string value;
    std::string path = "/";
    bool httpOnly = true;
    bool secure = false;
    SameSite sameSite = SameSite::Lax;
    std::optional<long long> maxAgeSeconds;  // none: ends with the browser; 0 removes the cookie

    // The Set-Cookie header value; throws std::invalid_argument for a name that is no token or a
    // value or path with a byte a cookie cannot carry.
    std::string HeaderValue() const;
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/html; charset=utf-8";
    std::vector<HttpHeader> headers;
    std::vector<HttpCookie> cookies;
    std::string body;

    // Adds a header; throws std::invalid_argument for a name or value that holds CR, LF or NUL.
    void AddHeader(std::string name, std::string value);
    // A redirect with an empty body (303 See Other unless another 3xx is given).
    void Redirect(std::string location, int code = 303);
};

using HttpHandler = std::function<void(const HttpRequest&, HttpResponse&)>;

// One open WebSocket, as its route sees it. Send, SendBinary and Close may be called from any
// thread; messages go out in the order sent.
class WebSocketPeer {
public:
    virtual ~WebSocketPeer() = default;
    // A text message (UTF-8).
    virtual void Send(std::string text) = 0;
    // A binary message: the bytes as they are.
    virtual void SendBinary(std::string bytes) = 0;
    virtual void Close() = 0;
};

// What a WebSocket route does with its socket once accepted. They run on the workers, one call
// of a socket at a time and in order; onClose once, when the socket has ended either way. Text
// messages go to onMessage, binary ones to onBinary; a message without its handler is dropped.
// A socket that receives nothing for `idleTimeout` is closed. A route that refuses the upgrade
// may say why in `refusal` (the 403's plain text).
struct WebSocketHandlers {
    std::function<void(const std::string& text)> onMessage;
    std::function<void(const std::string& bytes)> onBinary;
    std::function<void()> onClose;
    std::chrono::seconds idleTimeout{300};
    std::string refusal;
};

// Called on a worker with the upgrade request: fills `handlers` and returns true to accept, false
// to refuse the upgrade with 403.
using WebSocketRoute =
    std::function<bool(const HttpRequest& request, const std::shared_ptr<WebSocketPeer>& peer,
                       WebSocketHandlers& handlers)>;
// A connected TCP stream that the server's I/O threads read and write for a route, such as the
// other side of a relay (AdoptStream). Its completions, and the jobs Post hands it, run one at a
// time and in order on the I/O threads (the stream's turn), so they must not block. Write, Read
// and Close are called in the stream's turn; one Write and one Read may be under way at a time.
// The stream is closed when its last owner lets go of it. It must not outlive its server: hold
// it only in what the server ends itself (a WebSocket route's handlers, the stream's own
// completions), or let go of it before Stop.
class RelayStream {
public:
    virtual ~RelayStream() = default;
    // Sends every byte, then done(true); done(false) when the stream failed or was closed.
    virtual void Write(std::string bytes, std::function<void(bool ok)> done) = 0;
    // Receives what arrives next (at least one byte), then done(true, bytes); done(false, {}) at
    // the stream's end, on a failure, or once it was closed.
    virtual void Read(std::function<void(bool ok, std::string bytes)> done) = 0;
    // Runs `job` in the stream's turn; may be called from any thread.
    virtual void Post(std::function<void()> job) = 0;
    // Shuts the connection down and closes it; what is under way completes with false.
    virtual void Close() = 0;
};

// The order key of a request (see SetOrderKey); empty: no order.
using OrderKey = std::function<std::string(const HttpRequest&)>;

struct HttpServerOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;  // 0: a free port, read back with Port()
    // Both set: the server speaks TLS (1.2 and later) with this PEM certificate chain and key.
    std::string certificateFile;
    std::string privateKeyFile;
    int threads = 16;                       // the workers that run the routes
    int ioThreads = 2;                      // the threads that read and write every connection
    std::chrono::seconds headTimeout{10};   // to receive a request's line and headers
    std::chrono::seconds bodyTimeout{30};   // to receive its body
    std::chrono::seconds writeTimeout{30};  // to send a reply
    std::chrono::seconds idleTimeout{5};    // a keep-alive connection between requests
    std::size_t maxConnections = 4096;
    std::size_t maxConnectionsPerAddress = 512;
    std::size_t maxBodyBytes = 1 << 20;
    // Told of what a route threw (for the event log); may be called from several threads at once.
    std::function<void(const std::string&)> onError;
    // Told of every reply: its status and the time from the request read whole to the reply built
    // (zero for the server's own refusals). Called on the workers and the I/O threads at once, so
    // it must only count (the metrics).
    std::function<void(int status, std::chrono::steady_clock::duration took)> onServed;
};

class HttpServer {
public:
    explicit HttpServer(HttpServerOptions options);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // A route for one method and one exact (decoded) path. A GET route answers HEAD as well.
    void Route(std::string method, std::string path, HttpHandler handler);
    // A route for every path that starts with `prefix` (which should end with "/"); the longest
    // matching prefix wins, an exact route before any prefix.
    void RoutePrefix(std::string method, std::string prefix, HttpHandler handler);
    // A WebSocket route for one exact (decoded) path.
    void RouteWebSocket(std::string path, WebSocketRoute route);
    // Requests with the same non-empty key run one at a time, in the order they arrived; the
    // waiting ones hold no thread (a web session's requests, keyed by its cookie).
    void SetOrderKey(OrderKey key) { m_orderKey = std::move(key); }
    // Headers every reply carries (the server's own error replies too), unless the route set a
    // header of the same name.
    void SetCommonHeaders(std::vector<HttpHeader> headers) { m_commonHeaders = std::move(headers); }

    // Takes over the connected socket of `stream` (which is left closed: a connection the client
    // library opened and logged in) as a RelayStream served by the I/O threads. Null, the socket
    // closed, when the server does not run or the socket is no TCP socket. Call it while serving
    // (from a route).
    std::shared_ptr<RelayStream> AdoptStream(SocketStream& stream);

    // Binds and starts serving; throws std::runtime_error when the address cannot be bound or the
    // certificate or key cannot be loaded.
    void Start();
    // Stops accepting, ends the connections and waits for the routes that run. Also on destruction.
    void Stop();

    std::uint16_t Port() const;
    bool IsSecure() const;
    // The connections served now (not those being refused).
    std::size_t OpenConnections() const;

    // Serves one request without a socket (what a worker does for each request it reads). A path
    // with a doubled "/" names the page with one: a GET or HEAD is answered 301 to the clean
    // address, other methods are served as if the path were clean.
    void Serve(const HttpRequest& request, HttpResponse& response) const;

    class Impl;  // the sockets and workers, in the source file

private:
    void ServeRoute(const HttpRequest& request, HttpResponse& response) const;

    struct RouteEntry {
        std::string method;
        std::string path;
        bool prefix;
        HttpHandler handler;
    };
    HttpServerOptions m_options;
    struct WebSocketEntry {
        std::string path;
        WebSocketRoute route;
    };
    std::vector<RouteEntry> m_routes;
    std::vector<WebSocketEntry> m_webSockets;
    OrderKey m_orderKey;
    std::vector<HttpHeader> m_commonHeaders;
    std::unique_ptr<Impl> m_impl;
};

// True for an IPv4 or IPv6 address in its text form; the canonical text of one (as a request's
// peer is written), the text itself when it is none.
bool IsIpAddress(const std::string& text);
std::string NormalizeIpAddress(const std::string& text);

// The standard reason text of a status code ("Not Found"); "Unknown" for others.
std::string ReasonPhrase(int status);

}  // namespace tessaron::http
