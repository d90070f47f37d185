/*
 * Synchronous test clients built on Boost.Beast, each with its own io_context and no thread of its
 * own. A request is put together, sent on a stream and read back by Exchange, which turns Beast's
 * response into a TestResponse; the one-shot, kept-alive and idle connections share that path.
 * SendRaw and the half-finished connections write bytes straight to the socket instead, so that
 * they can break the protocol. Failures of connecting, writing or reading mostly surface as Boost
 * exceptions, except where an error code is taken on purpose.
 */
#include "platform/http/testing/HttpTestClient.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <stdexcept>

namespace tessaron::http::testing {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace asio = boost::asio;
using tcp = boost::asio::ip::tcp;

constexpr std::chrono::seconds kWait{30};

// Writes the request and reads the reply on a connected stream, each within kWait.
template <class Stream>
TestResponse Exchange(Stream& stream, bhttp::request<bhttp::string_body>& request) {
    beast::get_lowest_layer(stream).expires_after(kWait);
    bhttp::write(stream, request);
    // Local to the call, so bytes that arrive beyond this reply are lost. That suits callers that
    // send the next request only after they have the reply to the last.
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    // 64 MiB; a larger body makes the read throw. Beast's own limit for responses is lower.
    parser.body_limit(64 * 1024 * 1024);
    // The reply to HEAD may announce a Content-Length but carries no body, so without this the
    // parser would wait for bytes that never come.
    parser.skip(request.method() == bhttp::verb::head);
    bhttp::read(stream, buffer, parser);
    const auto& response = parser.get();
    TestResponse out;
    out.status = static_cast<int>(response.result_int());
    for (const auto& field : response) {
        // Repeated fields stay separate entries, and a Set-Cookie value is stored both here and in
        // setCookies.
        out.headers.push_back({std::string(field.name_string()), std::string(field.value())});
        if (beast::iequals(field.name_string(), "Set-Cookie"))
            out.setCookies.emplace_back(field.value());
    }
    out.body = response.body();
    return out;
}

// Connects from `source` (a local address such as 127.0.0.5, any port) when one is given.
void Connect(beast::tcp_stream& stream, const tcp::endpoint& endpoint, const std::string& source) {
    if (!source.empty()) {
        // A socket must be open before it can be bound, and the protocol has to be that of the
        // endpoint. The connect below opens a socket only when it is still closed, so the binding
        // holds. Port 0 lets the system choose one.
        stream.socket().open(endpoint.protocol());
        stream.socket().bind(tcp::endpoint(asio::ip::make_address(source), 0));
    }
    stream.connect(endpoint);
}

}  // namespace

std::string TestResponse::Header(std::string_view name) const {
    // Names compare without regard to case; a header with an empty value looks the same as a
    // missing one.
    for (const HttpHeader& h : headers)
        if (beast::iequals(h.name, name)) return h.value;
    return std::string();
}

std::string TestResponse::SetCookie(std::string_view name) const {
    // The name must be followed directly by "=", so asking for "sid" does not find "sid2=x". The
    // match is case-sensitive, and the result is the whole header value with its attributes, not
    // just the cookie's value.
    for (const std::string& c : setCookies)
        if (c.size() > name.size() && c.compare(0, name.size(), name) == 0 && c[name.size()] == '=')
            return c;
    return std::string();
}

HttpTestClient::HttpTestClient(std::string host, std::uint16_t port, bool tls)
    : m_host(std::move(host)), m_port(port), m_tls(tls) {}

HttpTestClient::~HttpTestClient() = default;

TestResponse HttpTestClient::Send(const std::string& method, const std::string& target,
                                  const std::string& body, const std::string& contentType,
                                  const std::vector<HttpHeader>& headers) {
    // The steps below depend on their order: later calls of set replace what the caller's headers
    // put in, while insert adds beside it.
    bhttp::request<bhttp::string_body> request;
    request.method_string(method);
    request.target(target);
    request.version(11);
    request.set(bhttp::field::host, m_host + ":" + std::to_string(m_port));
    // Insert keeps repeated names, so a test can send the same header twice, even a second Host.
    for (const HttpHeader& h : headers) request.insert(h.name, h.value);
    if (!contentType.empty()) request.set(bhttp::field::content_type, contentType);
    request.body() = body;
    // Sets Content-Length from the body. A POST needs it even when empty ("Content-Length: 0"); a
    // GET without a body goes out without one.
    if (!body.empty() || method == "POST") request.prepare_payload();
    // Sends "Connection: close", since the stream ends with this call.
    request.keep_alive(false);

    asio::io_context io;
    // Takes a numeric address only: there is no name lookup, and a host name makes make_address
    // throw.
    const tcp::endpoint endpoint(asio::ip::make_address(m_host), m_port);
    if (!m_tls) {
        beast::tcp_stream stream(io);
        stream.expires_after(kWait);
        Connect(stream, endpoint, m_source);
        return Exchange(stream, request);
    }
    asio::ssl::context context(asio::ssl::context::tls_client);
    // Test servers may use a self-signed certificate, which verification would refuse.
    context.set_verify_mode(asio::ssl::verify_none);
    beast::ssl_stream<beast::tcp_stream> stream(io, context);
    beast::get_lowest_layer(stream).expires_after(kWait);
    // TCP is connected on the layer below TLS; the handshake needs that connection in place.
    Connect(beast::get_lowest_layer(stream), endpoint, m_source);
    stream.handshake(asio::ssl::stream_base::client);
    return Exchange(stream, request);
}

