/*
 * Gathers what an earlier install left on disk into one Installed, changing nothing. ReadInstalled
 * starts with the server's profile: without a DBCN it returns at once, with present false and the
 * rest at its defaults. Otherwise it takes the recorded choices, then the web tier's profile if
 * there is one, and turns to ReadOlderInstall only when no home was recorded. The order matters,
 * since a later source fills only what the earlier ones left unknown.
 */
#include "setup/core/Installed.h"

#include <cstdlib>

#include "platform/config/Profile.h"
#include "platform/db/ConnectionString.h"
#include "platform/fs/FileMode.h"
#include "platform/service/ServiceShell.h"
#include "setup/core/Names.h"

namespace tessaron::setup {
namespace {

std::string Get(const Profile& profile, const char16_t* section, const char16_t* key) {
    return profile.GetString(section, key).ToUtf8();
}

// A path whose state cannot be read counts as absent, just like a missing one.
bool Exists(const std::filesystem::path& path) {
    int error = 0;
    const auto state = StateOfPath(path, &error);
    return state && state->kind != PathKind::kMissing;
}

// The value of an option in a unit's ExecStart ("--home DIR"); empty when it has none.
std::string UnitOption(const std::vector<std::string>& args, const std::string& option) {
    // The bound leaves out the last word, which has no value after it: for the single argument
    // "--port" the test is 1 < 1, so the result is empty.
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == option) return args[i + 1];
    return {};
}

// An install made before section TessaronSetup existed: what its unit, its web profile and its
// database say.
void ReadOlderInstall(Installed& in, const std::filesystem::path& profile,
                      const std::string& unitDir, const std::string& nginxDir) {
    int error = 0;
    const std::filesystem::path unit = std::filesystem::path(unitDir) / UnitFileName();
    std::vector<std::string> args;
    if (const auto text = ReadWholeFile(unit, 1 << 16, &error)) args = ExecStartArguments(*text);
    // The paths are compared as text, so another spelling of the same file does not match. A unit
    // that cannot be read leaves args empty, and services then becomes false rather than staying
    // unset.
    const bool ours = UnitOption(args, "--profile") == profile.string();
    if (!in.services) in.services = ours;
    if (in.home.empty() && ours) in.home = UnitOption(args, "--home");
    // The unit's --home wins; failing that, a SQLite file "/srv/t/data.db" gives the home
    // "/srv/t".
    if (in.home.empty() && in.db == DbKind::SQLite && !in.database.empty())
        in.home = std::filesystem::path(in.database).parent_path().string();
    // atoi gives 0 for an empty or non-numeric value, which is also the mark for an unknown port.
    if (in.port == 0 && ours) in.port = std::atoi(UnitOption(args, "--port").c_str());
    if (!in.web) in.web = in.webProfile;
    if (in.proxy.empty() && Exists(std::filesystem::path(nginxDir) / "sites-available/tessaron"))
        in.proxy = "nginx";
}

}  // namespace

std::filesystem::path WebProfileBeside(const std::filesystem::path& profile) {
    return profile.parent_path() / "tessaron-web.ini";
}

Installed ReadInstalled(const std::filesystem::path& profilePath,
                        const std::filesystem::path& webProfilePath, const std::string& unitDir,
                        const std::string& nginxDir) {
    Installed in;
    const Profile profile(CString::FromUtf8(profilePath.string()));
    in.dbcn = Get(profile, u"TessaronServer", u"DBCN");
    in.present = !in.dbcn.empty();
    if (!in.present) return in;
    auto params = ParseConnectionString(in.dbcn);
    in.db = IsSqliteDriver(params["driver"]) ? DbKind::SQLite : DbKind::PostgreSQL;
    in.database = params["database"];

    in.home = Get(profile, kSetupSection, u"Home");
    in.sharedRoot = Get(profile, u"TessaronServer", u"SharedRoot");
    in.node = Get(profile, u"TessaronServer", u"NodeName");
    in.port = profile.GetInt(kSetupSection, u"Port", 0);
    // A missing key leaves services unset, so ReadOlderInstall can still decide it; a value other
    // than "yes" means no.
    if (const std::string s = Get(profile, kSetupSection, u"Services"); !s.empty())
        in.services = s == "yes";
    // "missing": tessaron-web was not found, and a later run may add the web part.
    if (const std::string w = Get(profile, kSetupSection, u"Web"); w == "yes" || w == "no")
        in.web = w == "yes";
    in.proxy = Get(profile, kSetupSection, u"Proxy");
    in.proxyCertificate = Get(profile, kSetupSection, u"ProxyCertificate");
    in.proxyKey = Get(profile, kSetupSection, u"ProxyKey");

    in.webProfile = Exists(webProfilePath);
    if (in.webProfile) {
        const Profile web(CString::FromUtf8(webProfilePath.string()));
        in.listen = Get(web, u"TessaronWeb", u"Listen");
        in.publicAddress = Get(web, u"TessaronWeb", u"PublicAddress");
        in.reportDbcn = Get(web, u"TessaronWeb", u"ReportDBCN");
        in.trustedProxy = Get(web, u"TessaronWeb", u"TrustedProxy");
        in.tlsCertificate = Get(web, u"TessaronWeb", u"TlsCertificate");
        in.tlsKey = Get(web, u"TessaronWeb", u"TlsKey");
        if (in.port == 0) in.port = web.GetInt(u"TessaronWeb", u"ServerPort", 0);
    }
    // This comes last because it relies on db, database and webProfile being set.
    if (in.home.empty()) ReadOlderInstall(in, profilePath, unitDir, nginxDir);
    return in;
}

}  // namespace tessaron::setup
