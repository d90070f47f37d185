// The server's profile: DBCN (when the run made a database), the trusted-client key (kept, or
// made at the first run), and section TessaronSetup, where each run keeps what it chose for the
// next. A new profile is root's, readable by the service's group (0640); a kept one keeps its
// owner and mode.
#include "platform/auth/Secret.h"
#include "setup/core/SetupRun.h"
#include "setup/core/Steps.h"

namespace tessaron::setup {

namespace {

CString Text(const std::string& text) {
    return CString::FromUtf8(text);
}

}  // namespace

void WriteServerProfile(SetupRun& run) {
    const SetupOptions& o = run.o;
    const Profile profile(Text(run.profile.string()));
    run.trustedKey = profile.GetString(u"TessaronServer", u"TrustedClientKey").ToUtf8();
    // Every node takes the key of the node it joined, so that a web tier logs in on any of them.
    if (run.trustedKey.empty()) run.trustedKey = run.joinedKey;
    if (run.trustedKey.empty()) run.trustedKey = RandomSecret(48);
    // The web part: "missing" when tessaron-web was not found, so that a later run adds it.
    const std::string web = run.withWeb ? "yes" : o.noWeb ? "no" : "missing";
    const bool proxy = run.withWeb && o.proxy == "nginx";
    std::vector<ProfileValue> values = {
        {u"TessaronServer", u"TrustedClientKey", Text(run.trustedKey)},
        {kSetupSection, u"Home", Text(run.home.string())},
        {kSetupSection, u"Port", Text(std::to_string(o.port))},
        {kSetupSection, u"Services", run.service ? u"yes" : u"no"},
        {kSetupSection, u"Web", Text(web)},
        {kSetupSection, u"Proxy", proxy ? u"nginx" : u""},
        {kSetupSection, u"ProxyCertificate", Text(proxy ? o.tlsCert : "")},
        {kSetupSection, u"ProxyKey", Text(proxy ? o.tlsKey : "")}};
    if (run.node) {
        values.push_back({u"TessaronServer", u"SharedRoot", Text(run.sharedRoot.string())});
        values.push_back({u"TessaronServer", u"NodeName", Text(run.nodeName)});
    }
    if (run.dbcn != run.installed.dbcn)
        values.insert(values.begin(), {u"TessaronServer", u"DBCN", Text(run.dbcn)});
    WriteProfileValues(run, run.profile, values, run.RootWithGroup(o.serverAccount, 0640));
}

}  // namespace tessaron::setup
