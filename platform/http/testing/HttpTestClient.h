// Test support: a small HTTP client for loopback tests (plain or TLS without certificate checks),
// and a raw sender for requests no well-behaved client would make.
#pragma once

#include <cstdint>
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

private:
    std::string host_;
    std::uint16_t port_;
    bool tls_;
};

}  // namespace tessaron::http::testing
