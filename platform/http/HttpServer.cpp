#include "platform/http/HttpServer.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/MediaType.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/MultipartReader.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/ThreadPool.h>

#include <algorithm>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace tessaron::http {
namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view head) {
    return text.size() >= head.size() && EqualNoCase(text.substr(0, head.size()), head);
}

bool SplitsHeader(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool IsTokenChar(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) return false;
    return std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) ==
           std::string_view::npos;
}

bool IsCookieOctet(unsigned char c) {
    return c == 0x21 || (c >= 0x23 && c <= 0x2B) || (c >= 0x2D && c <= 0x3A) ||
           (c >= 0x3C && c <= 0x5B) || (c >= 0x5D && c <= 0x7E);
}

const std::string* FirstValue(const UrlPairs& pairs, std::string_view name) {
    for (const UrlPair& p : pairs)
        if (p.key == name) return &p.value;
    return nullptr;
}

// "a=b; c=d" of one Cookie header, in order; a piece without "=" is skipped.
void ParseCookieHeader(std::string_view text, UrlPairs& out) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(start, end - start);
        while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t'))
            piece.remove_prefix(1);
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t'))
            piece.remove_suffix(1);
        size_t eq = piece.find('=');
        if (eq != std::string_view::npos && eq > 0) {
            std::string_view value = piece.substr(eq + 1);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            out.push_back({std::string(piece.substr(0, eq)), std::string(value), true});
        }
        start = end + 1;
    }
}

// A decoded path with a ".." segment (also written %2E%2E or with %2F around it) could climb out
// of the folder a prefix route serves: such a request is refused before any route sees it.
bool HasDotDotSegment(std::string_view path) {
    for (size_t at = path.find(".."); at != std::string_view::npos; at = path.find("..", at + 1)) {
        const bool starts = at == 0 || path[at - 1] == '/' || path[at - 1] == '\\';
        const bool ends = at + 2 == path.size() || path[at + 2] == '/' || path[at + 2] == '\\';
        if (starts && ends) return true;
    }
    return false;
}

void SendPlain(HttpResponse& response, int status) {
    response = HttpResponse();
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    response.body = std::to_string(status) + " " + ReasonPhrase(status) + "\n";
}

}  // namespace

std::string ReasonPhrase(int status) {
    if (status < 100 || status > 599) return "Unknown";
    return Poco::Net::HTTPResponse::getReasonForStatus(
        static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
}

// ---------------------------------------------------------------------------------------------
std::string HttpRequest::Query(std::string_view name) const {
    const std::string* v = FirstValue(queryPairs, name);
    return v ? *v : std::string();
}

std::string HttpRequest::Form(std::string_view name) const {
    const std::string* v = FirstValue(form, name);
    return v ? *v : std::string();
}

std::string HttpRequest::Cookie(std::string_view name) const {
    const std::string* v = FirstValue(cookies, name);
    return v ? *v : std::string();
}

bool HttpRequest::HasCookie(std::string_view name) const {
    return FirstValue(cookies, name) != nullptr;
}

std::string HttpRequest::Header(std::string_view name) const {
    for (const HttpHeader& h : headers)
        if (EqualNoCase(h.name, name)) return h.value;
    return std::string();
}

std::string HttpCookie::HeaderValue() const {
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
            return IsTokenChar(static_cast<unsigned char>(c));
        }))
        throw std::invalid_argument("cookie name is not a token");
    if (!std::all_of(value.begin(), value.end(),
                     [](char c) { return IsCookieOctet(static_cast<unsigned char>(c)); }))
        throw std::invalid_argument("cookie value holds a byte a cookie cannot carry");
    if (!std::all_of(path.begin(), path.end(), [](char c) {
            auto u = static_cast<unsigned char>(c);
            return u >= 0x20 && u < 0x7F && c != ';';
        }))
        throw std::invalid_argument("cookie path holds a byte a cookie cannot carry");
    std::string out = name + "=" + value;
    if (!path.empty()) out += "; Path=" + path;
    if (maxAgeSeconds) out += "; Max-Age=" + std::to_string(std::max<long long>(0, *maxAgeSeconds));
    if (secure) out += "; Secure";
    if (httpOnly) out += "; HttpOnly";
    switch (sameSite) {
        case SameSite::Lax:
            out += "; SameSite=Lax";
            break;
        case SameSite::Strict:
            out += "; SameSite=Strict";
            break;
        case SameSite::None:
            out += "; SameSite=None";
            break;
        case SameSite::Unset:
            break;
    }
    return out;
}

void HttpResponse::AddHeader(std::string name, std::string value) {
    if (name.empty() || SplitsHeader(name) || SplitsHeader(value) ||
        name.find(':') != std::string::npos)
        throw std::invalid_argument("header name or value would split the header");
    headers.push_back({std::move(name), std::move(value)});
}

void HttpResponse::Redirect(std::string location, int code) {
    if (code < 300 || code > 399) code = 303;
    status = code;
    body.clear();
    AddHeader("Location", std::move(location));
}

