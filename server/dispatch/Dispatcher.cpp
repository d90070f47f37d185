#include "server/dispatch/Dispatcher.h"

#include <chrono>
#include <cwchar>
#include <exception>
#include <new>

#include "foundation/protocol/RequestCodes.h"
#include "foundation/records/BPException.h"
#include "platform/auth/Secret.h"
#include "platform/log/EventLog.h"
#include "server/directory/MemCaches.h"
#include "server/directory/PasswordPool.h"
#include "server/directory/PasswordVerifier.h"
#include "server/directory/SysSettings.h"
#include "server/directory/User.h"
#include "server/dispatch/RequestTransaction.h"
#include "server/dispatch/ServerEvents.h"
#include "server/runtime/WorkflowRuntime.h"
#include "server/sql/Rows.h"
#include "server/sql/SqlText.h"
#include "server/store/NodeNotices.h"

namespace tessaron::server {

namespace {

using protocol::kBeginTrans;
using protocol::kCommitTrans;
using protocol::kLogin;
using protocol::kLoginAnonymous;
using protocol::kLoginTrusted;
using protocol::kRollbackTrans;
using protocol::kShutdown;
using protocol::request::kRefreshCredentialStamp;
using protocol::request::kSysSettingOpen;
// Threads that check passwords: a few logins at once, without taking the machine from the
// worker.
constexpr int kPasswordThreads = 2;

// Other nodes write the database this server uses: what decides who may do what is read from
// the database, not from a cache that may not have heard of their last commit yet.
bool FollowsOtherNodes(const Connection& conn) {
    return NodeNoticesOn() && conn.Backend() == DbBackend::PostgreSQL;
}

// The user row of the account (its exact account, letters A-Z without case) as the database
// holds it in the connection's transaction; an empty user when there is none.
CUser DatabaseUser(Connection& conn, const CString& account) {
    CUser user;
    QueryRows(conn, CString(u"SELECT * FROM SYS_BPS_USERS WHERE USER_Account=?"),
              SqlParams{CComVariant(account)}, [&](const Row& row) {
                  if (!user.IsValid()) user = CUser(row);
              });
    return user;
}

// The account of a login: as sent, else with the domain prefix (setting 4), as CUser::Open finds
// it. Both forms are looked up whichever exists, so that a login reads the same for an account
// that exists and for one that does not.
CUser LoginUser(int slot, Connection& conn, const CString& given) {
    const CString prefix = GetSysSettingText(slot, conn, kSettingDomainPrefix);
    if (FollowsOtherNodes(conn)) {
        const CUser asSent = DatabaseUser(conn, given);
        const CUser prefixed = DatabaseUser(conn, prefix + u"\\" + given);
        return asSent.IsValid() ? asSent : prefixed;
    }
    CMemUsers users(slot, conn, FALSE);
    const CUser asSent = users.FindByAccount(given);
    const CUser prefixed = users.FindByAccount(prefix + u"\\" + given);
    return asSent.IsValid() ? asSent : prefixed;
}

// What the login of an account that does not exist is checked as.
CUser UnknownAccountStandIn(const CString& given) {
    CUser standIn{given};
    standIn.USER_PWD = StandInVerifier();
    return standIn;
}

}  // namespace

CString ServerFolders::AppPath() const {
    return CString::FromUtf8(home.string());
}

CString ServerFolders::FolderPath(const char16_t* name) const {
    return FormatString(u"%s\\%s", AppPath(), CString(name));
}

DispatcherSettings DispatcherSettings::FromProfile(const Profile& profile,
                                                   const std::filesystem::path& home) {
    DispatcherSettings s;
    s.home = home;
    s.trustedClientKey = profile.GetString(kProfileSection, kKeyTrustedClientKey);
    s.pam.service =
        profile.GetString(kProfileSection, kKeyPamService, CString(u"tessaron")).ToUtf8();
    s.pam.configDir =
        profile
            .GetString(kProfileSection, kKeyPamConfigDir, CString::FromUtf8(DefaultPamConfigDir()))
            .ToUtf8();
    s.loginFailureLimit = profile.GetInt(kProfileSection, kKeyLoginFailureLimit, 10);
    s.loginPeerFailureLimit = profile.GetInt(kProfileSection, kKeyLoginPeerFailureLimit, 100);
    s.loginFailureWindowSeconds = profile.GetInt(kProfileSection, kKeyLoginFailureWindow, 600);
    s.authCheckWindowSeconds = profile.GetInt(kProfileSection, kKeyAuthCheckWindow, 120);
    const int uploadBytes = profile.GetInt(kProfileSection, kKeyMaxUploadBytes, 0);
    if (uploadBytes > 0) s.maxUploadBytes = static_cast<std::uint64_t>(uploadBytes);
    s.profile = profile;
    return s;
}

RequestDispatcher::RequestDispatcher(DispatcherSettings settings)
    : m_settings(std::move(settings)),
      m_throttle(m_settings.loginFailureLimit, m_settings.loginPeerFailureLimit,
                 std::chrono::seconds(m_settings.loginFailureWindowSeconds)) {
    CheckRequestTables();
    m_folders.home = m_settings.home;
    m_passwords = std::make_unique<PasswordPool>(kPasswordThreads, [this] { WakeParked(); });
}

void RequestDispatcher::UseRuntimeTaskServices() {
    if (WorkflowRuntime* runtime = Workflows()) m_taskServices = &runtime->Tasks();
}

TaskServices& RequestDispatcher::Services(LONG code) const {
    if (m_taskServices == nullptr) throw CBPException(kErrNotServed, static_cast<DWORD>(code));
    return *m_taskServices;
}

bool RequestDispatcher::CheckStoredPassword(Session& session, const CUser& user,
                                            const CString& password) {
    SessionPasswords work(*m_passwords, session);
    return work.Matches(CString(user.USER_PWD), password);
}

bool SessionOwnPassword::Locked() {
    if (m_session.loginAddress.empty()) return false;
    return m_throttle.Check(m_session.loginAddress, m_session.account.ToUtf8()) !=
           LoginThrottle::Lock::kNone;
}

void SessionOwnPassword::Passed() {
    m_session.ownPasswordCheckedAt = m_throttle.Clock().Steady();
}

void SessionOwnPassword::Failed() {
    m_session.ownPasswordCheckedAt.reset();
    if (m_session.loginAddress.empty()) return;
    m_throttle.RecordFailure(m_session.loginAddress, m_session.account.ToUtf8());
}

bool SessionOwnPassword::Take() {
    const auto at = m_session.ownPasswordCheckedAt;
    m_session.ownPasswordCheckedAt.reset();
    return at && m_throttle.Clock().Steady() - *at < std::chrono::seconds(m_windowSeconds);
}

SessionPasswords::SessionPasswords(PasswordPool& pool, Session& session)
    : m_pool(pool), m_session(session) {}

std::shared_ptr<PasswordJob> SessionPasswords::Job(PasswordJob::Kind kind,
                                                   const std::string& stored,
                                                   const std::string& password) {
    // The same request dispatched again asks for the same work: it finds the job it started.
    for (const auto& job : m_session.passwordJobs) {
        if (job->kind == kind && job->stored == stored && job->password == password) return job;
    }
    auto job =
        kind == PasswordJob::Kind::kHash ? m_pool.Hash(password) : m_pool.Check(stored, password);
    m_session.passwordJobs.push_back(job);
    return job;
}

CString SessionPasswords::Verifier(const CString& password) {
    const auto job = Job(PasswordJob::Kind::kHash, std::string(), password.ToUtf8());
    if (!job->done.load(std::memory_order_acquire)) throw RequestParked{ParkReason::kPasswordHash};
    if (job->verifier.empty()) throw std::bad_alloc();  // the only way the hash fails
    return CString::FromUtf8(job->verifier);
}

bool SessionPasswords::Matches(const CString& stored, const CString& password) {
    // A plain value from before verifiers costs nothing to compare.
    if (!IsPasswordVerifier(stored)) return CheckPasswordAgainst(stored, password);
    const auto job = Job(PasswordJob::Kind::kCheck, stored.ToUtf8(), password.ToUtf8());
    if (!job->done.load(std::memory_order_acquire)) throw RequestParked{ParkReason::kPasswordCheck};
    return job->matches;
}

void SessionPasswords::Want(const CString& password) {
    Job(PasswordJob::Kind::kHash, std::string(), password.ToUtf8());
}

void RequestDispatcher::TestConnection(Session& session, Connection& conn) {
    if (!session.checkConnection) return;
    if (DbWorkSucceeded([&] { conn.Execute(CString(u"select 1")); })) {
        session.checkConnection = 0;
        return;
    }
    // A broken connection is opened afresh.
    try {
        conn.Close();
    } catch (...) {
    }
    session.explicitTransaction = 0;
    if (session.staged) session.staged->Drop();
    DbWork([&] {
        conn.Open(m_settings.profile ? ReadDbConnectionString(*m_settings.profile)
                                     : ReadDbConnectionString());
    });
}

void RequestDispatcher::CheckSessionCurrent(int slot, Session& session, LONG code) {
    if (session.account.IsEmpty() && code != kSysSettingOpen) {
        // The web tier's own session sends what only it may send.
        const RequestRow* own = FindRequestRow(static_cast<DWORD>(code));
        if (!session.trustedClient || own == nullptr || own->self != SelfRule::kWebTier)
            throw CBPException(kErrAnonymous);
    }
    if (session.closeAfterReply ||
        m_credentials.Current(session.account) != session.credentialVersion) {
        // The account's password, rights or existence changed in another session: this one is
        // over. Its transaction is undone now; the connection closes after this reply.
        session.closeAfterReply = true;
        EndSession(slot, session);
        throw CBPException(kErrSessionCredentialsChanged);
    }
    if (session.transactionExpired) {
        // The client must learn that the work of its transaction is gone before it goes on.
        const int seconds = session.transactionExpired;
        session.transactionExpired = 0;
        throw CBPException(kErrTransactionExpired, seconds);
    }
}

void RequestDispatcher::ReplyCredentialStamp(int slot, const Session& session, Connection& conn,
                                             CPackage& reply) const {
    if (!session.trustedClient)
        throw CBPException(kErrNoRight, session.account,
                           static_cast<DWORD>(kRefreshCredentialStamp));
    CUser user;
    if (FollowsOtherNodes(conn)) {
        user = DatabaseUser(conn, session.account);
    } else {
        user.Open(slot, conn, session.account);
    }
    reply.m_nCode = kReplyTrue;
    CBlock stamp;
    stamp.m_Fields.Add(CField(CredentialStamp(user)));
    reply.m_Blocks.Add(stamp);
}

void RequestDispatcher::DispatchRequest(int slot, Session& session, Connection& conn,
                                        const CPackage& request, CPackage& reply,
                                        UnitGroup* group) {
    const LONG code = request.m_nCode;
    if (group == nullptr) TestConnection(session, conn);
    if (!session.loggedIn) {
        ServeLoggedOut(slot, session, conn, request, reply);
        return;
    }
    CheckSessionCurrent(slot, session, code);

    RequestTransaction unit(
        slot, session, conn, [this] { WakeParked(); }, group);
    if (code == kBeginTrans || code == kCommitTrans || code == kRollbackTrans) {
        unit.Control(code, reply);
        return;
    }
    if (code == kShutdown) {  // a client does not stop the server
        unit.Run(code, RowAccess::kNone, 0, reply,
                 [&](HeldRequest*) { reply.m_nCode = kReplyFalse; });
        return;
    }
    if (code == kRefreshCredentialStamp) {
        // The session's credentials are current (checked above): the stamp of the account as
        // it is now is what the session's own changes left.
        unit.Run(code, RowAccess::kRead, 0, reply,
                 [&](HeldRequest*) { ReplyCredentialStamp(slot, session, conn, reply); });
        return;
    }
    const RequestRow* row = FindRequestRow(static_cast<DWORD>(code));
    if (row == nullptr)
        unit.Refuse(code, reply, CBPException(kErrUnknownRequest, static_cast<DWORD>(code)));
    // A row with a right reads the session's user even when its operation touches no data.
    RowAccess access = row->access;
    if (access == RowAccess::kNone && row->right != kRightNone) access = RowAccess::kRead;
    unit.Run(code, access, row->marks, reply, [&](HeldRequest* held) {
        if (held != nullptr) {
            FinishHeld(*held, slot, session, conn, request, reply);
        } else {
            RunRow(*row, slot, session, conn, request, reply, group != nullptr);
        }
    });
}

const RequestRow* RequestDispatcher::PlainRow(const Session& session,
                                              const CPackage& request) const {
    const LONG code = request.m_nCode;
    if (!session.loggedIn || session.account.IsEmpty() || session.HoldsConnection() ||
        session.runAlone || session.closeAfterReply || session.transactionExpired ||
        m_credentials.Current(session.account) != session.credentialVersion)
        return nullptr;
    if (code == kBeginTrans || code == kCommitTrans || code == kRollbackTrans || code == kShutdown)
        return nullptr;
    return FindRequestRow(static_cast<DWORD>(code));
}

bool RequestDispatcher::Groupable(const Session& session, const CPackage& request) const {
    const RequestRow* row = PlainRow(session, request);
    return row != nullptr && row->access == RowAccess::kWrite;
}

bool RequestDispatcher::ReadsCommitted(const Session& session, const CPackage& request) const {
    const RequestRow* row = PlainRow(session, request);
    return row != nullptr && row->access != RowAccess::kWrite && session.passwordJobs.empty();
}

bool RequestDispatcher::RunsOnLane(const Session& session, const CPackage& request) const {
    return Groupable(session, request) && session.passwordJobs.empty();
}

bool RequestDispatcher::ReadsBesideCommit(const Session& session, const CPackage& request) const {
    const RequestRow* row = PlainRow(session, request);
    return row != nullptr && row->access == RowAccess::kRead && row->besideCommit &&
           session.passwordJobs.empty();
}

namespace {

// A login's field `index` of its first block (empty when there is none).
CString LoginField(const CBlocks& blocks, int index) {
    return blocks.GetSize() > 0 ? blocks[0].m_Fields.GetAt(index).GetString() : CString();
}

// A group run up to its commit: the members answered so far become final when it is settled.
class PendingGroup : public GroupCommit {
public:
    explicit PendingGroup(Connection& conn) : unit(conn) {}
    bool Durable() const override { return unit.failure || unit.conn.TransactionWrites(); }
    void CommitDatabase(const std::function<void()>& before) noexcept override {
        unit.CommitDatabase(before);
    }
    void Settle() override {
        try {
            unit.Settle();
        } catch (const CBPException& e) {
            for (GroupedRequest* r : answered) {
                r->outcome = GroupedRequest::Outcome::kFailed;
                r->error = e;
            }
        }
    }

