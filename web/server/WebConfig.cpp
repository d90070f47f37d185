/*
 * Turns the web section of a profile into a checked WebConfig, and offers the parsers and address
 * helpers this needs. FromProfile runs three readers in turn: places first, then limits, then
 * proxies. They share one config and one error text, so reading goes on after a fault and a later
 * fault replaces an earlier message. The text parsers return false on bad input, and the listen,
 * prefix and key file parsers then leave their results as they were. The key file's contents are
 * read separately, by ReadTrustedKeyFile; the config holds only its path.
 */
#include "web/server/WebConfig.h"

#include <algorithm>

#include "platform/auth/Secret.h"
#include "platform/http/HttpServer.h"
#include "platform/metrics/MetricsEndpoint.h"

namespace tessaron::web {
namespace {

// Trims spaces and tabs from both ends, so a value of blanks alone comes back empty and the
// callers' empty() tests treat it as not given. The fallback goes through the same trimming.
std::string Setting(const Profile& profile, const char16_t* key, const std::string& fallback) {
    const CString value = profile.GetString(kWebSection, key, CString::FromUtf8(fallback));
    std::string text = value.ToUtf8();
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
    return text.substr(start);
}

// Takes digits alone, without sign or blanks. Zero passes, so a caller that needs a real port must
// refuse it itself. After false, `port` may hold the digits read so far.
bool ParsePort(const std::string& text, unsigned long& port) {
    // Five digits reach 99999 at most, so the sum cannot overflow before the range check at the
    // end.
    if (text.empty() || text.size() > 5) return false;
    port = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return false;
        port = port * 10 + static_cast<unsigned long>(ch - '0');
    }
    return port <= 65535;
}

}  // namespace

// Splits at the last colon, so the colons of a bracketed IPv6 address stay in the host:
// "[::1]:8080" gives "::1" and 8080. The brackets are dropped here, and ServedAddress puts them
// back. Port 0 is accepted.
bool ParseListen(const std::string& text, std::string& host, std::uint16_t& port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string h = text.substr(0, colon);
    if (h.front() == '[') {
        // The length test refuses "[]", which would leave an empty host.
        if (h.back() != ']' || h.size() < 3) return false;
        h = h.substr(1, h.size() - 2);
    }
    unsigned long p = 0;
    if (!ParsePort(text.substr(colon + 1), p)) return false;
    host = h;
    port = static_cast<std::uint16_t>(p);
    return true;
}

// serverNodes stays empty for a single server on the common port, so callers that want the full
// list should come through here and not read that field directly.
std::vector<ServerNode> NodesOf(const WebConfig& config) {
    if (!config.serverNodes.empty()) return config.serverNodes;
    return {ServerNode{config.serverHost, config.serverPort}};
}

// With the default port 710, "a, b:711 a" gives a:710 and b:711: the order of first mention is
// kept and a repeated node is dropped. On false, `nodes` may hold the entries taken before the bad
// one.
bool ParseServerNodes(const std::string& text, unsigned defaultPort, std::vector<ServerNode>& nodes,
                      std::string& error) {
    nodes.clear();
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find_first_of(", \t", start);
        if (end == std::string::npos) end = text.size();
        const std::string entry = text.substr(start, end - start);
        // Moving on before the empty test matters: the `continue` below would otherwise loop
        // forever on ", ", where two separators meet.
        start = end + 1;
        if (entry.empty()) continue;
        ServerNode node{entry, defaultPort};
        // The number of colons tells the forms apart: none is a bare host, one is host:port, and
        // several without brackets are an IPv6 address whose last group must not be taken for a
        // port.
        const size_t colons = std::count(entry.begin(), entry.end(), ':');
        const bool bracketed = entry.front() == '[';
        if (bracketed && entry.back() == ']' && entry.size() > 2) {
            node.host = entry.substr(1, entry.size() - 2);  // "[v6]" alone
        } else if (colons == 1 || bracketed) {
            std::string host;
            std::uint16_t port = 0;
            if (!ParseListen(entry, host, port) || port == 0 || host.empty()) {
                error = "ServerHost must list host:port entries, not \"" + entry + "\"";
                return false;
            }
            node = {host, port};
        }
        // More than one colon without brackets: an IPv6 address alone.
        if (std::find(nodes.begin(), nodes.end(), node) == nodes.end()) nodes.push_back(node);
    }
    // Text made of separators alone ends here. Success therefore means at least one node, which
    // ReadPlaces relies on when it takes nodes[0].
    if (nodes.empty()) {
        error = "ServerHost must name kaServer's host";
        return false;
    }
    return true;
}

