#include "platform/http/testing/HttpTestClient.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>

#include <memory>

namespace tessaron::http::testing {
namespace {

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::string TestResponse::Header(std::string_view name) const {
    for (const HttpHeader& h : headers)
        if (SameName(h.name, name)) return h.value;
    return std::string();
}

std::string TestResponse::SetCookie(std::string_view name) const {
    for (const std::string& c : setCookies)
        if (c.size() > name.size() && c.compare(0, name.size(), name) == 0 && c[name.size()] == '=')
            return c;
    return std::string();
}

HttpTestClient::HttpTestClient(std::string host, std::uint16_t port, bool tls)
    : host_(std::move(host)), port_(port), tls_(tls) {
    if (tls_) Poco::Net::initializeSSL();
}

HttpTestClient::~HttpTestClient() {
    if (tls_) Poco::Net::uninitializeSSL();
}

TestResponse HttpTestClient::Send(const std::string& method, const std::string& target,
                                  const std::string& body, const std::string& contentType,
                                  const std::vector<HttpHeader>& headers) {
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    if (tls_) {
        Poco::Net::Context::Ptr context = new Poco::Net::Context(
            Poco::Net::Context::TLS_CLIENT_USE, "", Poco::Net::Context::VERIFY_NONE);
        session = std::make_unique<Poco::Net::HTTPSClientSession>(host_, port_, context);
    } else {
        session = std::make_unique<Poco::Net::HTTPClientSession>(host_, port_);
    }
    session->setTimeout(Poco::Timespan(30, 0));
    Poco::Net::HTTPRequest request(method, target, Poco::Net::HTTPMessage::HTTP_1_1);
    for (const HttpHeader& h : headers) request.add(h.name, h.value);
    if (!contentType.empty()) request.setContentType(contentType);
    if (!body.empty() || method == "POST")
        request.setContentLength64(static_cast<Poco::Int64>(body.size()));
    session->sendRequest(request) << body;

    Poco::Net::HTTPResponse response;
    std::istream& in = session->receiveResponse(response);
    TestResponse out;
    out.status = static_cast<int>(response.getStatus());
    for (const auto& [name, value] : response) {
        out.headers.push_back({name, value});
        if (SameName(name, "Set-Cookie")) out.setCookies.push_back(value);
    }
    Poco::StreamCopier::copyToString(in, out.body);
    return out;
}

std::string HttpTestClient::SendRaw(const std::string& bytes, int timeoutSeconds) {
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress(host_, port_));
    socket.setReceiveTimeout(Poco::Timespan(timeoutSeconds, 0));
    socket.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
    std::string reply;
    char buffer[4096];
    try {
        for (;;) {
            int n = socket.receiveBytes(buffer, sizeof buffer);
            if (n <= 0) break;
            reply.append(buffer, static_cast<size_t>(n));
        }
    } catch (const Poco::TimeoutException&) {
    } catch (const Poco::Net::NetException&) {
    }
    return reply;
}

}  // namespace tessaron::http::testing
