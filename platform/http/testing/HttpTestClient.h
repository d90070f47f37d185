// Test support: a small HTTP client for loopback tests (plain or TLS without certificate checks),
// a raw sender for requests no well-behaved client would make, and a WebSocket client.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/HttpServer.h"

namespace tessaron::http::testing {

struct TestResponse {
    int status = 0;
    std::vector<HttpHeader> headers;
    std::vector<std::string> setCookies;  // the Set-Cookie header values, in order
    std::string body;

    std::string Header(std::string_view name) const;  // first value, empty when missing
    // The Set-Cookie value of the named cookie, empty when none was set.
    std::string SetCookie(std::string_view name) const;
};

class HttpTestClient {
public:
    HttpTestClient(std::string host, std::uint16_t port, bool tls = false);
    ~HttpTestClient();
    HttpTestClient(const HttpTestClient&) = delete;
    HttpTestClient& operator=(const HttpTestClient&) = delete;

    // One request on a new connection. `headers` are added as given (a Cookie header included).
    TestResponse Send(const std::string& method, const std::string& target,
                      const std::string& body = {}, const std::string& contentType = {},
                      const std::vector<HttpHeader>& headers = {});
    TestResponse Get(const std::string& target, const std::vector<HttpHeader>& headers = {}) {
        return Send("GET", target, {}, {}, headers);
    }
    TestResponse PostForm(const std::string& target, const UrlPairs& fields,
                          const std::vector<HttpHeader>& headers = {}) {
        return Send("POST", target, BuildUrlEncoded(fields), "application/x-www-form-urlencoded",
                    headers);
    }

    // Writes the bytes on a new plain connection and returns everything the server sends until it
    // closes the connection or `timeoutSeconds` pass.
    std::string SendRaw(const std::string& bytes, int timeoutSeconds = 10);

    // Connects from this local address from now on (another loopback address such as
    // 127.0.0.5 plays another machine); empty: the system's choice.
    void ConnectFrom(std::string source) { m_source = std::move(source); }

private:
    std::string m_host;
    std::uint16_t m_port;
    bool m_tls;
    std::string m_source;
};

// One kept-alive plain connection for request after request (as a browser keeps one); opened
// again when the server has closed it.
class KeptAliveClient {
public:
    KeptAliveClient(const std::string& host, std::uint16_t port);
    ~KeptAliveClient();
    KeptAliveClient(const KeptAliveClient&) = delete;
    KeptAliveClient& operator=(const KeptAliveClient&) = delete;

    TestResponse Get(const std::string& target, const std::vector<HttpHeader>& headers = {});

private:
    struct Socket;
    std::string m_host;
    std::uint16_t m_port;
    std::unique_ptr<Socket> m_socket;
};

// Connections that hold a server's sockets without finishing a request: `slowloris` that sent
// part of a request head, `silent` that sent nothing, and `idle` kept-alive ones whose one request
// was answered. All are open when the constructor returns; they close with the object. They
// connect from `source` when one is given (another loopback address plays another machine).
class SlowClients {
public:
    SlowClients(const std::string& host, std::uint16_t port, int slowloris, int silent, int idle,
                const std::string& source = {});
    ~SlowClients();
    SlowClients(const SlowClients&) = delete;
    SlowClients& operator=(const SlowClients&) = delete;

    // Sends one more header line on every slowloris connection (as such a client does to stay).
    void Trickle();
    // Waits until the server has closed the connection `index` (slowloris first, then silent,
    // then idle); true when it did, false when it is still open after `seconds`.
    bool ClosedByServer(size_t index, int seconds = 30);
    size_t Size() const;

private:
    struct Sockets;
    std::unique_ptr<Sockets> m_sockets;
    int m_slowloris;
};

// One WebSocket over a plain connection; every call waits at most 30 s and throws
// std::runtime_error when the socket fails or the server refuses the upgrade.
class WebSocketTestClient {
public:
    WebSocketTestClient(const std::string& host, std::uint16_t port, const std::string& target,
                        const std::vector<HttpHeader>& headers = {});
    ~WebSocketTestClient();
    WebSocketTestClient(const WebSocketTestClient&) = delete;
    WebSocketTestClient& operator=(const WebSocketTestClient&) = delete;

    void Send(const std::string& text);
    void SendBinary(const std::string& bytes);
    // The next message; `binary` (when given) tells whether it came as a binary message.
    std::string Receive(bool* binary = nullptr);
    // Closes the socket and waits for the server's close.
    void Close();

private:
    struct Socket;
    std::unique_ptr<Socket> m_socket;
};

}  // namespace tessaron::http::testing