// The result is either empty, for the root, or starts with a slash and ends without one:
// "/Kalumbra/" becomes "/Kalumbra", and "/" becomes empty. ServedAddress depends on this when it
// appends its own slash.
bool NormalizePathPrefix(const std::string& text, std::string& prefix) {
    std::string p = text;
    while (!p.empty() && p.back() == '/') p.pop_back();
    if (p.empty()) {
        prefix.clear();
        return true;
    }
    if (p.front() != '/') return false;
    for (char ch : p) {
        const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                        (ch >= '0' && ch <= '9') || ch == '/' || ch == '-' || ch == '_' ||
                        ch == '.';
        if (!ok) return false;
    }
    // Refuses empty segments and segments that begin with a dot, "." and ".." among them; a dot
    // further on, as in "/a.b", is allowed.
    if (p.find("//") != std::string::npos || p.find("/.") != std::string::npos) return false;
    prefix = p;
    return true;
}

namespace {

// Where tessaron-web listens, the server it serves, its files and the address of its pages; the
// last fault found goes into `error`.
void ReadPlaces(const Profile& profile, WebConfig& c, std::string& error) {
    const std::string listen = Setting(profile, u"Listen", "127.0.0.1:8080");
    if (!ParseListen(listen, c.listenHost, c.listenPort))
        error = "Listen must be address:port, not \"" + listen + "\"";
    // ServerPort has to be read before ServerHost, because it is the default port of the entries
    // there.
    unsigned long port = 0;
    const std::string serverPort = Setting(profile, u"ServerPort", "710");
    if (!ParsePort(serverPort, port) || port == 0)
        error = "ServerPort must be a port number, not \"" + serverPort + "\"";
    c.serverPort = static_cast<unsigned>(port);
    const std::string serverHost = Setting(profile, u"ServerHost", c.serverHost);
    std::vector<ServerNode> nodes;
    std::string nodesError;
    if (!ParseServerNodes(serverHost, c.serverPort, nodes, nodesError)) {
        error = nodesError;
    } else if (nodes.size() == 1 && nodes[0].port == c.serverPort) {
        c.serverHost = nodes[0].host;  // the single server of older profiles
    } else {
        // Also reached by a single entry with its own port: "a:711" beside ServerPort 710 must be
        // kept as a node, since serverPort still says 710.
        c.serverHost = nodes[0].host;
        c.serverNodes = nodes;
    }
    c.trustedKeyFile = Setting(profile, u"TrustedKeyFile", "");
    c.reportConnectionString = Setting(profile, u"ReportDBCN", "");
    c.home = Setting(profile, u"Home", c.home);
    const std::string prefix = Setting(profile, u"PathPrefix", "");
    if (!NormalizePathPrefix(prefix, c.pathPrefix))
        error = "PathPrefix must be a path such as /Kalumbra, not \"" + prefix + "\"";
    // BaseURL is the older name: it counts only where PublicAddress is missing, so that a
    // PublicAddress emptied on the settings page is not brought back by it.
    bool named = false;
    // The keys are searched because Setting returns the same empty text for an emptied
    // PublicAddress as for a missing one.
    for (const CString& key : profile.GetKeys(kWebSection))
        named = named || key.CompareNoCase(u"PublicAddress") == 0;
    c.publicAddress = Setting(profile, named ? u"PublicAddress" : u"BaseURL", "");
    if (!c.publicAddress.empty() && !IsPublicAddress(CString::FromUtf8(c.publicAddress)))
        error =
            "PublicAddress must be an http or https address with a host, such as "
            "https://tessaron.example.org/Kalumbra, not \"" +
            c.publicAddress + "\"";
    c.tlsCertificate = Setting(profile, u"TlsCertificate", "");
    c.tlsKey = Setting(profile, u"TlsKey", "");
    // Both empty or both given passes; one alone is a fault.
    if (c.tlsCertificate.empty() != c.tlsKey.empty())
        error = "TlsCertificate and TlsKey must be given together";
    c.metricsListen = Setting(profile, u"MetricsListen", c.metricsListen);
    // Parsed only to check the text; the config keeps the setting as written.
    metrics::ListenSetting metricsListen;
    if (!metrics::ParseListenSetting(c.metricsListen, metricsListen))
        error = "MetricsListen must be address:port or off, not \"" + c.metricsListen + "\"";
}

// A number of the profile that must be at least `least`: below it, `complaint` goes into
// `error` and `least` is used.
int AtLeast(const Profile& profile, const char16_t* key, int fallback, int least,
            const char* complaint, std::string& error) {
    const int value = profile.GetInt(kWebSection, key, fallback);
    if (value >= least) return value;
    error = complaint;
    return least;
}

// The sessions', the server link's, the bridges' and the uploads' limits.
void ReadLimits(const Profile& profile, WebConfig& c, std::string& error) {
    const char* sessions = "SessionIdleMinutes and SessionHours must be at least 1";
    c.sessionIdle =
        std::chrono::minutes(AtLeast(profile, u"SessionIdleMinutes", 20, 1, sessions, error));
    c.sessionLifetime =
        std::chrono::hours(AtLeast(profile, u"SessionHours", 12, 1, sessions, error));
    // AtLeast returns at least 1 here, so the cast to an unsigned type cannot turn a negative
    // setting into a huge limit: -5 becomes 1, with the error set.
    c.maxSessionsPerAccount =
        static_cast<size_t>(AtLeast(profile, u"MaxSessionsPerAccount", 20, 1,
                                    "MaxSessionsPerAccount must be at least 1", error));
    c.serverConnectionIdle =
        std::chrono::seconds(AtLeast(profile, u"ServerConnectionIdleSeconds", 300, 10,
                                     "ServerConnectionIdleSeconds must be at least 10", error));
    const char* bridges = "MaxBridges and MaxBridgesPerSession must be at least 1";
    c.maxBridges = static_cast<size_t>(AtLeast(profile, u"MaxBridges", 256, 1, bridges, error));
    c.maxBridgesPerSession =
        static_cast<size_t>(AtLeast(profile, u"MaxBridgesPerSession", 8, 1, bridges, error));
    c.bridgeIdle = std::chrono::seconds(AtLeast(profile, u"BridgeIdleSeconds", 600, 10,
                                                "BridgeIdleSeconds must be at least 10", error));
    c.maxUploadBytes = static_cast<size_t>(AtLeast(profile, u"MaxUploadBytes", 10 << 20, 1,
                                                   "MaxUploadBytes must be at least 1", error));
}

// TrustedProxy: IP addresses separated by commas or white space.
void ReadTrustedProxies(const Profile& profile, WebConfig& c, std::string& error) {
    const std::string proxies = Setting(profile, u"TrustedProxy", "");
    for (size_t start = 0; start < proxies.size();) {
        size_t end = proxies.find_first_of(", \t", start);
        if (end == std::string::npos) end = proxies.size();
        const std::string address = proxies.substr(start, end - start);
        if (!address.empty()) {
            if (!http::IsIpAddress(address))
                error = "TrustedProxy must list IP addresses, not \"" + address + "\"";
            c.trustedProxies.push_back(http::NormalizeIpAddress(address));
        }
        // Steps over the separator; for the last address this passes the end of the text and ends
        // the loop.
        start = end + 1;
    }
}

}  // namespace