// ---------------------------------------------------------------------------------------------
class HttpServer::Impl {
public:
    class Handler : public Poco::Net::HTTPRequestHandler {
    public:
        Handler(const HttpServer& server, const HttpServerOptions& options)
            : server_(server), options_(options) {}
        void handleRequest(Poco::Net::HTTPServerRequest& in,
                           Poco::Net::HTTPServerResponse& out) override;

    private:
        // Builds the request; false (with `status` set) when it must be refused before any route.
        bool Read(Poco::Net::HTTPServerRequest& in, HttpRequest& request, int& status);

        const HttpServer& server_;
        const HttpServerOptions& options_;
    };

    class Factory : public Poco::Net::HTTPRequestHandlerFactory {
    public:
        Factory(const HttpServer& server, const HttpServerOptions& options)
            : server_(server), options_(options) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(
            const Poco::Net::HTTPServerRequest&) override {
            return new Handler(server_, options_);
        }

    private:
        const HttpServer& server_;
        const HttpServerOptions& options_;
    };

    ~Impl() {
        if (server) server->stopAll(true);
        server.reset();
        if (pool) pool->joinAll();
        if (sslInitialised) Poco::Net::uninitializeSSL();
    }

    std::unique_ptr<Poco::ThreadPool> pool;
    std::unique_ptr<Poco::Net::HTTPServer> server;
    std::uint16_t port = 0;
    bool secure = false;
    bool sslInitialised = false;
};

bool HttpServer::Impl::Handler::Read(Poco::Net::HTTPServerRequest& in, HttpRequest& request,
                                     int& status) {
    request.method = in.getMethod();
    request.target = in.getURI();
    request.secure = !options_.certificateFile.empty() && !options_.privateKeyFile.empty();
    request.peer = in.clientAddress().host().toString();
    const size_t q = request.target.find('?');
    const std::string rawPath = request.target.substr(0, q);
    if (q != std::string::npos) request.query = request.target.substr(q + 1);
    if (const size_t hash = request.query.find('#'); hash != std::string::npos)
        request.query.resize(hash);
    request.path = UrlDecode(rawPath, false);
    if (request.path.empty() || request.path.front() != '/' ||
        request.path.find('\0') != std::string::npos || HasDotDotSegment(request.path)) {
        status = 400;
        return false;
    }
    request.queryPairs = ParseUrlEncoded(request.query);
    for (const auto& [name, value] : in) {
        request.headers.push_back({name, value});
        if (EqualNoCase(name, "Cookie")) ParseCookieHeader(value, request.cookies);
    }

    // The body, bounded whatever the request claims about its length.
    if (in.hasContentLength() &&
        in.getContentLength64() > static_cast<Poco::Int64>(options_.maxBodyBytes)) {
        status = 413;
        return false;
    }
    if (in.hasContentLength() || in.getChunkedTransferEncoding()) {
        std::istream& stream = in.stream();
        std::string chunk(16384, '\0');
        while (stream) {
            stream.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            request.body.append(chunk.data(), static_cast<size_t>(stream.gcount()));
            if (request.body.size() > options_.maxBodyBytes) {
                status = 413;
                return false;
            }
        }
    }

    const std::string contentType = in.getContentType();
    if (StartsWithNoCase(contentType, "application/x-www-form-urlencoded")) {
        request.form = ParseUrlEncoded(request.body);
    } else if (StartsWithNoCase(contentType, "multipart/form-data")) {
        // Read with the multipart reader rather than HTMLForm, which would mix the query into the
        // form.
        try {
            const std::string boundary = Poco::Net::MediaType(contentType).getParameter("boundary");
            std::istringstream body(request.body);
            Poco::Net::MultipartReader reader(body, boundary);
            while (reader.hasNextPart()) {
                Poco::Net::MessageHeader header;
                reader.nextPart(header);
                std::string disposition;
                Poco::Net::NameValueCollection params;
                Poco::Net::MessageHeader::splitParameters(header.get("Content-Disposition", ""),
                                                          disposition, params);
                std::string value{std::istreambuf_iterator<char>(reader.stream()),
                                  std::istreambuf_iterator<char>()};
                if (params.has("filename") || !params.has("name"))
                    continue;  // files are not taken here
                if (request.form.size() >= 1000) throw Poco::DataException("too many form fields");
                request.form.push_back({params.get("name"), std::move(value), true});
            }
        } catch (const Poco::Exception&) {
            status = 400;
            return false;
        }
    }
    return true;
}

void HttpServer::Impl::Handler::handleRequest(Poco::Net::HTTPServerRequest& in,
                                              Poco::Net::HTTPServerResponse& out) {
    HttpRequest request;
    HttpResponse response;
    int status = 0;
    if (Read(in, request, status)) {
        server_.Serve(request, response);
    } else {
        SendPlain(response, status);
        out.setKeepAlive(false);  // the rest of a refused body is not read
    }
    try {
        out.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(response.status),
                               ReasonPhrase(response.status));
        if (!response.contentType.empty()) out.setContentType(response.contentType);
        for (const HttpHeader& h : response.headers) out.add(h.name, h.value);
        for (const HttpCookie& c : response.cookies) out.add("Set-Cookie", c.HeaderValue());
    } catch (const std::exception& e) {
        if (options_.onError) options_.onError(std::string("response not sent: ") + e.what());
        out.clear();
        SendPlain(response, 500);
        out.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR);
        out.setContentType(response.contentType);
    }
    out.sendBuffer(response.body.data(), response.body.size());
}

