// The web tier: its home (Forms, Reports) and the file with the trusted-client key, both the web
// account's; its profile (where it listens, kaServer, the reports' connection, TLS, the proxy it
// trusts, the public address); with --proxy nginx the site; and its unit. Every change goes
// through the folder, file and unit steps and is undone as theirs are.
#include <algorithm>

#include "platform/db/ConnectionString.h"
#include "platform/system/SystemInfo.h"
#include "setup/core/Names.h"
#include "setup/core/SetupRun.h"
#include "setup/core/Steps.h"
#include "web/server/WebConfig.h"
#include "web/server/WebOpenFiles.h"

namespace tessaron::setup {
namespace fs = std::filesystem;

namespace {

CString Text(const std::string& text) {
    return CString::FromUtf8(text);
}

// The address other machines open the pages at, as far as this machine can tell it: behind nginx
// its name over HTTPS; listening on every interface its name and port; on one address that
// address; on loopback none. Said in the closing text either way.
std::string DerivedPublicAddress(SetupRun& run) {
    const SetupOptions& o = run.o;
    const std::string host = ListenHost(o.webListen);
    const int port = ListenPort(o.webListen);
    const bool tls = !o.tlsCert.empty();
    if (o.proxy.empty() && IsLoopbackHost(host)) {
        run.Note("other machines cannot reach the web tier: it listens on " + o.webListen +
                 " only. Give --web-listen 0.0.0.0:PORT" +
                 (tls ? std::string() : std::string(", --tls-cert and --tls-key,")) +
                 " or --proxy nginx, with --public-address, to serve them; until then mail links "
                 "carry no address they can open");
        return {};
    }
    std::string name = o.proxy.empty() && !IsWildcardHost(host) ? host : MachineName();
    if (name.empty()) {
        run.Note(
            "this machine does not tell its name: give --public-address with the address "
            "other machines open the pages at, which mail links carry");
        return {};
    }
    if (name.find(':') != std::string::npos) name = "[" + name + "]";
    const bool usual = o.proxy == "nginx" || port == (tls ? 443 : 80);
    return std::string(tls ? "https://" : "http://") + name +
           (usual ? std::string() : ":" + std::to_string(port)) + "/Kalumbra";
}

// PublicAddress: the one given, else the one the profile has (an administrator may have set it on
// the settings page), else the one this machine can tell.
std::string PublicAddress(SetupRun& run) {
    if (!run.o.publicAddress.empty()) {
        run.Note("the pages' public address, which mail links carry: " + run.o.publicAddress);
        return run.o.publicAddress;
    }
    if (!run.installed.publicAddress.empty()) {
        run.Note("the pages' public address, which mail links carry, stays " +
                 run.installed.publicAddress);
        return run.installed.publicAddress;
    }
    const std::string derived = DerivedPublicAddress(run);
    if (!derived.empty())
        run.Note("the pages' public address, which mail links carry: " + derived +
                 " (from this machine's name; if other machines know it by another, run again "
                 "with --public-address)");
    return derived;
}

// The proxies the tier trusts: what the profile lists, and nginx's loopback address with it.
std::string TrustedProxies(SetupRun& run) {
    std::string list = run.installed.trustedProxy;
    if (run.o.proxy != "nginx") return list;
    std::vector<std::string> entries;
    std::string item;
    for (char c : list + ",") {
        if (c == ',') {
            const auto b = item.find_first_not_of(' '), e = item.find_last_not_of(' ');
            if (b != std::string::npos) entries.push_back(item.substr(b, e - b + 1));
            item.clear();
        } else {
            item += c;
        }
    }
    if (std::find(entries.begin(), entries.end(), "127.0.0.1") != entries.end()) return list;
    return list.empty() ? "127.0.0.1" : list + ",127.0.0.1";
}

std::vector<ProfileValue> WebValues(SetupRun& run, const fs::path& keyFile) {
    const SetupOptions& o = run.o;
    std::vector<ProfileValue> values = {
        {u"TessaronWeb", u"Listen", Text(o.webListen)},
        {u"TessaronWeb", u"ServerHost", u"127.0.0.1"},
        {u"TessaronWeb", u"ServerPort", Text(std::to_string(o.port))},
        {u"TessaronWeb", u"TrustedKeyFile", Text(keyFile.string())},
        {u"TessaronWeb", u"Home", Text(run.webHome.string())},
        {u"TessaronWeb", u"PathPrefix", u"/Kalumbra"}};
    if (!run.reportDbcn.empty())
        values.push_back({u"TessaronWeb", u"ReportDBCN", Text(run.reportDbcn)});
    // Behind nginx the tier serves plain HTTP on loopback; nginx holds the certificate.
    const bool tierTls = !o.tlsCert.empty() && o.proxy.empty();
    if (tierTls || !run.installed.tlsCertificate.empty()) {
        values.push_back({u"TessaronWeb", u"TlsCertificate", Text(tierTls ? o.tlsCert : "")});
        values.push_back({u"TessaronWeb", u"TlsKey", Text(tierTls ? o.tlsKey : "")});
    }
    if (const std::string proxies = TrustedProxies(run); proxies != run.installed.trustedProxy)
        values.push_back({u"TessaronWeb", u"TrustedProxy", Text(proxies)});
    if (const std::string address = PublicAddress(run); !address.empty())
        values.push_back({u"TessaronWeb", u"PublicAddress", Text(address)});
    return values;
}

void InstallWebUnit(SetupRun& run) {
    const SetupOptions& o = run.o;
    ServiceSettings s;
    s.name = "tessaron-web";
    s.description = "Tessaron web tier";
    s.program = fs::absolute(run.web).string();
    s.arguments = {"--profile", run.webProfile.string()};
    s.home = run.webHome.string();
    s.profile = run.webProfile.string();
    s.unitDir = o.unitDir;
    s.account = o.webAccount;
    // The reports read the server's SQLite file through its group.
    if (o.db == DbKind::SQLite) s.supplementaryGroups = {o.serverAccount};
    const Profile profile(Text(run.webProfile.string()));
    const int bridges = profile.GetInt(web::kWebSection, u"MaxBridges",
                                       static_cast<int>(web::WebConfig{}.maxBridges));
    s.openFiles = web::WebOpenFilesNeeded(static_cast<std::size_t>(std::max(bridges, 0)));
    run.webUnit = UnitFileName(s);
    InstallUnit(run, s);
}

}  // namespace

void SetUpWebPart(SetupRun& run) {
    const SetupOptions& o = run.o;
    const FileOwner folders = run.OwnerFor(o.webAccount, 0750);
    for (const fs::path& folder : {run.webHome, run.webHome / "Forms", run.webHome / "Reports"})
        MakeFolder(run, folder, folders);
    const fs::path keyFile = run.webHome / "trusted.key";
    if (WriteFile(run, keyFile, run.trustedKey, run.OwnerFor(o.webAccount, 0600)))
        run.Say("wrote the key file " + keyFile.string());
    if (o.db == DbKind::SQLite)
        run.reportDbcn =
            BuildConnectionString({{"Driver", "SQLite3"}, {"Database", run.sqlitePath}});
    WriteProfileValues(run, run.webProfile, WebValues(run, keyFile),
                       run.RootWithGroup(o.webAccount, 0640));
    if (o.proxy == "nginx") SetUpNginx(run);
    run.CheckInterrupt();
    if (run.service) return InstallWebUnit(run);
    run.Note("tessaron-web is not started (--no-service): run " + run.web + " --profile " +
             run.webProfile.string());
}

}  // namespace tessaron::setup