// The config is returned even when something is wrong, so the caller must test `error`: empty
// means no fault was found. A missing TrustedKeyFile is checked last, and its message replaces any
// other.
WebConfig WebConfig::FromProfile(const Profile& profile, std::string& error) {
    WebConfig c;
    // The readers write `error` only on a fault, so text left from before would look like one.
    error.clear();
    ReadPlaces(profile, c, error);
    ReadLimits(profile, c, error);
    ReadTrustedProxies(profile, c, error);
    if (c.trustedKeyFile.empty()) error = "TrustedKeyFile is not set";
    return c;
}

bool IsPublicAddress(const CString& url) {
    CString lower = url;
    lower.MakeLower();
    const int scheme = lower.Left(8) == u"https://" ? 8 : (lower.Left(7) == u"http://" ? 7 : 0);
    if (scheme == 0 || url.GetLength() == scheme || url[scheme] == u'/') return false;
    for (int i = 0; i < url.GetLength(); ++i) {
        const char16_t ch = url[i];
        if (ch <= 0x20 || ch == 0x7F || ch == u'"' || ch == u'<' || ch == u'>' || ch == u'\\')
            return false;
    }
    return true;
}

std::string ServedAddress(const WebConfig& config, bool secure, std::uint16_t port) {
    const std::string host = config.listenHost.find(':') != std::string::npos
                                 ? "[" + config.listenHost + "]"
                                 : config.listenHost;
    return std::string(secure ? "https" : "http") + "://" + host + ":" + std::to_string(port) +
           config.pathPrefix + "/";
}

ServedHost KindOfServedHost(const std::string& listenHost) {
    std::string host = listenHost;
    for (char& ch : host)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    const bool loopback = host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0 ||
                          host == "::ffff:127.0.0.1";
    return loopback ? ServedHost::kLoopback : ServedHost::kListen;
}

// `key` is written only on success. White space around the key is dropped, so a final line break
// in the file does no harm.
bool ReadTrustedKeyFile(const std::string& path, std::string& key, std::string& error) {
    std::string text;
    if (!ReadOwnerOnlyFile(path, "the trusted key file", 4096, text, error)) return false;
    const auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
    while (!text.empty() && space(text.back())) text.pop_back();
    size_t start = 0;
    while (start < text.size() && space(text[start])) ++start;
    text = text.substr(start);
    // The ends are already trimmed, so a line break found here lies inside the text and means a
    // second line. The limit of 1024 applies to the trimmed key, not to the file.
    if (text.empty() || text.size() > 1024 || text.find_first_of("\r\n") != std::string::npos) {
        error = "the trusted key file " + path + " must hold the key alone, on one line";
        return false;
    }
    key = text;
    return true;
}

}  // namespace tessaron::web