// ---------------------------------------------------------------------------------------------
HttpServer::HttpServer(HttpServerOptions options) : options_(std::move(options)) {}

HttpServer::~HttpServer() {
    Stop();
}

void HttpServer::Route(std::string method, std::string path, HttpHandler handler) {
    routes_.push_back({std::move(method), std::move(path), false, std::move(handler)});
}

void HttpServer::RoutePrefix(std::string method, std::string prefix, HttpHandler handler) {
    routes_.push_back({std::move(method), std::move(prefix), true, std::move(handler)});
}

void HttpServer::Serve(const HttpRequest& request, HttpResponse& response) const {
    const std::string method = request.method == "HEAD" ? std::string("GET") : request.method;
    const RouteEntry* found = nullptr;
    bool pathKnown = false;
    std::vector<std::string> allowed;
    for (const RouteEntry& r : routes_) {
        const bool matches =
            r.prefix ? request.path.compare(0, r.path.size(), r.path) == 0 : request.path == r.path;
        if (!matches) continue;
        pathKnown = true;
        if (r.method != method) {
            if (std::find(allowed.begin(), allowed.end(), r.method) == allowed.end())
                allowed.push_back(r.method);
            continue;
        }
        // An exact route beats every prefix; a longer prefix beats a shorter one.
        if (!found || (found->prefix && (!r.prefix || r.path.size() > found->path.size())))
            found = &r;
    }
    if (!found) {
        SendPlain(response, pathKnown ? 405 : 404);
        if (pathKnown) {
            std::string allow;
            for (const std::string& m : allowed) allow += (allow.empty() ? "" : ", ") + m;
            response.AddHeader("Allow", allow);
        }
        return;
    }
    try {
        found->handler(request, response);
    } catch (const std::exception& e) {
        if (options_.onError)
            options_.onError(std::string("route ") + found->path + " failed: " + e.what());
        SendPlain(response, 500);
    } catch (...) {
        if (options_.onError) options_.onError(std::string("route ") + found->path + " failed");
        SendPlain(response, 500);
    }
    if (request.method == "HEAD") response.body.clear();
}

void HttpServer::Start() {
    if (impl_) return;
    auto impl = std::make_unique<Impl>();
    const bool tls = !options_.certificateFile.empty() && !options_.privateKeyFile.empty();
    try {
        Poco::Net::SocketAddress address(options_.host, options_.port);
        std::unique_ptr<Poco::Net::ServerSocket> socket;
        if (tls) {
            Poco::Net::initializeSSL();
            impl->sslInitialised = true;
            Poco::Net::Context::Params params;
            params.certificateFile = options_.certificateFile;
            params.privateKeyFile = options_.privateKeyFile;
            params.verificationMode = Poco::Net::Context::VERIFY_NONE;
            params.loadDefaultCAs = false;
            params.cipherList = "DEFAULT:!aNULL:!eNULL:!MD5:!RC4:!3DES";
            Poco::Net::Context::Ptr context =
                new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, params);
            context->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
            socket = std::make_unique<Poco::Net::SecureServerSocket>(context);
        } else {
            socket = std::make_unique<Poco::Net::ServerSocket>();
        }
        socket->bind(address, true,
                     false);  // no SO_REUSEPORT: a second server must not share the port
        socket->listen(std::max(16, options_.maxQueued));
        impl->port = socket->address().port();
        impl->secure = tls;

        Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
        const int threads = std::max(2, options_.threads);
        params->setMaxThreads(threads);
        params->setMaxQueued(std::max(1, options_.maxQueued));
        params->setTimeout(Poco::Timespan(options_.timeout.count(), 0));
        params->setKeepAlive(true);
        params->setKeepAliveTimeout(Poco::Timespan(options_.timeout.count(), 0));
        params->setMaxKeepAliveRequests(1000);
        impl->pool = std::make_unique<Poco::ThreadPool>(2, threads + 1);
        impl->server = std::make_unique<Poco::Net::HTTPServer>(new Impl::Factory(*this, options_),
                                                               *impl->pool, *socket, params);
        impl->server->start();
    } catch (const Poco::Exception& e) {
        throw std::runtime_error("cannot serve HTTP on " + options_.host + ":" +
                                 std::to_string(options_.port) + ": " + e.displayText());
    }
    impl_ = std::move(impl);
}

void HttpServer::Stop() {
    impl_.reset();
}

std::uint16_t HttpServer::Port() const {
    return impl_ ? impl_->port : 0;
}

bool HttpServer::IsSecure() const {
    return impl_ && impl_->secure;
}

}  // namespace tessaron::http
