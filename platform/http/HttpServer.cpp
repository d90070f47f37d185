#include "platform/http/HttpServer.h"

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "platform/net/SocketStream.h"

namespace tessaron::http {
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace asio = boost::asio;
using tcp = boost::asio::ip::tcp;
}  // namespace tessaron::http

namespace tessaron::http {
namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
    return beast::iequals(a, b);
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

// The path with every run of "/" written as one: "/a//b" names the page "/a/b".
std::string CollapseSlashes(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path)
        if (c != '/' || out.empty() || out.back() != '/') out += c;
    return out;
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
    const beast::string_view text = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
    if (text.empty() || text.front() == '<') return "Unknown";
    return std::string(text);
}

bool IsIpAddress(const std::string& text) {
    beast::error_code ec;
    asio::ip::make_address(text, ec);
    return !ec;
}

std::string NormalizeIpAddress(const std::string& text) {
    beast::error_code ec;
    const asio::ip::address address = asio::ip::make_address(text, ec);
    if (ec) return text;
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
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
// Multipart form posts: the named fields that are not files.

namespace {

std::string_view TrimSpace(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The parameters of a header value such as `form-data; name="a"; filename="b"`, names in lower
// case; the value before the first ";" under "".
std::vector<std::pair<std::string, std::string>> HeaderParameters(std::string_view value) {
    std::vector<std::pair<std::string, std::string>> out;
    bool first = true;
    size_t start = 0;
    while (start <= value.size()) {
        // A ";" inside quotes does not end a parameter.
        size_t end = start;
        bool quoted = false;
        while (end < value.size() && (quoted || value[end] != ';')) {
            if (value[end] == '"') quoted = !quoted;
            ++end;
        }
        std::string_view piece = TrimSpace(value.substr(start, end - start));
        if (first) {
            out.emplace_back(std::string(), std::string(piece));
            first = false;
        } else if (const size_t eq = piece.find('='); eq != std::string_view::npos) {
            std::string name(TrimSpace(piece.substr(0, eq)));
            for (char& c : name)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            std::string_view v = TrimSpace(piece.substr(eq + 1));
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            out.emplace_back(std::move(name), std::string(v));
        }
        start = end + 1;
    }
    return out;
}

const std::string* Parameter(const std::vector<std::pair<std::string, std::string>>& params,
                             std::string_view name) {
    for (const auto& [key, value] : params)
        if (key == name) return &value;
    return nullptr;
}

// False when the body is no well-formed multipart body of that boundary or has too many parts.
bool ParseMultipart(std::string_view body, const std::string& boundary, UrlPairs& form) {
    if (boundary.empty() || boundary.size() > 200) return false;
    const std::string delimiter = "--" + boundary;
    if (body.substr(0, delimiter.size()) != delimiter) return false;
    size_t at = delimiter.size();
    size_t parts = 0;
    for (;;) {
        if (body.substr(at, 2) == "--") return true;  // the closing delimiter
        if (body.substr(at, 2) != "\r\n") return false;
        at += 2;
        const size_t headersEnd = body.find("\r\n\r\n", at);
        if (headersEnd == std::string_view::npos) return false;
        const std::string_view headers = body.substr(at, headersEnd - at + 2);
        const size_t contentStart = headersEnd + 4;
        const size_t contentEnd = body.find("\r\n" + delimiter, contentStart);
        if (contentEnd == std::string_view::npos) return false;
        if (++parts > 1000) return false;

        std::vector<std::pair<std::string, std::string>> disposition;
        for (size_t line = 0; line < headers.size();) {
            const size_t eol = headers.find("\r\n", line);
            const std::string_view text = headers.substr(line, eol - line);
            if (const size_t colon = text.find(':');
                colon != std::string_view::npos &&
                EqualNoCase(TrimSpace(text.substr(0, colon)), "Content-Disposition"))
                disposition = HeaderParameters(text.substr(colon + 1));
            line = eol + 2;
        }
        const std::string* name = Parameter(disposition, "name");
        if (name && !Parameter(disposition, "filename"))  // files are not taken here
            form.push_back(
                {*name, std::string(body.substr(contentStart, contentEnd - contentStart)), true});
        at = contentEnd + 2 + delimiter.size();
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
namespace {

// One admitted connection's place under the caps. Its fields are guarded by the server's count
// mutex.
struct Place {
    std::string address;
    bool evicted = false;  // closed to make room for a newcomer: its place is given back already
    bool idle = false;     // waiting for a request head, listed in its address's idle list
    std::list<Place*>::iterator at;
    // Closes the connection from any thread (set by the connection before it is first idle).
    std::function<void()> close;
};

// The connections of one address: how many, and those waiting for a request head, longest first.
struct AddressState {
    size_t count = 0;
    std::list<Place*> idle;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The server's state shared by its connections. Members the connections count in are declared
// before the I/O context: connections still queued in it end when it is destroyed.

class HttpServer::Impl {
public:
    Impl(const HttpServer& owner, const HttpServerOptions& settings)
        : server(owner),
          options(settings),
          pool(static_cast<size_t>(std::max(1, settings.threads))),
          acceptor(io) {}

    // A connection from `address` comes in: its place when it may be served, null when it is
    // beyond a cap and gets 503. Every place is given back with Leave.
    //
    // When all places are taken, a newcomer whose address holds fewer connections than another
    // address still gets in: the oldest idle connection (one waiting for a request head) of the
    // address holding the most is closed to make room, so that a few addresses filling the cap
    // cannot keep every other browser out. A newcomer from the address holding the most, or when
    // no such idle connection exists, is refused.
    std::unique_ptr<Place> Enter(const std::string& address) {
        std::lock_guard<std::mutex> lock(countMutex);
        const auto found = perAddress.find(address);
        const size_t count = found == perAddress.end() ? 0 : found->second.count;
        if (count >= options.maxConnectionsPerAddress) return nullptr;
        if (total >= options.maxConnections && !EvictFor(count)) return nullptr;
        ++total;
        SetCount(address, count + 1);
        auto place = std::make_unique<Place>();
        place->address = address;
        return place;
    }
    void Leave(Place& place) {
        std::lock_guard<std::mutex> lock(countMutex);
        if (place.evicted) return;  // its place went to another already
        AddressState& state = perAddress[place.address];
        if (place.idle) state.idle.erase(place.at);
        place.idle = false;
        --total;
        SetCount(place.address, state.count - 1);
    }
    // The connection waits for its next request head: it may be closed for a newcomer. False
    // when it has been already.
    bool Idle(Place& place) {
        std::lock_guard<std::mutex> lock(countMutex);
        if (place.evicted) return false;
        if (!place.idle) {
            AddressState& state = perAddress[place.address];
            place.at = state.idle.insert(state.idle.end(), &place);
            place.idle = true;
        }
        return true;
    }
    // A request head has arrived: the connection is no longer idle. False when it was closed
    // for a newcomer meanwhile (its request is not served).
    bool Busy(Place& place) {
        std::lock_guard<std::mutex> lock(countMutex);
        if (place.evicted) return false;
        if (place.idle) perAddress[place.address].idle.erase(place.at);
        place.idle = false;
        return true;
    }
    size_t OpenConnections() {
        std::lock_guard<std::mutex> lock(countMutex);
        return total;
    }
    // Refused connections get their 503 from a bounded number of slots, a few per address so that
    // one address refused again and again does not take the replies of the others; beyond them
    // they are closed.
    bool TakeRefusalSlot(const std::string& address) {
        std::lock_guard<std::mutex> lock(countMutex);
        size_t& mine = refusingPerAddress[address];
        if (refusing >= kRefusalSlots || mine >= kRefusalSlotsPerAddress) {
            if (mine == 0) refusingPerAddress.erase(address);
            return false;
        }
        ++refusing;
        ++mine;
        return true;
    }
    void GiveRefusalSlot(const std::string& address) {
        std::lock_guard<std::mutex> lock(countMutex);
        --refusing;
        auto it = refusingPerAddress.find(address);
        if (it != refusingPerAddress.end() && --it->second == 0) refusingPerAddress.erase(it);
    }

    // Runs `job` on a worker; jobs of the same non-empty key one after the other, in order.
    void Run(const std::string& key, std::function<void()> job) {
        if (key.empty()) {
            asio::post(pool, std::move(job));
            return;
        }
        {
            std::lock_guard<std::mutex> lock(orderMutex);
            auto [it, fresh] = ordered.try_emplace(key);
            if (!fresh) {
                it->second.push_back(std::move(job));
                return;
            }
        }
        asio::post(pool, [this, key, job = std::move(job)] { RunInOrder(key, job); });
    }

    void RunInOrder(const std::string& key, const std::function<void()>& job) {
        job();
        std::function<void()> next;
        {
            std::lock_guard<std::mutex> lock(orderMutex);
            auto it = ordered.find(key);
            if (it->second.empty()) {
                ordered.erase(it);
                return;
            }
            next = std::move(it->second.front());
            it->second.pop_front();
        }
        // Posted again rather than run here, so that other keys' jobs get their turn.
        asio::post(pool, [this, key, next = std::move(next)] { RunInOrder(key, next); });
    }

    const WebSocketRoute* FindWebSocket(const std::string& path) const {
        for (const WebSocketEntry& w : server.m_webSockets)
            if (w.path == path) return &w.route;
        return nullptr;
    }
    const std::vector<HttpHeader>& CommonHeaders() const { return server.m_commonHeaders; }
    std::string OrderKeyOf(const HttpRequest& request) const {
        return server.m_orderKey ? server.m_orderKey(request) : std::string();
    }

    void Accept();
    void RefuseAtOnce(tcp::socket& socket);

private:
    static constexpr size_t kRefusalSlots = 256;
    static constexpr size_t kRefusalSlotsPerAddress = 8;

    // Under countMutex: the address now holds `count` connections.
    void SetCount(const std::string& address, size_t count) {
        AddressState& state = perAddress[address];
        if (state.count > 0) byCount.erase({state.count, address});
        state.count = count;
        if (count > 0)
            byCount.insert({count, address});
        else
            perAddress.erase(address);
    }

    // Under countMutex, all places taken: closes the oldest idle connection of the address that
    // holds the most, when it holds at least two more than `count` (so that two addresses never
    // take places from each other in turn). True when one was closed.
    bool EvictFor(size_t count) {
        int looked = 0;
        for (auto it = byCount.rbegin(); it != byCount.rend() && it->first > count + 1; ++it) {
            if (++looked > 64) break;  // a bounded search: a flood must not make it costly
            const std::string holder = it->second;
            AddressState& state = perAddress[holder];
            if (state.idle.empty()) continue;
            Place* victim = state.idle.front();
            state.idle.pop_front();
            victim->idle = false;
            victim->evicted = true;
            --total;
            SetCount(holder, state.count - 1);
            if (victim->close) victim->close();
            return true;
        }
        return false;
    }

public:
    const HttpServer& server;
    const HttpServerOptions& options;
    std::mutex countMutex;
    size_t total = 0;
    std::unordered_map<std::string, AddressState> perAddress;
    // The addresses that hold connections, by how many they hold.
    std::set<std::pair<size_t, std::string>> byCount;
    size_t refusing = 0;
    std::unordered_map<std::string, size_t> refusingPerAddress;
    std::mutex orderMutex;
    std::unordered_map<std::string, std::deque<std::function<void()>>> ordered;
    std::optional<asio::ssl::context> tls;
    asio::io_context io;
    // After the I/O context: jobs still queued when the server stops hold connections, whose
    // streams must end while the context they belong to is still there.
    asio::thread_pool pool;
    tcp::acceptor acceptor;
    asio::steady_timer acceptPause{io};
    std::vector<std::thread> threads;
    std::uint16_t port = 0;
};

namespace {

template <class Stream>
constexpr bool kIsTls = !std::is_same_v<Stream, beast::tcp_stream>;

void ApplyResponse(const HttpResponse& in, const std::vector<HttpHeader>& common,
                   bhttp::response<bhttp::string_body>& out) {
    out.result(static_cast<unsigned>(in.status));
    if (!in.contentType.empty()) out.set(bhttp::field::content_type, in.contentType);
    for (const HttpHeader& h : in.headers) out.insert(h.name, h.value);
    for (const HttpHeader& h : common)
        if (out.find(h.name) == out.end()) out.insert(h.name, h.value);
    for (const HttpCookie& c : in.cookies) out.insert(bhttp::field::set_cookie, c.HeaderValue());
    out.body() = in.body;
}

// Turns a parsed request into the value the routes see; false (with `status`) when it must be
// refused before any route.
bool BuildRequest(bhttp::request<bhttp::string_body>&& in, const std::string& peer, bool secure,
                  HttpRequest& request, int& status) {
    request.method = std::string(in.method_string());
    request.target = std::string(in.target());
    request.secure = secure;
    request.peer = peer;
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
    for (const auto& field : in) {
        request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
        if (EqualNoCase(field.name_string(), "Cookie"))
            ParseCookieHeader(field.value(), request.cookies);
    }
    request.body = std::move(in.body());

    const std::string contentType = request.Header("Content-Type");
    if (StartsWithNoCase(contentType, "application/x-www-form-urlencoded")) {
        request.form = ParseUrlEncoded(request.body);
    } else if (StartsWithNoCase(contentType, "multipart/form-data")) {
        const auto params = HeaderParameters(contentType);
        const std::string* boundary = Parameter(params, "boundary");
        if (!boundary || !ParseMultipart(request.body, *boundary, request.form)) {
            status = 400;
            return false;
        }
    }
    return true;
}

// One WebSocket connection: reads messages and hands them to the route's handlers on the
// workers, in order; writes what the route sends, one message at a time.
template <class Stream>
class WebSocketConnection : public WebSocketPeer,
                            public std::enable_shared_from_this<WebSocketConnection<Stream>> {
public:
    WebSocketConnection(HttpServer::Impl& impl, Stream&& stream, std::unique_ptr<Place> place)
        : m_impl(impl), m_ws(std::move(stream)), m_place(std::move(place)) {}
    ~WebSocketConnection() override { m_impl.Leave(*m_place); }

    void Start(bhttp::request<bhttp::string_body> upgrade, const WebSocketRoute& route,
               std::shared_ptr<HttpRequest> request) {
        m_upgrade = std::move(upgrade);
        m_key = "\x01ws" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
        auto self = this->shared_from_this();
        m_impl.Run(m_key, [self, route, request] {
            bool accepted = false;
            try {
                accepted = route(*request, self, self->m_handlers);
            } catch (const std::exception& e) {
                if (self->m_impl.options.onError)
                    self->m_impl.options.onError(std::string("WebSocket route failed: ") +
                                                 e.what());
            }
            asio::post(self->m_ws.get_executor(), [self, accepted] { self->Accepted(accepted); });
        });
    }

    void Send(std::string text) override { Queue(std::move(text), false); }
    void SendBinary(std::string bytes) override { Queue(std::move(bytes), true); }

    void Close() override {
        auto self = this->shared_from_this();
        asio::post(m_ws.get_executor(), [self] {
            if (self->m_closed || self->m_closing) return;
            self->m_closing = true;
            self->m_ws.async_close(websocket::close_code::normal,
                                   [self](beast::error_code) { self->Ended(); });
        });
    }

private:
    void Queue(std::string message, bool binary) {
        auto self = this->shared_from_this();
        asio::post(m_ws.get_executor(), [self, message = std::move(message), binary]() mutable {
            if (self->m_closed) return;
            self->m_outbox.push_back({std::move(message), binary});
            if (self->m_outbox.size() == 1) self->WriteNext();
        });
    }

    void Accepted(bool accepted) {
        auto self = this->shared_from_this();
        if (!accepted) {
            // Refused: a plain 403 on the connection, then it closes.
            auto response = std::make_shared<bhttp::response<bhttp::string_body>>();
            response->result(bhttp::status::forbidden);
            response->set(bhttp::field::content_type, "text/plain; charset=utf-8");
            response->body() = m_handlers.refusal.empty() ? std::string("403 Forbidden\n")
                                                          : m_handlers.refusal + "\n";
            m_handlers = {};
            response->keep_alive(false);
            response->prepare_payload();
            beast::get_lowest_layer(m_ws).expires_after(m_impl.options.writeTimeout);
            bhttp::async_write(m_ws.next_layer(), *response,
                               [self, response](beast::error_code, size_t) {
                                   beast::error_code ec;
                                   beast::get_lowest_layer(self->m_ws)
                                       .socket()
                                       .shutdown(tcp::socket::shutdown_send, ec);
                               });
            return;
        }
        beast::get_lowest_layer(m_ws).expires_never();
        // The socket is closed when nothing arrives within the route's idle time; no pings keep
        // a silent page's socket open.
        auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeouts.idle_timeout = m_handlers.idleTimeout;
        timeouts.keep_alive_pings = false;
        m_ws.set_option(timeouts);
        m_ws.read_message_max(m_impl.options.maxBodyBytes);
        m_ws.async_accept(m_upgrade, [self](beast::error_code ec) {
            if (ec) return self->Ended();
            self->Read();
        });
    }

    void Read() {
        auto self = this->shared_from_this();
        m_ws.async_read(m_buffer, [self](beast::error_code ec, size_t) {
            if (ec) return self->Ended();
            std::string message = beast::buffers_to_string(self->m_buffer.data());
            self->m_buffer.consume(self->m_buffer.size());
            const bool binary = self->m_ws.got_binary();
            self->m_impl.Run(self->m_key, [self, message = std::move(message), binary] {
                const auto& handler =
                    binary ? self->m_handlers.onBinary : self->m_handlers.onMessage;
                if (!handler) return;
                try {
                    handler(message);
                } catch (const std::exception& e) {
                    if (self->m_impl.options.onError)
                        self->m_impl.options.onError(std::string("WebSocket message failed: ") +
                                                     e.what());
                }
            });
            self->Read();
        });
    }

    void WriteNext() {
        auto self = this->shared_from_this();
        m_ws.binary(m_outbox.front().binary);
        m_ws.async_write(asio::buffer(m_outbox.front().bytes),
                         [self](beast::error_code ec, size_t) {
                             if (ec) return self->Ended();
                             self->m_outbox.pop_front();
                             if (!self->m_outbox.empty()) self->WriteNext();
                         });
    }

    // On the strand: the socket is done; the route hears of it once, after its messages.
    void Ended() {
        if (m_closed) return;
        m_closed = true;
        m_outbox.clear();
        auto self = this->shared_from_this();
        m_impl.Run(m_key, [self] {
            if (self->m_handlers.onClose) self->m_handlers.onClose();
            self->m_handlers = {};  // the route's handlers may hold the peer: let both go
        });
    }

    HttpServer::Impl& m_impl;
    websocket::stream<Stream> m_ws;
    std::unique_ptr<Place> m_place;  // never idle: an open socket is not closed for a newcomer
    std::string m_key;
    bhttp::request<bhttp::string_body> m_upgrade;
    beast::flat_buffer m_buffer;
    struct Outgoing {
        std::string bytes;
        bool binary;
    };
    std::deque<Outgoing> m_outbox;
    WebSocketHandlers m_handlers;
    bool m_closing = false;
    bool m_closed = false;
};

// A TCP connection a route relays to: its socket lives on a strand of the I/O context, so its
// completions and posted jobs run one at a time on the I/O threads.
class TcpRelayStream : public RelayStream, public std::enable_shared_from_this<TcpRelayStream> {
public:
    explicit TcpRelayStream(tcp::socket socket) : m_socket(std::move(socket)) {}

    void Write(std::string bytes, std::function<void(bool ok)> done) override {
        auto buffer = std::make_shared<std::string>(std::move(bytes));
        asio::async_write(m_socket, asio::buffer(*buffer),
                          [self = shared_from_this(), buffer, done = std::move(done)](
                              beast::error_code ec, size_t) { done(!ec); });
    }

    void Read(std::function<void(bool ok, std::string bytes)> done) override {
        m_socket.async_read_some(
            asio::buffer(m_buffer),
            [self = shared_from_this(), done = std::move(done)](beast::error_code ec, size_t n) {
                if (ec) return done(false, std::string());
                done(true, std::string(self->m_buffer.data(), n));
            });
    }

    void Post(std::function<void()> job) override {
        asio::post(m_socket.get_executor(), std::move(job));
    }

    void Close() override {
        beast::error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
    }

private:
    tcp::socket m_socket;
    std::array<char, 16384> m_buffer{};
};

// One HTTP connection: reads a request under its deadlines, has a worker serve it, writes the
// reply, and waits (briefly) for the next one.
template <class Stream>
class HttpConnection : public std::enable_shared_from_this<HttpConnection<Stream>> {
public:
    // `place`: the connection's place under the caps; null for a refused one (it gets 503).
    template <class... Args>
    HttpConnection(HttpServer::Impl& impl, std::string address, std::unique_ptr<Place> place,
                   Args&&... args)
        : m_impl(impl),
          m_stream(std::forward<Args>(args)...),
          m_address(std::move(address)),
          m_place(std::move(place)),
          m_admitted(m_place != nullptr) {}
    ~HttpConnection() {
        if (m_place)
            m_impl.Leave(*m_place);
        else if (!m_admitted)
            m_impl.GiveRefusalSlot(m_address);
    }

    void Start() {
        auto self = this->shared_from_this();
        if (m_place) {
            // A newcomer may have this connection closed while it waits for a request head (or,
            // under TLS, for the handshake).
            std::weak_ptr<HttpConnection> weak = self;
            auto executor = m_stream.get_executor();
            m_place->close = [weak, executor] {
                asio::post(executor, [weak] {
                    if (auto connection = weak.lock()) connection->Evicted();
                });
            };
            if (!m_impl.Idle(*m_place)) return;
        }
        if constexpr (kIsTls<Stream>) {
            beast::get_lowest_layer(m_stream).expires_after(m_impl.options.headTimeout);
            m_stream.async_handshake(asio::ssl::stream_base::server, [self](beast::error_code ec) {
                if (!ec) self->ReadHead();
            });
        } else {
            ReadHead();
        }
    }

private:
    void ReadHead() {
        if (m_place && !m_impl.Idle(*m_place)) return Shutdown();
        m_parser.emplace();
        m_parser->header_limit(16 * 1024);
        m_parser->body_limit(m_impl.options.maxBodyBytes);
        // A refused connection gets little time; a kept-alive one its idle time for the next
        // request; a new one the head deadline.
        const auto wait = !m_admitted ? std::chrono::seconds(2)
                          : m_served
                              ? std::min(m_impl.options.idleTimeout, m_impl.options.headTimeout)
                              : m_impl.options.headTimeout;
        beast::get_lowest_layer(m_stream).expires_after(wait);
        auto self = this->shared_from_this();
        bhttp::async_read_header(m_stream, m_buffer, *m_parser,
                                 [self](beast::error_code ec, size_t) { self->OnHead(ec); });
    }

    void OnHead(beast::error_code ec) {
        if (ec) return Refuse(ec);
        if (!m_admitted) return ReplyPlain(503);
        if (!m_impl.Busy(*m_place)) return Shutdown();  // closed for a newcomer meanwhile
        const auto& head = m_parser->get();
        // Both framings at once: which one a proxy in front believed is unknown.
        if (head.count(bhttp::field::content_length) > 0 &&
            head.count(bhttp::field::transfer_encoding) > 0)
            return ReplyPlain(400);
        if (websocket::is_upgrade(head)) return Upgrade();
        if (m_parser->is_done()) return Dispatch();
        beast::get_lowest_layer(m_stream).expires_after(m_impl.options.bodyTimeout);
        auto self = this->shared_from_this();
        bhttp::async_read(m_stream, m_buffer, *m_parser, [self](beast::error_code error, size_t) {
            if (error) return self->Refuse(error);
            self->Dispatch();
        });
    }

    // A read that failed: a client that went or ran out of time is closed without a word; a
    // request the parser refused gets 400 (413 for a body beyond the limit) and the close.
    void Refuse(beast::error_code ec) {
        if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout ||
            ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
            ec == asio::error::eof || ec == bhttp::error::partial_message ||
            ec.category() == asio::error::get_ssl_category() ||
            ec == asio::ssl::error::stream_truncated)
            return Shutdown();
        // A refused connection is told it was refused, whatever its request.
        if (!m_admitted) return ReplyPlain(503);
        if (ec == bhttp::error::body_limit) return ReplyPlain(413);
        if (ec == bhttp::error::header_limit) return ReplyPlain(431);
        ReplyPlain(400);
    }

    void ReplyPlain(int status) {
        if (m_impl.options.onServed) m_impl.options.onServed(status, {});
        HttpResponse response;
        SendPlain(response, status);
        if (status == 503) response.AddHeader("Retry-After", "5");
        Write(response, false);
    }

    void Dispatch() {
        auto request = std::make_shared<HttpRequest>();
        int status = 0;
        const bool keepAlive = m_parser->get().keep_alive();
        if (!BuildRequest(m_parser->release(), m_address, kIsTls<Stream>, *request, status))
            return ReplyPlain(status);
        beast::get_lowest_layer(m_stream).expires_never();
        const std::string key = m_impl.OrderKeyOf(*request);
        auto self = this->shared_from_this();
        const auto whole = std::chrono::steady_clock::now();
        m_impl.Run(key, [self, request, keepAlive, whole] {
            auto response = std::make_shared<HttpResponse>();
            self->m_impl.server.Serve(*request, *response);
            if (const auto& onServed = self->m_impl.options.onServed)
                onServed(response->status, std::chrono::steady_clock::now() - whole);
            if constexpr (!kIsTls<Stream>) {
                self->SendFromWorker(*response, keepAlive);
            } else {
                asio::post(self->m_stream.get_executor(),
                           [self, response, keepAlive] { self->Write(*response, keepAlive); });
            }
        });
    }

    void Upgrade() {
        const WebSocketRoute* route = nullptr;
        auto request = std::make_shared<HttpRequest>();
        int status = 0;
        auto upgrade = m_parser->release();
        bhttp::request<bhttp::string_body> copy = upgrade;
        if (!BuildRequest(std::move(copy), m_address, kIsTls<Stream>, *request, status))
            return ReplyPlain(status);
        route = m_impl.FindWebSocket(CollapseSlashes(request->path));
        if (!route) return ReplyPlain(404);
        // The socket moves to a WebSocket connection, which gives back this one's place.
        beast::get_lowest_layer(m_stream).expires_never();
        auto ws = std::make_shared<WebSocketConnection<Stream>>(m_impl, std::move(m_stream),
                                                                std::move(m_place));
        ws->Start(std::move(upgrade), *route, request);
    }

    // On a worker, while the connection has no read, write or timer under way (it waits for
    // this reply): as much of the reply as the socket takes at once goes out from here, which
    // spares the client a hand-over to an I/O thread; the rest, and the next read, go back to it.
    void SendFromWorker(const HttpResponse& reply, bool keepAlive) {
        auto response = Build(reply, keepAlive);
        std::ostringstream text;
        text << *response;
        auto wire = std::make_shared<std::string>(std::move(text).str());
        const int fd = beast::get_lowest_layer(m_stream).socket().native_handle();
        size_t sent = 0;
        while (sent < wire->size()) {
            const ssize_t n =
                ::send(fd, wire->data() + sent, wire->size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            return;  // the client is gone: the connection ends with its last reference
        }
        wire->erase(0, sent);
        const bool keep = response->keep_alive();
        auto self = this->shared_from_this();
        asio::post(m_stream.get_executor(), [self, wire, keep] {
            if (wire->empty()) return self->AfterReply(keep);
            beast::get_lowest_layer(self->m_stream)
                .expires_after(self->m_impl.options.writeTimeout);
            asio::async_write(self->m_stream, asio::buffer(*wire),
                              [self, wire, keep](beast::error_code ec, size_t) {
                                  if (!ec) self->AfterReply(keep);
                              });
        });
    }

    void AfterReply(bool keepAlive) {
        if (!keepAlive) return m_admitted ? Shutdown() : Linger();
        m_served = true;
        ReadHead();
    }

    // A refused connection after its 503: the send side closes, and what the client still sends
    // (a request body) is read and dropped for a short while, so that the socket's close sends no
    // reset that could cost the client the 503 it has not read yet.
    void Linger() {
        if constexpr (kIsTls<Stream>) {
            return Shutdown();
        } else {
            Shutdown();
            beast::get_lowest_layer(m_stream).expires_after(std::chrono::seconds(2));
            Drain();
        }
    }
    void Drain() {
        auto self = this->shared_from_this();
        auto scratch = std::make_shared<std::array<char, 4096>>();
        m_stream.async_read_some(asio::buffer(*scratch),
                                 [self, scratch](beast::error_code ec, size_t) {
                                     if (!ec) self->Drain();
                                 });
    }

    std::shared_ptr<bhttp::response<bhttp::string_body>> Build(const HttpResponse& reply,
                                                               bool keepAlive) {
        auto response = std::make_shared<bhttp::response<bhttp::string_body>>();
        response->version(11);
        try {
            ApplyResponse(reply, m_impl.CommonHeaders(), *response);
        } catch (const std::exception& e) {
            if (m_impl.options.onError)
                m_impl.options.onError(std::string("response not sent: ") + e.what());
            HttpResponse failed;
            SendPlain(failed, 500);
            *response = {};
            response->version(11);
            ApplyResponse(failed, m_impl.CommonHeaders(), *response);
        }
        response->keep_alive(keepAlive && m_admitted);
        response->prepare_payload();
        return response;
    }

    void Write(const HttpResponse& reply, bool keepAlive) {
        auto response = Build(reply, keepAlive);
        beast::get_lowest_layer(m_stream).expires_after(m_impl.options.writeTimeout);
        auto self = this->shared_from_this();
        bhttp::async_write(m_stream, *response, [self, response](beast::error_code ec, size_t) {
            if (ec) return;
            self->AfterReply(response->keep_alive());
        });
    }

    // Closed to make room for a newcomer while it waited for a request head: the read under way
    // ends, and with it the connection.
    void Evicted() {
        beast::error_code ec;
        beast::get_lowest_layer(m_stream).socket().close(ec);
    }

    void Shutdown() {
        if constexpr (kIsTls<Stream>) {
            beast::get_lowest_layer(m_stream).expires_after(std::chrono::seconds(2));
            auto self = this->shared_from_this();
            m_stream.async_shutdown([self](beast::error_code) {});
        } else {
            beast::error_code ec;
            m_stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        }
    }

    HttpServer::Impl& m_impl;
    Stream m_stream;
    std::string m_address;
    std::unique_ptr<Place> m_place;  // null once handed on to a WebSocket connection
    const bool m_admitted;
    bool m_served = false;
    beast::flat_buffer m_buffer;
    std::optional<bhttp::request_parser<bhttp::string_body>> m_parser;
};

}  // namespace

// A plain connection beyond the caps when every refusal slot is taken: its 503 goes at once,
// without waiting for the request (so small a reply fits into the new socket's send buffer),
// then the send side closes and what the client has sent already is dropped, so that the close
// sends no reset. Nothing of the server waits on it. (Under TLS a reply needs a handshake, which
// only a slot gets: such a connection is closed.)
void HttpServer::Impl::RefuseAtOnce(tcp::socket& socket) {
    static const std::string kReply =
        "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 5\r\nConnection: close\r\n"
        "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 24\r\n\r\n"
        "503 Service Unavailable\n";
    const int fd = socket.native_handle();
    ssize_t sent = 0;
    do {
        sent = ::send(fd, kReply.data(), kReply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    char scratch[4096];
    while (::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
    }
    socket.close(ignored);
}

void HttpServer::Impl::Accept() {
    acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
        if (ec) {
            // Out of descriptors and the like: try again shortly rather than spin.
            acceptPause.expires_after(std::chrono::milliseconds(50));
            acceptPause.async_wait([this](beast::error_code wait) {
                if (!wait) Accept();
            });
            return;
        }
        beast::error_code peerError;
        const tcp::endpoint peer = socket.remote_endpoint(peerError);
        if (!peerError) {
            const std::string address =
                peer.address().is_v6() && peer.address().to_v6().is_v4_mapped()
                    ? asio::ip::make_address_v4(asio::ip::v4_mapped, peer.address().to_v6())
                          .to_string()
                    : peer.address().to_string();
            std::unique_ptr<Place> place = Enter(address);
            if (place || TakeRefusalSlot(address)) {
                if (tls)
                    std::make_shared<HttpConnection<beast::ssl_stream<beast::tcp_stream>>>(
                        *this, address, std::move(place), std::move(socket), *tls)
                        ->Start();
                else
                    std::make_shared<HttpConnection<beast::tcp_stream>>(
                        *this, address, std::move(place), std::move(socket))
                        ->Start();
            } else if (!tls) {
                RefuseAtOnce(socket);
            }
        }
        Accept();
    });
}

// ---------------------------------------------------------------------------------------------
HttpServer::HttpServer(HttpServerOptions options) : m_options(std::move(options)) {}

HttpServer::~HttpServer() {
    Stop();
}

void HttpServer::Route(std::string method, std::string path, HttpHandler handler) {
    m_routes.push_back({std::move(method), std::move(path), false, std::move(handler)});
}

void HttpServer::RoutePrefix(std::string method, std::string prefix, HttpHandler handler) {
    m_routes.push_back({std::move(method), std::move(prefix), true, std::move(handler)});
}

void HttpServer::Serve(const HttpRequest& request, HttpResponse& response) const {
    if (request.path.find("//") == std::string::npos) return ServeRoute(request, response);
    // A doubled "/" (a link joined from an address that ends with "/") names the same page: a
    // browser is sent to the clean address, so that the page's own links work from there; other
    // methods are served as if it were clean.
    const size_t q = request.target.find('?');
    const std::string rawPath = request.target.substr(0, q);
    const std::string clean = CollapseSlashes(rawPath);
    if ((request.method == "GET" || request.method == "HEAD") && clean != rawPath) {
        response = HttpResponse();
        response.Redirect(clean + (q == std::string::npos ? "" : request.target.substr(q)), 301);
        return;
    }
    HttpRequest cleaned = request;
    cleaned.path = CollapseSlashes(request.path);
    ServeRoute(cleaned, response);
}

void HttpServer::ServeRoute(const HttpRequest& request, HttpResponse& response) const {
    const std::string method = request.method == "HEAD" ? std::string("GET") : request.method;
    const RouteEntry* found = nullptr;
    bool pathKnown = false;
    std::vector<std::string> allowed;
    for (const RouteEntry& r : m_routes) {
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
        if (m_options.onError)
            m_options.onError(std::string("route ") + found->path + " failed: " + e.what());
        SendPlain(response, 500);
    } catch (...) {
        if (m_options.onError) m_options.onError(std::string("route ") + found->path + " failed");
        SendPlain(response, 500);
    }
    if (request.method == "HEAD") response.body.clear();
}

void HttpServer::RouteWebSocket(std::string path, WebSocketRoute route) {
    m_webSockets.push_back({std::move(path), std::move(route)});
}

std::shared_ptr<RelayStream> HttpServer::AdoptStream(SocketStream& stream) {
    const int native = stream.Release();
    if (native < 0) return nullptr;
    beast::error_code ec = asio::error::not_connected;
    std::optional<tcp::socket> socket;
    if (m_impl) {
        socket.emplace(asio::make_strand(m_impl->io));
        socket->assign(tcp::v4(), native, ec);
        if (ec) socket->assign(tcp::v6(), native, ec);
    }
    if (ec) {
        ::close(native);
        return nullptr;
    }
    return std::make_shared<TcpRelayStream>(std::move(*socket));
}

void HttpServer::Start() {
    if (m_impl) return;
    auto impl = std::make_unique<Impl>(*this, m_options);
    const bool tls = !m_options.certificateFile.empty() && !m_options.privateKeyFile.empty();
    try {
        if (tls) {
            impl->tls.emplace(asio::ssl::context::tls_server);
            impl->tls->set_options(asio::ssl::context::default_workarounds |
                                   asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                                   asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1 |
                                   asio::ssl::context::single_dh_use);
            impl->tls->use_certificate_chain_file(m_options.certificateFile);
            impl->tls->use_private_key_file(m_options.privateKeyFile, asio::ssl::context::pem);
            SSL_CTX_set_cipher_list(impl->tls->native_handle(),
                                    "DEFAULT:!aNULL:!eNULL:!MD5:!RC4:!3DES");
        }
        const tcp::endpoint endpoint(asio::ip::make_address(m_options.host), m_options.port);
        impl->acceptor.open(endpoint.protocol());
        // SO_REUSEADDR only (never SO_REUSEPORT): a second server must not share the port.
        impl->acceptor.set_option(asio::socket_base::reuse_address(true));
        impl->acceptor.bind(endpoint);
        impl->acceptor.listen(asio::socket_base::max_listen_connections);
        impl->port = impl->acceptor.local_endpoint().port();
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot serve HTTP on " + m_options.host + ":" +
                                 std::to_string(m_options.port) + ": " + e.what());
    }
    impl->Accept();
    for (int i = 0; i < std::max(1, m_options.ioThreads); ++i)
        impl->threads.emplace_back([io = &impl->io] { io->run(); });
    m_impl = std::move(impl);
}

void HttpServer::Stop() {
    if (!m_impl) return;
    Impl& impl = *m_impl;
    asio::post(impl.io, [&impl] {
        beast::error_code ec;
        impl.acceptor.close(ec);
        impl.acceptPause.cancel();
    });
    // The routes that run finish (their replies may still go out), then every connection ends.
    impl.pool.join();
    impl.io.stop();
    for (std::thread& t : impl.threads) t.join();
    m_impl.reset();
}

std::uint16_t HttpServer::Port() const {
    return m_impl ? m_impl->port : 0;
}

std::size_t HttpServer::OpenConnections() const {
    return m_impl ? m_impl->OpenConnections() : 0;
}

bool HttpServer::IsSecure() const {
    return m_impl && m_impl->tls.has_value();
}

}  // namespace tessaron::http
