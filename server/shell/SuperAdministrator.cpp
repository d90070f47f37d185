#include "server/shell/SuperAdministrator.h"

#include <algorithm>
#include <ostream>
#include <system_error>
#include <thread>

#include "foundation/records/BPException.h"
#include "platform/auth/Secret.h"
#include "server/definitions/AdapterCredentials.h"
#include "server/directory/User.h"
#include "server/dispatch/Dispatcher.h"
#include "server/runtime/WorkflowRuntime.h"
#include "server/schema/Schema.h"
#include "server/shell/ServiceModule.h"
#include "server/sql/Rows.h"
#include "server/sql/ServerFiles.h"
#include "server/store/TableCache.h"

namespace tessaron::server {

bool EnsureSuperAdministrator(int slot, Connection& conn, const std::filesystem::path& home,
                              std::ostream& out, bool showPassword) {
    CUser existing;
    existing.Open(slot, conn, CString(u"sa"));
    // A database made by set-up holds "sa" without a password until the first start gives it one.
    const bool saExists = existing.IsValid() && existing.IsSa();
    if (saExists && !existing.USER_PWD.IsEmpty()) return false;

    const CString password = CString::FromUtf8(RandomSecret(20));
    const std::filesystem::path file = home / kSaPasswordFile;
    DbWork([&] { conn.BeginTrans(); });
    try {
        if (saExists) {
            existing.SetPassword(conn, password);  // stored as its verifier
        } else {
            CUser sa;
            sa.USER_Account = CString(u"sa");
            sa.USER_DspName = CString(u"System Administrator");
            sa.USER_PWD = password;  // stored as its verifier
            sa.USER_DataAccess = -1;
            sa.Insert(conn);
        }
        // A file left by an earlier database names a password that no longer holds.
        std::error_code ec;
        std::filesystem::remove(file, ec);
        if (!WriteOwnerOnlyFile(file, password.ToUtf8() + "\n")) {
            throw CBPException::FromFileError(CString::FromUtf8(file.string()), 5, TRUE);
        }
        DbWork([&] { conn.CommitTrans(); });
    } catch (...) {
        // The password of a file left behind would not hold.
        RollbackAll(conn);
        std::error_code ec;
        std::filesystem::remove(file, ec);
        throw;
    }
    MarkCacheForReload(CacheId::Users);
    if (showPassword) {
        out << "kaServer: created the super administrator \"sa\" with the password "
            << password.ToUtf8() << "\nkaServer: the password is also in " << file.string()
            << " (readable by this account only); change it after the first login.\n";
    } else {
        out << "kaServer: created the super administrator \"sa\"; its password is in "
            << file.string()
            << " (readable by this account only); change it after the first login.\n";
    }
    out.flush();
    return true;
}

namespace {

[[noreturn]] void RefuseStart(const std::string& line) {
    throw CBPException(CString(u"kaServer"), 0x80004005, CString::FromUtf8(line));
}

// How long a start waits for the name's lock that a node which just ended may still hold.
constexpr std::chrono::seconds kNodeNamePatience{5};

}  // namespace

void CheckDatabaseForStart(const Profile& profile, Connection& conn) {
    const std::string where =
        " (DBCN in section [TessaronServer] of " + profile.Path().ToUtf8() + ")";
    const CString connectionString = profile.GetString(kProfileSection, u"DBCN");
    if (connectionString.IsEmpty()) RefuseStart("no database is configured" + where);
    conn.SetOptions(ProfileConnectionOptions(profile, nullptr));
    try {
        DbWork([&] { conn.Open(connectionString); });
    } catch (const CBPException& e) {
        // The layer keeps the password out of its texts.
        RefuseStart("cannot open the database: " + e.GetDescription().ToUtf8() + where);
    }
    std::vector<std::string> missing;
    try {
        missing = DbWork([&] { return MissingTables(conn); });
    } catch (const CBPException& e) {
        RefuseStart("cannot read the tables of the database: " + e.GetDescription().ToUtf8());
    }
    if (!missing.empty()) {
        std::string names = missing.front();
        if (missing.size() > 1) names += " and " + std::to_string(missing.size() - 1) + " more";
        // A database of an older version holds the users' table: it is brought up to date.
        const bool older =
            std::find(missing.begin(), missing.end(), "SYS_BPS_USERS") == missing.end();
        RefuseStart("the database lacks the Tessaron tables (" + names +
                    "): run tessaron-createdb" + (older ? " --rebuild-statistics" : "") + where);
    }
}

std::unique_ptr<Connection> ClaimNodeName(const Profile& profile, const std::string& node,
                                          std::chrono::milliseconds patience) {
    auto holder = std::make_unique<Connection>();
    try {
        OpenNodeListenerConnection(profile, nullptr, *holder);
    } catch (const DbError& e) {
        RefuseStart("cannot open the node listener's connection: " + e.Description().ToUtf8());
    }
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
        try {
            if (TryHoldNodeName(*holder, node)) return holder;
        } catch (const DbError& e) {
            RefuseStart("cannot lock the node's name: " + e.Description().ToUtf8());
        }
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    RefuseStart("NodeName " + node + " in [TessaronServer] of " + profile.Path().ToUtf8() +
                " is the name of another node that runs on this database: every node needs a "
                "NodeName of its own");
}

std::unique_ptr<RequestDispatcher> StartRequestHandling(
    const Profile& profile, const std::filesystem::path& home, std::ostream& out, bool showPassword,
    std::unique_ptr<Connection>* nodeNameHolder) {
    // The files' place first: a shared root that is not mounted must stop the start before
    // anything is written.
    std::string why;
    const std::optional<ServerFilesPlace> files = FilesPlaceOf(profile, home, &why);
    if (!files) RefuseStart(why);
    Connection conn;
    CheckDatabaseForStart(profile, conn);
    // Two running nodes of one name would remove each other's staged uploads below and take each
    // other's notices for their own.
    if (nodeNameHolder != nullptr && !files->node.empty() &&
        conn.Backend() == DbBackend::PostgreSQL &&
        profile.GetInt(kServerSection, kKeyNodeNotices, 1) != 0)
        *nodeNameHolder = ClaimNodeName(profile, files->node, kNodeNamePatience);
    Profile writable = profile;
    const CString key = EnsureTrustedClientKey(writable);
    // Every node of a shared root serves its folders: the paths the clients are given are the
    // same on every node.
    DispatcherSettings settings = DispatcherSettings::FromProfile(profile, files->root);
    settings.trustedClientKey = key;
    settings.node = files->node;
    // sa's first password is told in the node's own home.
    EnsureSuperAdministrator(0, conn, home, out, showPassword);
    conn.Close();
    // The key that seals adapter passwords at rest, beside the files, so that every node of a
    // shared root opens what another sealed; when it cannot be made now, saving a node that holds
    // one reports it.
    EnsureAdapterKey(files->root);
    // Uploads a run left staged (a crash, a kill) belong to transactions that never committed;
    // a node of several removes only its own.
    RemoveLeftStaging(files->root, files->node);
    auto dispatcher = std::make_unique<RequestDispatcher>(std::move(settings));
    dispatcher->InstallRuntime(MakeRuntimeRequests(
        MakeWorkflowRuntime(profile, files->root, *dispatcher, nullptr, files->shared)));
    return dispatcher;
}

std::unique_ptr<WorkflowRuntime> MakeWorkflowRuntime(const Profile& profile,
                                                     const std::filesystem::path& home,
                                                     RequestDispatcher& dispatcher,
                                                     const RuntimeClock* clock, bool sharedFiles) {
    WorkflowRuntime::Options options;
    options.watchTaskFolders = !sharedFiles;
    options.env.home = home;
    if (clock != nullptr) options.env.clock = clock;
    options.env.profile = profile;
    options.env.smtp = mail::SmtpSettings::FromProfile(profile);
    options.wake = [&dispatcher] { dispatcher.WakeParked(); };
    options.env.horizon = &dispatcher.Horizon();
    return std::make_unique<WorkflowRuntime>(std::move(options));
}

CString EnsureTrustedClientKey(Profile& profile) {
    CString key = profile.GetString(kProfileSection, kKeyTrustedClientKey);
    if (!key.IsEmpty()) return key;
    key = CString::FromUtf8(RandomSecret(48));
    if (!profile.WriteString(kProfileSection, kKeyTrustedClientKey, key)) return CString();
    return key;
}

}  // namespace tessaron::server
