// The web tier's settings: the trusted key file and who may read it, the profile's values, and
// the service unit of tessaron-web.
#include "web/server/WebConfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "foundation/records/BPException.h"
#include "platform/fs/FileMode.h"
#include "platform/fs/testing/TempFolder.h"
#include "platform/service/ServiceShell.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaron::web;
using tessaron::kErrConnect;
using tessaron::RuntimeClock;
using tessaron::testing::TempFolder;

TEST(WebConfig, TheTrustedKeyFileIsReadOnlyWhenItsOwnerAloneMayUseIt) {
    TempFolder folder("webkey");
    struct Case {
        const char* name;
        const char* content;
        mode_t mode;
        bool ok;
    };
    const Case cases[] = {
        {"owner only", "the-key\n", 0600, true},     {"read-only owner", "  the-key  ", 0400, true},
        {"group may read", "the-key", 0640, false},  {"others may read", "the-key", 0604, false},
        {"group may write", "the-key", 0620, false}, {"empty", "\n", 0600, false},
        {"two lines", "the-key\nmore", 0600, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder.Path() / c.name;
        ASSERT_TRUE(tessaron::ReplaceFileWithOwner(path, c.content, {.mode = c.mode}, nullptr));
        std::string key = "unchanged", error;
        EXPECT_EQ(ReadTrustedKeyFile(path.string(), key, error), c.ok) << error;
        EXPECT_EQ(key, c.ok ? "the-key" : "unchanged");
        EXPECT_EQ(error.empty(), c.ok);
        EXPECT_EQ(error.find("the-key"), std::string::npos) << "the key never goes into a text";
    }
    // A link is not followed, a missing file is refused.
    const fs::path link = folder.Path() / "link";
    fs::create_symlink(folder.Path() / "owner only", link);
    std::string key, error;
    EXPECT_FALSE(ReadTrustedKeyFile(link.string(), key, error));
    EXPECT_FALSE(ReadTrustedKeyFile((folder.Path() / "missing").string(), key, error));
}

TEST(WebConfig, TheProfileGivesAddressesPrefixAndSessionTimes) {
    TempFolder folder("webprofile");
    const fs::path ini = folder.Path() / "tessaron.ini";
    {
        std::ofstream out(ini);
        out << "[TessaronWeb]\nListen=0.0.0.0:9090\nServerHost=10.0.0.2\nServerPort=7100\n"
               "TrustedKeyFile=/etc/key\nReportDBCN=Driver=SQLite3;Database=/r.db\n"
               "Home=/srv/web\nPathPrefix=/Kalumbra/\nSessionIdleMinutes=5\nSessionHours=2\n";
    }
    std::string error;
    const WebConfig c =
        WebConfig::FromProfile(tessaron::Profile(CString::FromUtf8(ini.string())), error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(c.listenHost, "0.0.0.0");
    EXPECT_EQ(c.listenPort, 9090);
    EXPECT_EQ(c.serverHost, "10.0.0.2");
    EXPECT_EQ(c.serverPort, 7100u);
    EXPECT_EQ(c.reportConnectionString, "Driver=SQLite3;Database=/r.db");
    EXPECT_EQ(c.pathPrefix, "/Kalumbra");
    EXPECT_EQ(c.sessionIdle, std::chrono::minutes(5));
    EXPECT_EQ(c.sessionLifetime, std::chrono::hours(2));

    struct Case {
        const char* line;
        const char* error;
    };
    const Case bad[] = {
        {"Listen=8080", "Listen"},
        {"Listen=host:99999", "Listen"},
        {"ServerPort=x", "ServerPort"},
        {"ServerHost=10.0.0.2:7100,10.0.0.3:x", "ServerHost"},
        {"ServerHost=, ,", "ServerHost"},
        {"PathPrefix=Kalumbra", "PathPrefix"},
        {"PathPrefix=/a/../b", "PathPrefix"},
        {"TlsCertificate=/c.pem", "TlsKey"},
    };
    for (const Case& b : bad) {
        std::ofstream(ini) << "[TessaronWeb]\nTrustedKeyFile=/k\n" << b.line << "\n";
        WebConfig::FromProfile(tessaron::Profile(CString::FromUtf8(ini.string())), error);
        EXPECT_NE(error.find(b.error), std::string::npos) << b.line << ": " << error;
    }
    std::ofstream(ini) << "[TessaronWeb]\n";
    WebConfig::FromProfile(tessaron::Profile(CString::FromUtf8(ini.string())), error);
    EXPECT_NE(error.find("TrustedKeyFile"), std::string::npos);
}

// ServerHost names one server (older profiles: a host, and ServerPort) or several nodes; a host
// without a port takes ServerPort, a node named twice counts once.
TEST(WebConfig, ServerHostNamesOneServerOrSeveralNodes) {
    TempFolder folder("webprofile");
    const fs::path ini = folder.Path() / "tessaron-web.ini";
    struct Case {
        const char* lines;
        std::vector<ServerNode> nodes;
        bool listed;  // serverNodes set (else serverHost and serverPort alone)
    } const kCases[] = {
        {"", {{"127.0.0.1", 710}}, false},
        {"ServerHost=10.0.0.2\nServerPort=7100\n", {{"10.0.0.2", 7100}}, false},
        {"ServerHost=10.0.0.2:710\n", {{"10.0.0.2", 710}}, false},
        {"ServerHost=10.0.0.2:7100\n", {{"10.0.0.2", 7100}}, true},
        {"ServerHost=a:7101, b:7102 c\nServerPort=7100\n",
         {{"a", 7101}, {"b", 7102}, {"c", 7100}},
         true},
        {"ServerHost=[::1]:7101,[fd00::2] fd00::3,a:7101,a:7101\n",
         {{"::1", 7101}, {"fd00::2", 710}, {"fd00::3", 710}, {"a", 7101}},
         true},
    };
    for (const Case& c : kCases) {
        std::ofstream(ini) << "[TessaronWeb]\nTrustedKeyFile=/k\n" << c.lines;
        std::string error;
        const WebConfig config =
            WebConfig::FromProfile(tessaron::Profile(CString::FromUtf8(ini.string())), error);
        EXPECT_EQ(error, "") << c.lines;
        EXPECT_EQ(NodesOf(config), c.nodes) << c.lines;
        EXPECT_EQ(config.serverNodes.empty(), !c.listed) << c.lines;
    }
}

// A new session goes to the node with the fewest sessions, ties in turn; a node whose connect
// failed is skipped while it counts as down, and tried again when no other answers or its time
// is over.
TEST(ServerNodes, SpreadsSessionsAndSkipsNodesFoundDown) {
    struct StillClock : RuntimeClock {
        COleDateTime Now() const override { return COleDateTime(2024, 3, 10, 12, 0, 0); }
        std::chrono::steady_clock::time_point Steady() const override { return at; }
        std::chrono::steady_clock::time_point at{};
    } clock;
    ServerNodes nodes({{"a", 1}, {"b", 2}, {"c", 3}}, clock, std::chrono::seconds(15));
    std::vector<std::string> tried;
    std::set<std::string> refusing;
    const auto open = [&](const ServerNode& node) {
        tried.push_back(node.host);
        if (refusing.count(node.host)) throw CBPException(kErrConnect);
    };
    // Round robin while all carry the same load.
    std::vector<std::size_t> first;
    for (int i = 0; i < 3; ++i) {
        first.push_back(nodes.Open(open));
        nodes.Attach(first.back());
    }
    EXPECT_EQ(std::set<std::size_t>(first.begin(), first.end()).size(), 3u);
    // The fewest sessions first.
    nodes.Detach(1);
    EXPECT_EQ(nodes.Open(open), 1u);
    // A node that refuses is marked down and the next one is taken; meanwhile it is skipped.
    refusing = {"b"};
    tried.clear();
    EXPECT_NE(nodes.Open(open, 1), 1u);
    EXPECT_EQ(tried.front(), "b");
    EXPECT_TRUE(nodes.IsDown(1));
    tried.clear();
    for (int i = 0; i < 4; ++i) nodes.Open(open, 1);
    EXPECT_EQ(std::count(tried.begin(), tried.end(), "b"), 0);
    // All refusing: each is tried once, and the failure is thrown.
    refusing = {"a", "b", "c"};
    tried.clear();
    EXPECT_THROW(nodes.Open(open), CBPException);
    EXPECT_EQ(tried.size(), 3u);
    // kaServer's own refusal ends it at once, without marking the node down.
    refusing.clear();
    clock.at += std::chrono::seconds(16);
    tried.clear();
    EXPECT_THROW(nodes.Open([&](const ServerNode& node) {
        tried.push_back(node.host);
        throw CBPException(0xC0021001);
    }),
                 CBPException);
    EXPECT_EQ(tried.size(), 1u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(nodes.IsDown(i));
}

// The pages' public address: PublicAddress, else its older name BaseURL; a PublicAddress left
// empty (an administrator's "the served address") is not overruled by an old BaseURL; an address
// mails cannot link to keeps the tier from starting.
TEST(WebConfig, PublicAddressAndItsOlderName) {
    TempFolder folder("webprofile");
    const fs::path ini = folder.Path() / "tessaron-web.ini";
    struct Case {
        const char* lines;
        const char* address;
        bool ok;
    } const kCases[] = {
        {"PublicAddress=https://wf.example.org/Kalumbra\n", "https://wf.example.org/Kalumbra",
         true},
        {"BaseURL=https://old.example.org/\n", "https://old.example.org/", true},
        {"BaseURL=https://old.example.org/\nPublicAddress=https://new.example.org/\n",
         "https://new.example.org/", true},
        {"BaseURL=https://old.example.org/\npublicaddress=\n", "", true},
        {"", "", true},
        {"PublicAddress=wf.example.org/Kalumbra\n", "", false},
        {"PublicAddress=javascript:alert(1)\n", "", false},
        {"BaseURL=http://a.org/\"><b>\n", "", false},
    };
    for (const Case& c : kCases) {
        std::ofstream(ini) << "[TessaronWeb]\nTrustedKeyFile=/k\n" << c.lines;
        std::string error;
        const WebConfig config =
            WebConfig::FromProfile(tessaron::Profile(CString::FromUtf8(ini.string())), error);
        EXPECT_EQ(error.empty(), c.ok) << c.lines << error;
        if (c.ok) {
            EXPECT_EQ(config.publicAddress, c.address) << c.lines;
        } else {
            EXPECT_NE(error.find("PublicAddress"), std::string::npos) << error;
        }
    }
}

// The address served, and what it is to other machines when mails link to it.
TEST(WebConfig, TheServedAddressAndWhetherOthersCanOpenIt) {
    WebConfig c;
    c.pathPrefix = "/Kalumbra";
    EXPECT_EQ(ServedAddress(c, false, 8080), "http://127.0.0.1:8080/Kalumbra/");
    c.listenHost = "::1";
    c.pathPrefix.clear();
    EXPECT_EQ(ServedAddress(c, true, 8443), "https://[::1]:8443/");
    struct Case {
        const char* host;
        ServedHost kind;
    } const kCases[] = {
        {"127.0.0.1", ServedHost::kLoopback}, {"127.0.1.1", ServedHost::kLoopback},
        {"::1", ServedHost::kLoopback},       {"LocalHost", ServedHost::kLoopback},
        {"0.0.0.0", ServedHost::kListen},     {"::", ServedHost::kListen},
        {"192.0.2.10", ServedHost::kListen},  {"wf.example.org", ServedHost::kListen},
    };
    for (const Case& k : kCases) EXPECT_EQ(KindOfServedHost(k.host), k.kind) << k.host;
}

TEST(WebConfig, ListenTakesVersionSixAddressesInBrackets) {
    std::string host;
    std::uint16_t port = 0;
    ASSERT_TRUE(ParseListen("[::1]:8443", host, port));
    EXPECT_EQ(host, "::1");
    EXPECT_EQ(port, 8443);
    EXPECT_FALSE(ParseListen("[::1:8443", host, port));
}

TEST(WebConfig, TheServiceUnitRunsTessaronWebWithItsProfile) {
    tessaron::ServiceSettings s;
    s.name = "tessaron-web";
    s.description = "Tessaron web tier";
    s.program = "/usr/bin/tessaron-web";
    s.arguments = {"--profile", "/etc/tessaron/web ini"};
    const std::string unit = tessaron::BuildUnitText(s);
    EXPECT_EQ(tessaron::UnitFileName(s), "tessaron-web.service");
    EXPECT_NE(unit.find("Description=Tessaron web tier (tessaron-web)\n"), std::string::npos);
    EXPECT_NE(unit.find("ExecStart=/usr/bin/tessaron-web --profile \"/etc/tessaron/web ini\"\n"),
              std::string::npos)
        << unit;
    EXPECT_EQ(unit.find("--port"), std::string::npos);
}

}  // namespace