std::string HttpTestClient::SendRaw(const std::string& bytes, int timeoutSeconds) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(std::chrono::seconds(timeoutSeconds));
    Connect(stream, tcp::endpoint(asio::ip::make_address(m_host), m_port), m_source);
    stream.expires_after(std::chrono::seconds(timeoutSeconds));
    // Written as given, with no header added, so malformed requests reach the server unchanged.
    asio::write(stream.socket(), asio::buffer(bytes));
    std::string reply;
    // Until the server closes or the time is up, whichever comes first.
    char buffer[4096];
    for (;;) {
        beast::error_code ec;
        stream.expires_after(std::chrono::seconds(timeoutSeconds));
        const size_t n = stream.read_some(asio::buffer(buffer), ec);
        // The end of the stream arrives as an error code too, so ec is the loop's only way out and
        // what came before it is kept.
        reply.append(buffer, n);
        if (ec) break;
    }
    return reply;
}

// ---------------------------------------------------------------------------------------------
struct KeptAliveClient::Socket {
    // Declared before the stream, which refers to it and has to be destroyed first.
    asio::io_context io;
    beast::tcp_stream stream{io};
};

KeptAliveClient::KeptAliveClient(const std::string& host, std::uint16_t port)
    : m_host(host), m_port(port) {}

KeptAliveClient::~KeptAliveClient() = default;

TestResponse KeptAliveClient::Get(const std::string& target,
                                  const std::vector<HttpHeader>& headers) {
    bhttp::request<bhttp::string_body> request(bhttp::verb::get, target, 11);
    request.set(bhttp::field::host, m_host + ":" + std::to_string(m_port));
    for (const HttpHeader& h : headers) request.insert(h.name, h.value);
    request.keep_alive(true);
    // At most two tries. The second runs on a new connection, and its failure goes to the caller.
    // A server that read the first request before the connection broke may see the GET twice.
    for (int attempt = 0;; ++attempt) {
        if (!m_socket) {
            m_socket = std::make_unique<Socket>();
            m_socket->stream.expires_after(kWait);
            // Outside the try block: a refused connection is reported at once and not tried again.
            m_socket->stream.connect(tcp::endpoint(asio::ip::make_address(m_host), m_port));
        }
        try {
            TestResponse out = Exchange(m_socket->stream, request);
            // Without a Connection header the socket is kept, since HTTP/1.1 connections stay open
            // by default. Only "close" drops it, and the next call then connects anew.
            if (!beast::iequals(out.Header("Connection"), "keep-alive") &&
                beast::iequals(out.Header("Connection"), "close"))
                m_socket.reset();
            return out;
        } catch (const std::exception&) {
            // The server closed the kept connection between two requests: once on a new one.
            m_socket.reset();
            if (attempt > 0) throw;
        }
    }
}

// ---------------------------------------------------------------------------------------------
struct SlowClients::Sockets {
    asio::io_context io;
    // Held by pointer, so the addresses that the constructor's open() hands out stay valid while
    // the vector grows.
    std::vector<std::unique_ptr<beast::tcp_stream>> streams;
};

SlowClients::SlowClients(const std::string& host, std::uint16_t port, int slowloris, int silent,
                         int idle, const std::string& source)
    : m_sockets(std::make_unique<Sockets>()), m_slowloris(slowloris) {
    const tcp::endpoint endpoint(asio::ip::make_address(host), port);
    // Connects one more stream and stores it; the returned pointer is only borrowed. If a
    // connection fails, the exception leaves the constructor and the ones already open are closed.
    auto open = [&] {
        auto stream = std::make_unique<beast::tcp_stream>(m_sockets->io);
        stream->expires_after(kWait);
        Connect(*stream, endpoint, source);
        m_sockets->streams.push_back(std::move(stream));
        return m_sockets->streams.back().get();
    };
    // These must come first: Trickle takes the first m_slowloris streams to be the unfinished
    // ones.
    for (int i = 0; i < slowloris; ++i) {
        // The blank line that would end the request head is left out, so the server has to go on
        // waiting for more.
        const std::string part = "GET / HTTP/1.1\r\nHost: " + host + "\r\nX-a: b\r\n";
        asio::write(open()->socket(), asio::buffer(part));
    }
    for (int i = 0; i < silent; ++i) open();
    for (int i = 0; i < idle; ++i) {
        beast::tcp_stream* stream = open();
        bhttp::request<bhttp::string_body> request(bhttp::verb::get, "/", 11);
        request.set(bhttp::field::host, host);
        request.keep_alive(true);
        // The answer is read in full and dropped; the connection stays open because the stream is
        // stored.
        Exchange(*stream, request);
    }
}

