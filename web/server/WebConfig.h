// The web tier's settings: section TessaronWeb of the profile.
//
//   Listen          address:port the pages are served on (default 127.0.0.1:8080)
//   ServerHost      kaServer's host (default 127.0.0.1), or its nodes: several "host:port"
//                   entries ("[v6]:port"; a host alone takes ServerPort) separated by commas or
//                   blanks, over which the sessions are spread (ServerNodes.h)
//   ServerPort      kaServer's port (default 710)
//   TrustedKeyFile  a file that holds only the server's trusted-client key; refused when anyone
//                   but its owner may read or write it
//   ReportDBCN      the connection string the reports read (opened read-only); no reports without
//   Home            folder of the form and report copies (Forms, Reports beneath it)
//   PathPrefix      put before every path ("/Kalumbra" keeps the old links working)
//   TlsCertificate, TlsKey   PEM files: both set, the pages are served over TLS
//   SessionIdleMinutes (20), SessionHours (12)   when a web session ends
//   MaxSessionsPerAccount (20)   beyond it the account's oldest web session ends
//   ServerConnectionIdleSeconds (300)   an idle session gives its server connection back after
//                   this long (keep it below kaServer's IdleTimeout); its next request opens one
//   PublicAddress   the address users open the pages at ("https://tessaron.example.org/Kalumbra"),
//                   which notice mails link to; kaServer is told it when the tier starts and
//                   whenever it changes (an administrator may change it on the settings page,
//                   which writes it here). Set-up writes it; without it the address the pages are
//                   served on is told, and the log says so. BaseURL is its older name, read when
//                   PublicAddress is missing
//   TrustedProxy    addresses of reverse proxies (comma separated) whose X-Forwarded-For names
//                   the browser's address; from any other peer the header is ignored
//   MaxBridges (256), MaxBridgesPerSession (8)   open form-page bridges in all and per web
//                   session; beyond them an upgrade is refused
//   BridgeIdleSeconds (600)   a bridge that carries nothing this long is closed
//   MaxUploadBytes (10485760)   the largest file a form page may upload
//   MetricsListen   address:port of the metrics and health checks (default 127.0.0.1:9711,
//                   loopback only; WebMetrics.h); "off" serves none and counts nothing
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/config/Profile.h"
#include "web/server/ServerNodes.h"

namespace tessaron::web {

inline constexpr char16_t kWebSection[] = u"TessaronWeb";

struct WebConfig {
    std::string listenHost = "127.0.0.1";
    std::uint16_t listenPort = 8080;
    // One kaServer: serverHost at serverPort, unless serverNodes names the nodes.
    std::string serverHost = "127.0.0.1";
    unsigned serverPort = 710;
    std::vector<ServerNode> serverNodes;
    std::string trustedKeyFile;
    std::string reportConnectionString;
    std::string home = "/var/lib/tessaron/web";
    std::string pathPrefix;
    std::string publicAddress;  // empty: the address served
    std::string tlsCertificate;
    std::string tlsKey;
    std::chrono::seconds sessionIdle{20 * 60};
    std::chrono::seconds sessionLifetime{12 * 3600};
    size_t maxSessionsPerAccount = 20;
    std::chrono::seconds serverConnectionIdle{300};
    std::vector<std::string> trustedProxies;  // normalised addresses
    size_t maxBridges = 256;
    size_t maxBridgesPerSession = 8;
    std::chrono::seconds bridgeIdle{600};
    size_t maxUploadBytes = 10 << 20;
    std::string metricsListen = "127.0.0.1:9711";

    // The settings of the profile; `error` says what is wrong when a value cannot be used.
    static WebConfig FromProfile(const Profile& profile, std::string& error);
};

// The kaServer nodes the tier serves its sessions from: serverNodes, else serverHost:serverPort.
std::vector<ServerNode> NodesOf(const WebConfig& config);

// The setting ServerHost: one host (at `defaultPort`), or nodes "host:port", "[v6]:port" or a
// host alone (at `defaultPort`) separated by commas or blanks. False, with `error`, for an entry
// that is none of these, or for none at all.
bool ParseServerNodes(const std::string& text, unsigned defaultPort, std::vector<ServerNode>& nodes,
                      std::string& error);

// "host:port" or "[v6]:port" into its parts; false when it is neither.
bool ParseListen(const std::string& text, std::string& host, std::uint16_t& port);

// A path prefix as the links use it: empty, or "/" and a name without a closing "/".
bool NormalizePathPrefix(const std::string& text, std::string& prefix);

// True when `url` is an absolute http or https address with a host, without spaces, control
// characters, quotes, angle brackets or backslashes: one a notice mail may link to.
bool IsPublicAddress(const CString& url);

// The address the pages are served on: "http://127.0.0.1:8080/Kalumbra/" (an IPv6 host in
// brackets), https under TLS.
std::string ServedAddress(const WebConfig& config, bool secure, std::uint16_t port);

// What the served address is to other machines when mails link to it: kLoopback for 127.x, ::1
// and localhost, which only this machine opens; kListen for any other host (an address of every
// interface such as 0.0.0.0 among them), which users may or may not open.
enum class ServedHost { kLoopback, kListen };
ServedHost KindOfServedHost(const std::string& listenHost);

// Reads the trusted-client key: the file's text without surrounding white space. False, with
// `error`, when the file is missing, empty, not a regular file, or others than its owner may
// read or write it.
bool ReadTrustedKeyFile(const std::string& path, std::string& key, std::string& error);

}  // namespace tessaron::web