    UnitGroup unit;
    std::vector<GroupedRequest*> answered;
};

}  // namespace

void RequestDispatcher::DispatchGroup(int slot, Connection& conn, std::span<GroupedRequest> group) {
    const std::unique_ptr<GroupCommit> commit = RunGroup(slot, conn, group);
    if (!commit) return;
    commit->CommitDatabase({});
    commit->Settle();
}

std::unique_ptr<GroupCommit> RequestDispatcher::RunGroup(int slot, Connection& conn,
                                                         std::span<GroupedRequest> group) {
    auto pending = std::make_unique<PendingGroup>(conn);
    UnitGroup& unit = pending->unit;
    std::size_t members = 0;
    for (GroupedRequest& r : group) {
        if (members == kMaxGroup || unit.failure) break;
        if (!Groupable(*r.session, *r.request)) continue;
        if (members++ == 0) {
            // When the group cannot begin, not one request has run: each runs alone and meets
            // the fault there.
            if (!DbWorkSucceeded([&] { unit.Begin(); })) return nullptr;
        }
        r.reply->m_Blocks.RemoveAll();
        r.session->checkConnection = 0;  // the group's connection is the one in use
        try {
            DispatchRequest(slot, *r.session, conn, *r.request, *r.reply, &unit);
            r.outcome = GroupedRequest::Outcome::kAnswered;
            pending->answered.push_back(&r);
        } catch (const RequestParked& parked) {
            r.outcome = GroupedRequest::Outcome::kParked;
            r.parkReason = parked.reason;
            if (parked.reason == ParkReason::kRunAlone) {
                r.session->runAlone = true;
                WakeParked();
            }
            continue;  // its password work is kept for the next dispatch
        } catch (const CBPException& e) {
            r.outcome = GroupedRequest::Outcome::kFailed;
            r.error = e;
        }
        r.session->passwordJobs.clear();
    }
    if (members == 0) return nullptr;
    return pending;
}

bool RequestDispatcher::ReadsOffWorker(const Session& session, const CPackage& request) const {
    if (!session.passwordJobs.empty()) return false;
    const RequestRow* row = PlainRow(session, request);
    return row != nullptr && row->offWorker && row->access == RowAccess::kRead;
}

void RequestDispatcher::DispatchRead(int slot, const CString& account, Connection& conn,
                                     const CPackage& request, CPackage& reply) {
    const RequestRow& row = ReadRow(request);
    // The reader's slot sees the caches as committed. A cache that needed loading after a
    // commit newer than the transaction's snapshot was left alone (and what the request read of
    // it may be stale): the request runs again in a new transaction, and once more on the worker.
    for (int attempt = 0; attempt < 2; ++attempt)
        if (ReadOnce(row, slot, account, conn, request, reply, true)) return;
    throw RequestParked{ParkReason::kRunAlone};
}

bool RequestDispatcher::ReadBesideCommit(int slot, const CString& account, Connection& conn,
                                         const CPackage& request, CPackage& reply) {
    return ReadOnce(ReadRow(request), slot, account, conn, request, reply, false);
}

const RequestRow& RequestDispatcher::ReadRow(const CPackage& request) const {
    const RequestRow* row = FindRequestRow(static_cast<DWORD>(request.m_nCode));
    if (row == nullptr || !(row->offWorker || row->besideCommit))
        throw CBPException(kErrUnknownRequest, static_cast<DWORD>(request.m_nCode));
    const CBlocks& blocks = request.m_Blocks;
    if (blocks.GetSize() < row->minBlocks) {
        throw CBPException(kErrBadRequest, static_cast<DWORD>(row->code),
                           FormatString(u"%d blocks, %d needed", blocks.GetSize(), row->minBlocks));
    }
    return *row;
}

bool RequestDispatcher::ReadOnce(const RequestRow& row, int slot, const CString& account,
                                 Connection& conn, const CPackage& request, CPackage& reply,
                                 bool loads) {
    reply.m_Blocks.RemoveAll();
    ReadSnapshot snapshot(slot, loads);  // bound to the slot while it runs
    const std::uint64_t conflicts = conn.LockConflictCount();
    std::exception_ptr error;
    try {
        conn.BeginTrans(TransactionStart::kDeferred);
        CheckRight(row, slot, conn, account, request.m_Blocks);
        RequestCall call = Call(slot, conn, account, request, reply, row.marks);
        ServeRow(row, call);
    } catch (...) {
        error = std::current_exception();
    }
    RollbackAll(conn);
    // Beside a commit, a read that met a lock is not answered from what it could read.
    const bool conflict = !loads && conn.LockConflictCount() != conflicts;
    if (snapshot.TooOld() || conflict) {
        reply.m_Blocks.RemoveAll();
        return false;
    }
    if (error) ThrowAsBPException(error);
    return true;
}

void RequestDispatcher::ServeLoggedOut(int slot, Session& session, Connection& conn,
                                       const CPackage& request, CPackage& reply) {
    switch (request.m_nCode) {
        case kLogin:
        case kLoginTrusted:
            Login(slot, session, conn, request, reply);
            return;
        case kLoginAnonymous: {
            // The web tier logs in anonymously with its key for what it does on its own behalf;
            // a key that is not the trusted-client key is refused.
            const CBlocks& blocks = request.m_Blocks;
            const CString key =
                blocks.GetSize() > 0 ? blocks[0].m_Fields.GetAt(0).GetString() : CString();
            const bool trusted =
                !key.IsEmpty() && !m_settings.trustedClientKey.IsEmpty() &&
                ConstantTimeEquals(key.ToUtf8(), m_settings.trustedClientKey.ToUtf8());
            if (!key.IsEmpty() && !trusted) {
                RefuseLogin(session, CString(), session.peer, kErrLoginRefused,
                            "the trusted-client key is wrong");
            }
            session.explicitTransaction = 0;
            session.loggedIn = 1;
            session.account.Empty();
            session.trustedClient = trusted;
            reply.m_nCode = kReplyTrue;
            return;
        }
        default:
            throw CBPException(kErrNotLoggedIn);
    }
}

void RequestDispatcher::Dispatch(int slot, Session& session, const CPackage& request,
                                 CPackage& reply) {
    if (!session.connection) {
        throw CBPException(CString(u"kaServer"), 0x80004005,
                           CString(u"The session has no database connection."));
    }
    session.runAlone = false;
    try {
        DispatchRequest(slot, session, *session.connection, request, reply);
    } catch (const RequestParked&) {
        throw;  // its password work is kept for the next dispatch
    } catch (...) {
        session.passwordJobs.clear();
        throw;
    }
    session.passwordJobs.clear();
}

void RequestDispatcher::EndSession(int, Session& session) {
    RequestTransaction::EndSession(session, [this] { WakeParked(); });
}

void RequestDispatcher::ParkExpired(int, Session& session) {
    session.passwordJobs.clear();
    RequestTransaction::DropHeld(session, [this] { WakeParked(); });
}

RequestCall RequestDispatcher::Call(int slot, Connection& conn, const CString& account,
                                    const CPackage& request, CPackage& reply,
                                    std::uint32_t marks) const {
    RequestCall call{slot,
                     conn,
                     account,
                     request.m_Blocks,
                     reply,
                     m_folders,
                     m_tasks,
                     Services(request.m_nCode),
                     request.m_nCode,
                     marks,
                     m_settings.profile ? &*m_settings.profile : nullptr};
    call.maxUploadBytes = m_settings.maxUploadBytes;
    return call;
}

void RequestDispatcher::FinishHeld(HeldRequest& held, int slot, Session& session, Connection& conn,
                                   const CPackage& request, CPackage& reply) {
    RequestCall call = Call(slot, conn, session.account, request, reply, held.marks);
    call.afterCommit = &session.afterCommit;
    held.work->Finish(call);
}

void RequestDispatcher::RunRow(const RequestRow& row, int slot, Session& session, Connection& conn,
                               const CPackage& request, CPackage& reply, bool grouped) {
    const CBlocks& blocks = request.m_Blocks;
    if (blocks.GetSize() < row.minBlocks) {
        throw CBPException(kErrBadRequest, static_cast<DWORD>(row.code),
                           FormatString(u"%d blocks, %d needed", blocks.GetSize(), row.minBlocks));
    }
    if (row.ahead != nullptr) row.ahead(conn, blocks);
    const std::optional<CUser> fresh = CheckAccountInDatabase(session, conn);
    // The web tier's own session holds the rights of what only it sends.
    if (row.self != SelfRule::kWebTier || !session.trustedClient || !session.account.IsEmpty())
        CheckRight(row, slot, conn, session.account, blocks, fresh ? &*fresh : nullptr);
    SessionPasswords passwords(*m_passwords, session);
    RequestCall call = Call(slot, conn, session.account, request, reply, row.marks);
    call.afterCommit = &session.afterCommit;
    call.passwords = &passwords;
    SessionCredentials credentials(m_credentials, session);
    call.credentials = &credentials;
    call.grouped = grouped;
    // Uploads inside the client's own transaction wait for its commit; others are written in
    // place (a grouped request never runs in one).
    if (session.explicitTransaction && !grouped) {
        if (!session.staged)
            session.staged =
                std::make_unique<StagedUploads>(m_folders.home, session.id, m_settings.node);
        call.staging = session.staged.get();
    }
    call.upload = &session.upload;
    SessionOwnPassword ownPassword(m_throttle, session, m_settings.authCheckWindowSeconds);
    call.ownPassword = &ownPassword;
    // A request that fails or runs again later has not used the session's password check.
    const auto checked = session.ownPasswordCheckedAt;
    try {
        ServeRow(row, call);
    } catch (...) {
        session.ownPasswordCheckedAt = checked;
        throw;
    }
}

std::optional<CUser> RequestDispatcher::CheckAccountInDatabase(Session& session, Connection& conn) {
    if (session.account.IsEmpty() || !FollowsOtherNodes(conn)) return std::nullopt;
    const CUser user = DatabaseUser(conn, session.account);
    const CString stamp = user.IsValid() ? AccountStamp(user) : CString();
    if (session.accountStamp.IsEmpty() && user.IsValid()) {
        // The session changed its own account: it goes on under what that left.
        session.accountStamp = stamp;
    } else if (stamp != session.accountStamp) {
        // Another node changed the account and its word has not arrived yet (or was lost with
        // the listener's connection): the session ends as the word would end it, and the cache
        // that missed the change reloads.
        m_credentials.Raise(session.account);
        MarkCacheForReload(CacheId::Users);
        session.closeAfterReply = true;
        throw CBPException(kErrSessionCredentialsChanged);
    }
    return user;
}

CString RequestDispatcher::AccountStamp(const CUser& user) const {
    // The credential stamp covers the password and the rights; a disabled account ends its
    // sessions too.
    return CredentialStamp(user) + (user.USER_Delete != 0 ? u"-" : u"");
}

void RequestDispatcher::CheckRight(const RequestRow& row, int slot, Connection& conn,
                                   const CString& account, const CBlocks& blocks,
                                   const CUser* fresh) const {
    if (row.right == kRightNone) return;
    CUser user;
    if (fresh != nullptr) {
        user = *fresh;
    } else if (FollowsOtherNodes(conn)) {
        user = DatabaseUser(conn, account);
    } else {
        user.Open(slot, conn, account);
    }
    if (HasRight(user, row.right)) return;
    if (row.self != SelfRule::kNone && row.self != SelfRule::kWebTier && user.IsValid()) {
        // The record the operation will act on: the block types are the client's to choose, so
        // they cannot tell which block that is.
        CUser target;
        if (row.selfBlock < blocks.GetSize()) target.LoadFromBlock(blocks[row.selfBlock]);
        if (KeyEquals(CString(target.USER_Account), CString(user.USER_Account)) &&
            (row.self == SelfRule::kOwnAccount || target.USER_DataAccess == user.USER_DataAccess)) {
            return;
        }
    }
    throw CBPException(kErrNoRight, account, static_cast<DWORD>(row.code));
}

BOOL RequestDispatcher::CheckOsPassword(const CString& account, const CString& password) const {
    // The operating-system account is the part after the first backslash (the domain prefix of
    // setting 4 names no host here); an account without one is used whole.
    const int slash = account.Find(u'\\');
    const CString user = slash < 0 ? account : account.Mid(slash + 1);
    return CheckAccountPassword(m_settings.pam, user.ToUtf8(), password.ToUtf8()) ? TRUE : FALSE;
}

bool RequestDispatcher::CheckLogin(int slot, Session& session, Connection& conn, LONG code,
                                   const CBlocks& blocks, CUser& user, bool known) {
    auto field = [&](int index) {
        return blocks.GetSize() > 0 ? blocks[0].m_Fields.GetAt(index) : CField();
    };
    if (code == kLoginTrusted) {
        // Only a client that holds the trusted-client key may log in by account alone, and never
        // as the super administrator.
        const CString key = field(1).GetString();
        if (user.IsSa() || m_settings.trustedClientKey.IsEmpty()) return false;
        return ConstantTimeEquals(key.ToUtf8(), m_settings.trustedClientKey.ToUtf8());
    }
    const CString password = field(1).GetString();
    if (user.IsSa()) return CheckStoredPassword(session, user, password);
    const unsigned long flags =
        CBSysSetting::RegularAuth(ParseAuthFlags(GetSysSettingText(slot, conn, kSettingAuthFlags)));
    // The login's third field: 0 a client's login, else the web tier's.
    const bool client = field(2).GetInt() == 0;
    const unsigned long osCheck = client ? kAuthClientSystem : kAuthWebSystem;
    const unsigned long stored = client ? kAuthClientStored : kAuthWebStored;
    if (flags & osCheck) {
        // The operating system is asked about accounts of this system only: an unknown account's
        // stand-in takes the stored check below, which costs about as much.
        if (known && CheckOsPassword(CString(user.USER_Account), password)) return true;
        if (known && !(flags & stored)) return false;
    }
    if ((flags & stored) || !known) return CheckStoredPassword(session, user, password);
    return false;
}

std::string CredentialVersions::KeyOf(const CString& account) {
    std::string key = account.ToUtf8();
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

std::uint64_t CredentialVersions::Current(const CString& account) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_versions.find(KeyOf(account));
    return found == m_versions.end() ? 0 : found->second;
}

void CredentialVersions::Raise(const CString& account) {
    std::lock_guard lock(m_mutex);
    ++m_versions[KeyOf(account)];
}

void SessionCredentials::Changed(const CString& account) {
    CredentialVersions& versions = m_versions;
    Session& session = m_session;
    // The session's own transaction reads its own change before it commits: the session goes on
    // under what the database shows its next request, committed or rolled back.
    if (KeyEquals(account, session.account)) session.accountStamp.Empty();
    // Only what commits counts; the session that made the change goes on under the new version.
    session.afterCommit.push_back([&versions, &session, account] {
        versions.Raise(account);
        if (KeyEquals(account, session.account)) {
            session.credentialVersion = versions.Current(account);
            session.accountStamp.Empty();
        }
    });
}

void RequestDispatcher::RefuseLogin(const Session& session, const CString& account,
                                    const std::string& address, DWORD code, const char* reason) {
    // For an administrator's intrusion filter: who tried, from where (the browser's address
    // when the web tier relayed the login), and why it failed; never the password.
    std::string from = address.empty() ? std::string("unknown") : address;
    if (address != session.peer)
        from += " via " + (session.peer.empty() ? "unknown" : session.peer);
    const std::string strings[] = {account.ToUtf8(), from, reason};
    LogEvent(kEventLoginRefused, {}, strings);
    throw CBPException(code);
}

struct RequestDispatcher::LoginOutcome {
    CUser user;  // invalid: no such account
    bool admitted = false;
    LoginThrottle::Lock lock = LoginThrottle::Lock::kNone;
};

RequestDispatcher::LoginClaim RequestDispatcher::ReadLoginClaim(const Session& session,
                                                                const CPackage& request) const {
    const CBlocks& blocks = request.m_Blocks;
    LoginClaim claim;
    claim.trustedLogin = request.m_nCode == kLoginTrusted;
    claim.given = LoginField(blocks, 0);
    // The web tier relays its browsers' logins with its key and the browser's address: the
    // key, second field of kLoginTrusted and fourth of kLogin, then the address.
    const int keyField = claim.trustedLogin ? 1 : 3;
    const CString key = LoginField(blocks, keyField);
    claim.trustedClient = !key.IsEmpty() && !m_settings.trustedClientKey.IsEmpty() &&
                          ConstantTimeEquals(key.ToUtf8(), m_settings.trustedClientKey.ToUtf8());
    const CString carried = claim.trustedClient ? LoginField(blocks, keyField + 1) : CString();
    if (carried.GetLength() > kMaxClientAddress) {
        throw CBPException(kErrBadRequest, static_cast<DWORD>(request.m_nCode),
                           CString(u"the client address is too long"));
    }
    // Failures count against the browser's address when the web tier names it. A trusted login
    // without one counts nothing: the web tier logs in all its browsers from one address and
    // counts their failures itself, and counting them here would let strangers, failing on
    // purpose, lock every web user out.
    claim.address = carried.IsEmpty() ? session.peer : carried.ToUtf8();
    claim.counted = !(claim.trustedLogin && claim.trustedClient && carried.IsEmpty());
    // A relayed session that opens a new connection names the stamp it began with.
    if (claim.trustedLogin) claim.stamp = LoginField(blocks, 3);
    return claim;
}

RequestDispatcher::LoginOutcome RequestDispatcher::TryLogin(int slot, Session& session,
                                                            Connection& conn,
                                                            const CPackage& request,
                                                            const LoginClaim& claim) {
    const std::uint64_t conflicts = conn.LockConflictCount();
    LoginOutcome outcome;
    try {
        outcome.user = LoginUser(slot, conn, claim.given);
        const bool known = outcome.user.IsValid();
        // A locked address is refused before the password is looked at, so that guessing costs
        // the server nothing until the window has passed.
        const std::string throttleKey =
            (known ? CString(outcome.user.USER_Account) : claim.given).ToUtf8();
        if (claim.counted) outcome.lock = m_throttle.Check(claim.address, throttleKey);
        if (outcome.lock != LoginThrottle::Lock::kNone) return outcome;
        // An unknown account goes through the same check as a known one, as a stand-in whose
        // verifier has the stored ones' parameters, so that the time a login takes does not
        // tell which accounts exist.
        CUser checked = known ? outcome.user : UnknownAccountStandIn(claim.given);
        const bool passed =
            CheckLogin(slot, session, conn, request.m_nCode, request.m_Blocks, checked, known);
        outcome.admitted = known && passed;
        if (claim.counted) {
            if (outcome.admitted) {
                m_throttle.RecordSuccess(claim.address, throttleKey);
            } else {
                m_throttle.RecordFailure(claim.address, throttleKey);
            }
        }
    } catch (const RequestParked&) {
        RollbackAll(conn);
        throw;
    } catch (...) {
        RollbackAll(conn);
        // A read that met another session's lock: the login is tried again later.
        if (conn.LockConflictCount() != conflicts) throw RequestParked{ParkReason::kLockConflict};
        ThrowAsBPException(std::current_exception());
    }
    return outcome;
}

void RequestDispatcher::RefuseUnlessAdmitted(const Session& session, const LoginClaim& claim,
                                             const LoginOutcome& outcome, const CString& stamp) {
    const CUser& user = outcome.user;
    if (outcome.lock != LoginThrottle::Lock::kNone) {
        RefuseLogin(session, claim.given, claim.address, kErrLoginAddressLocked,
                    "too many failed logins from this address");
    }
    if (!user.IsValid())
        RefuseLogin(session, claim.given, claim.address, kErrLoginRefused, "unknown account");
    // A disabled (marked deleted) account is refused as a wrong password is, after the same
    // checks, so that a login tells nobody which accounts are disabled.
    if (outcome.admitted && user.USER_Delete != 0)
        RefuseLogin(session, CString(user.USER_Account), claim.address, kErrLoginRefused,
                    "the account is disabled");
    if (!outcome.admitted) {
        RefuseLogin(session, CString(user.USER_Account), claim.address, kErrLoginRefused,
                    claim.trustedLogin ? "login by account refused" : "wrong password");
    }
    // A password, rights or account that changed since the relayed session began ends it.
    if (!claim.stamp.IsEmpty() && claim.stamp != stamp) {
        RefuseLogin(session, CString(user.USER_Account), claim.address,
                    kErrSessionCredentialsChanged, "the account's credentials changed");
    }
}

void RequestDispatcher::Login(int slot, Session& session, Connection& conn, const CPackage& request,
                              CPackage& reply) {
    session.explicitTransaction = 0;
    if (session.staged) session.staged->Drop();
    const LoginClaim claim = ReadLoginClaim(session, request);
    const LoginOutcome outcome = TryLogin(slot, session, conn, request, claim);
    const CUser& user = outcome.user;
    const CString stamp = user.IsValid() ? CredentialStamp(user) : CString();
    RefuseUnlessAdmitted(session, claim, outcome, stamp);
    session.loggedIn = 1;
    session.trustedClient = claim.trustedClient;
    session.account = CString(user.USER_Account);  // whole: a cut account could name another user
    session.loginAddress = claim.counted ? claim.address : std::string();
    session.credentialVersion = m_credentials.Current(session.account);
    session.accountStamp = FollowsOtherNodes(conn) ? AccountStamp(user) : CString();
    reply.m_nCode = kReplyTrue;
    reply.m_Blocks.AddBPItem(user.ForReply());
    if (claim.trustedLogin) {
        CBlock stampBlock;
        stampBlock.m_Fields.Add(CField(stamp));
        reply.m_Blocks.Add(stampBlock);
    }
}

CString RequestDispatcher::CredentialStamp(const CUser& user) const {
    // The stored verifier changes with every password set (a new salt each time), the rights
    // word with the rights, and a deleted account made again has a new verifier.
    std::string message = user.USER_PWD.ToUtf8();
    message += '\0';
    message += std::to_string(user.USER_DataAccess);
    return CString::FromUtf8(KeyedDigestHex(m_settings.trustedClientKey.ToUtf8(), message));
}

}  // namespace tessaron::server