SlowClients::~SlowClients() = default;

void SlowClients::Trickle() {
    for (int i = 0; i < m_slowloris; ++i) {
        // A write error is ignored, since the server may already have closed this connection.
        beast::error_code ec;
        asio::write(m_sockets->streams[static_cast<size_t>(i)]->socket(),
                    asio::buffer(std::string_view("X-b: c\r\n")), ec);
    }
}

bool SlowClients::ClosedByServer(size_t index, int seconds) {
    // Throws std::out_of_range for an index beyond Size().
    beast::tcp_stream& stream = *m_sockets->streams.at(index);
    stream.expires_after(std::chrono::seconds(seconds));
    char buffer[4096];
    for (;;) {
        beast::error_code ec;
        stream.read_some(asio::buffer(buffer), ec);
        // Data that still arrives, such as an error reply, is read and dropped. Apart from the
        // timeout any error counts as closed, a reset as well as an orderly end.
        if (ec == beast::error::timeout) return false;
        if (ec) return true;
    }
}

size_t SlowClients::Size() const {
    return m_sockets->streams.size();
}

// ---------------------------------------------------------------------------------------------
struct WebSocketTestClient::Socket {
    // The WebSocket stream refers to it, so it is declared first and destroyed last.
    asio::io_context io;
    websocket::stream<beast::tcp_stream> ws{io};
    beast::flat_buffer buffer;
};

WebSocketTestClient::WebSocketTestClient(const std::string& host, std::uint16_t port,
                                         const std::string& target,
                                         const std::vector<HttpHeader>& headers)
    : m_socket(std::make_unique<Socket>()) {
    auto& lowest = beast::get_lowest_layer(m_socket->ws);
    lowest.expires_after(kWait);
    lowest.connect(tcp::endpoint(asio::ip::make_address(host), port));
    // Has to be set before the handshake, whose request it changes. The headers are captured by
    // value because the stream keeps the decorator after the constructor has returned.
    m_socket->ws.set_option(
        websocket::stream_base::decorator([headers](websocket::request_type& r) {
            for (const HttpHeader& h : headers) r.insert(h.name, h.value);
        }));
    // Taken so that the status of a refusal gets into the message: an answer of 403 gives
    // "WebSocket refused: 403" and the error's text.
    websocket::response_type response;
    beast::error_code ec;
    m_socket->ws.handshake(response, host + ":" + std::to_string(port), target, ec);
    if (ec)
        throw std::runtime_error("WebSocket refused: " + std::to_string(response.result_int()) +
                                 " " + ec.message());
}

WebSocketTestClient::~WebSocketTestClient() = default;

void WebSocketTestClient::Send(const std::string& text) {
    beast::get_lowest_layer(m_socket->ws).expires_after(kWait);
    // The mode stays on the stream until it is changed, so both send methods set it each time.
    m_socket->ws.text(true);
    m_socket->ws.write(asio::buffer(text));
}

void WebSocketTestClient::SendBinary(const std::string& bytes) {
    beast::get_lowest_layer(m_socket->ws).expires_after(kWait);
    m_socket->ws.binary(true);
    m_socket->ws.write(asio::buffer(bytes));
}

std::string WebSocketTestClient::Receive(bool* binary) {
    beast::get_lowest_layer(m_socket->ws).expires_after(kWait);
    // Reading appends to the buffer, so the last message would otherwise stand in front of this
    // one.
    m_socket->buffer.clear();
    m_socket->ws.read(m_socket->buffer);
    if (binary != nullptr) *binary = m_socket->ws.got_binary();
    return beast::buffers_to_string(m_socket->buffer.data());
}

void WebSocketTestClient::Close() {
    beast::get_lowest_layer(m_socket->ws).expires_after(kWait);
    beast::error_code ec;
    // Takes an error code, so closing a connection that is already broken does not throw.
    m_socket->ws.close(websocket::close_code::normal, ec);
    // Read until the server's close arrives.
    while (!ec) {
        m_socket->buffer.clear();
        m_socket->ws.read(m_socket->buffer, ec);
    }
}

}  // namespace tessaron::http::testing
