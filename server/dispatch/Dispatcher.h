// DispatchRequest: the frame around every request of a client session. It tests the session's
// database connection, applies the session's login state (not logged in, logged in under an
// account, anonymous), serves the three logins, finds the request's row of the request table and
// runs it in the request's unit of work (RequestTransaction.h: implicit per request, or inside
// the client's explicit transaction from kBeginTrans to kCommitTrans/kRollbackTrans). A failure
// leaves as CBPException after the transaction was rolled back; the worker turns it into the
// error reply kReplyError.
//
// Locks: no statement waits for another session's transaction (the connections fail at once
// with a lock conflict). A request that meets one is undone (its implicit transaction rolled
// back; inside an explicit transaction, back to the savepoint taken before it) and leaves as
// RequestParked, to be dispatched again once a transaction has ended. Implicit transactions take
// no write lock before their first write, so that readers never wait for a writer; an explicit
// transaction takes it at its begin (SQLite), which is parked while another holds it.
//
// Caches: what a transaction loads or changes is noted with its owner (the request, or the
// session for its explicit transaction) and marked again when it commits or rolls back.
//
// Held requests: an operation that must wait for work off the worker before its request may
// commit (data adapters) throws RequestHeld; the request's transaction (or its savepoint inside an
// explicit one) stays open, the request is parked, and when dispatched again after the work is
// done it is finished and committed, or rolled back with the work's failure. What a request defers
// to its commit (RequestCall::afterCommit) runs after the commit of its transaction, the
// explicit one included, and is dropped with a rollback.
//
// Thread-safety: one dispatcher serves every session, on the worker thread, and the plain writes
// of sessions on the writer lanes (RunsOnLane) at once: the credential versions and the login
// throttle those touch are guarded by mutexes; everything else they use is the session's own or
// works on the caller's slot and connection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "foundation/protocol/ErrorCodes.h"
#include "foundation/records/Package.h"
#include "platform/auth/AccountCheck.h"
#include "platform/auth/LoginThrottle.h"
#include "platform/config/Profile.h"
#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "server/directory/PasswordPool.h"
#include "server/directory/PasswordVerifier.h"
#include "server/directory/User.h"
#include "server/dispatch/RequestTable.h"
#include "server/dispatch/RequestTransaction.h"
#include "server/dispatch/Session.h"
#include "server/dispatch/SessionDispatcher.h"

namespace tessaron::server {

class CUser;

// The password work of one session's request, done on the dispatcher's password threads: a
// verifier or check that is not done yet parks the request (kPasswordHash, kPasswordCheck); the
// request dispatched again finds the finished job in the session.
// The session's own password checks, kept with the session; wrong ones count in the login
// throttle against the address its login counted against.
class SessionOwnPassword : public OwnPasswordChecks {
public:
    SessionOwnPassword(LoginThrottle& throttle, Session& session, int windowSeconds)
        : m_throttle(throttle), m_session(session), m_windowSeconds(windowSeconds) {}
    bool Locked() override;
    void Passed() override;
    void Failed() override;
    bool Take() override;

private:
    LoginThrottle& m_throttle;
    Session& m_session;
    int m_windowSeconds;
};

class SessionPasswords : public PasswordWork {
public:
    SessionPasswords(PasswordPool& pool, Session& session);
    CString Verifier(const CString& password) override;
    bool Matches(const CString& stored, const CString& password) override;
    void Want(const CString& password) override;

private:
    std::shared_ptr<PasswordJob> Job(PasswordJob::Kind kind, const std::string& stored,
                                     const std::string& password);
    PasswordPool& m_pool;
    Session& m_session;
};
// The credential version of each account whose password, rights or existence changed during this
// run of the server; a session remembers the version its login saw, and a session whose account
// has moved on since is ended. Accounts compare without regard to the case of A to Z.
// Any thread: a write on a lane raises a version while the worker reads them.
class CredentialVersions {
public:
    std::uint64_t Current(const CString& account) const;
    void Raise(const CString& account);

private:
    static std::string KeyOf(const CString& account);
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::uint64_t> m_versions;
};

// What a request tells the dispatcher of the accounts it changed: raised once the request's
// transaction commits; the session that made the change keeps going.
class SessionCredentials : public CredentialChanges {
public:
    SessionCredentials(CredentialVersions& versions, Session& session)
        : m_versions(versions), m_session(session) {}
    void Changed(const CString& account) override;

private:
    CredentialVersions& m_versions;
    Session& m_session;
};

// The client's address the web tier relays is at most this long.
inline constexpr int kMaxClientAddress = 64;

// Profile keys (section TessaronServer) that the dispatcher reads once at start.
inline constexpr const char16_t* kProfileSection = u"TessaronServer";
inline constexpr const char16_t* kKeyTrustedClientKey = u"TrustedClientKey";
inline constexpr const char16_t* kKeyPamService = u"PamService";
inline constexpr const char16_t* kKeyPamConfigDir = u"PamConfigDir";
inline constexpr const char16_t* kKeyLoginFailureLimit =
    u"LoginFailureLimit";  // per address+account
inline constexpr const char16_t* kKeyLoginPeerFailureLimit =
    u"LoginPeerFailureLimit";                                                     // per address
inline constexpr const char16_t* kKeyLoginFailureWindow = u"LoginFailureWindow";  // seconds
// Seconds a check of the session's own password stays good for an action that demands it.
inline constexpr const char16_t* kKeyAuthCheckWindow = u"AuthCheckWindow";
// The largest file one upload may make, in bytes (a missing or non-positive value: the default),
// so that no client fills the disk with one file.
inline constexpr const char16_t* kKeyMaxUploadBytes = u"MaxUploadBytes";

struct DispatcherSettings {
    std::filesystem::path home;  // the server home (Attachments, Forms, Reports, Temp)
    // The node's name when several nodes share the home's folders (a shared root): its staged
    // uploads lie apart from the other nodes'. Empty: a single server.
    std::string node;
    CString trustedClientKey;  // empty: kLoginTrusted is refused
    PamSettings pam;
    int loginFailureLimit = 10;
    int loginPeerFailureLimit = 100;
    int loginFailureWindowSeconds = 600;
    int authCheckWindowSeconds = 120;
    std::uint64_t maxUploadBytes = kDefaultMaxUploadBytes;
    std::optional<Profile> profile;  // DBCN and the data sources, read afresh when used

    // Reads the settings above from the profile; the home is given.
    static DispatcherSettings FromProfile(const Profile& profile,
                                          const std::filesystem::path& home);
};

class RequestDispatcher : public SessionDispatcher {
public:
    explicit RequestDispatcher(DispatcherSettings settings);

    // Serves one complete request. The reply's blocks are empty on entry; every path sets the
    // reply code. Failures throw CBPException (the session's transaction is rolled back first).
    // `group`: the request is a member of that group (group commit).
    void DispatchRequest(int slot, Session& session, Connection& conn, const CPackage& request,
                         CPackage& reply, UnitGroup* group = nullptr);
    void Dispatch(int slot, Session& session, const CPackage& request, CPackage& reply) override;
    // Groups the write requests of logged-in sessions outside an explicit transaction (at most
    // kMaxGroup); logins, reads, the client's own transactions and held requests run alone.
    void DispatchGroup(int slot, Connection& conn, std::span<GroupedRequest> group) override;
    // The same, up to the commit, which the caller runs and settles (null: no member).
    std::unique_ptr<GroupCommit> RunGroup(int slot, Connection& conn,
                                          std::span<GroupedRequest> group) override;
    static constexpr std::size_t kMaxGroup = 64;

    // A long read of a session that holds nothing open, under its current credentials.
    bool ReadsOffWorker(const Session& session, const CPackage& request) const override;
    // A request of such a session whose row only reads (not the client's own transaction).
    bool ReadsCommitted(const Session& session, const CPackage& request) const override;
    // A read of such a session whose row is marked besideCommit (a long read goes to a reader).
    bool ReadsBesideCommit(const Session& session, const CPackage& request) const override;
    // A write of such a session without password work pending (SessionDispatcher.h).
    bool RunsOnLane(const Session& session, const CPackage& request) const override;
    // Runs it in a read transaction of its own on `conn`, which is rolled back at the end; the
    // reader's slot sees the caches as committed when the transaction began.
    void DispatchRead(int slot, const CString& account, Connection& conn, const CPackage& request,
                      CPackage& reply) override;
    // The same, once, on a slot whose caches load nothing: false when the read needed a load
    // (or met a lock), with no reply built.
    bool ReadBesideCommit(int slot, const CString& account, Connection& conn,
                          const CPackage& request, CPackage& reply) override;

    // The client has gone: an explicit transaction it left open is rolled back, so its locks and
    // half-done changes do not pass to the next session of the pooled connection.
    void EndSession(int slot, Session& session) override;
    void AccountChangedElsewhere(const CString& account) override { m_credentials.Raise(account); }

    // The operations of the definition store and runtime, once they exist (not owned). The task
    // services of the workflow runtime they serve, if any, serve the directory's calls too.
    void SetRuntimeRequests(RuntimeRequests* services) {
        m_tasks = services;
        UseRuntimeTaskServices();
    }
    // The same, owned by the dispatcher.
    void InstallRuntime(std::unique_ptr<RuntimeRequests> runtime) {
        m_ownedRuntime = std::move(runtime);
        m_tasks = m_ownedRuntime.get();
        UseRuntimeTaskServices();
    }

    // The workflow runtime the installed operations serve, or null.
    server::WorkflowRuntime* Workflows() const {
        return m_tasks != nullptr ? m_tasks->Workflows() : nullptr;
    }

    // A parked request answered with its time-out error: its password work is dropped, and a held
    // request's transaction is rolled back.
    void ParkExpired(int slot, Session& session) override;
    // What the directory asks of tasks and steps (not owned), for a dispatcher without a workflow
    // runtime; one with a runtime uses the runtime's (WorkflowRuntime::Tasks). Without either,
    // every request is answered kErrNotServed.
    void SetTaskServices(TaskServices& services) { m_taskServices = &services; }

    const ServerFolders& Folders() const { return m_folders; }

private:
    void UseRuntimeTaskServices();
    // The task services, or kErrNotServed for the request `code` without any.
    TaskServices& Services(LONG code) const;
    void TestConnection(Session& session, Connection& conn);
    // Throws what a logged-in session must hear before its request runs: a web-tier request
    // from another client, credentials changed meanwhile (the session ends), its transaction
    // expired.
    void CheckSessionCurrent(int slot, Session& session, LONG code);
    // kRefreshCredentialStamp: the stamp of the session's account as it is now.
    void ReplyCredentialStamp(int slot, const Session& session, Connection& conn,
                              CPackage& reply) const;
    // The three logins, the only requests of a session that is not logged in.
    void ServeLoggedOut(int slot, Session& session, Connection& conn, const CPackage& request,
                        CPackage& reply);
    void Login(int slot, Session& session, Connection& conn, const CPackage& request,
               CPackage& reply);
    // What a login names besides its password.
    struct LoginClaim {
        CString given;  // the account as given
        bool trustedLogin = false;
        bool trustedClient = false;  // the web tier's key came with it
        std::string address;         // whose failures count: the browser's or the peer's
        bool counted = true;         // failures count against the address
        CString stamp;               // a relayed session's stamp from its first connection
    };
    // What checking a login against its account and the throttle gave.
    struct LoginOutcome;
    LoginClaim ReadLoginClaim(const Session& session, const CPackage& request) const;
    // Looks the account up and checks the throttle and then the password; a lock conflict
    // parks the request.
    LoginOutcome TryLogin(int slot, Session& session, Connection& conn, const CPackage& request,
                          const LoginClaim& claim);
    // Logs and throws the refusal of a login not admitted (`stamp`: the account's now).
    void RefuseUnlessAdmitted(const Session& session, const LoginClaim& claim,
                              const LoginOutcome& outcome, const CString& stamp);
    // Logs a refused login and throws its error.
    [[noreturn]] void RefuseLogin(const Session& session, const CString& account,
                                  const std::string& address, DWORD code, const char* reason);
    // What the trusted client compares to learn whether the account's credentials changed.
    CString CredentialStamp(const CUser& user) const;
    // Whether the login's key or password is right for the user; `known` false: the user is an
    // unknown account's stand-in, checked as a known one would be (and never admitted).
    bool CheckLogin(int slot, Session& session, Connection& conn, LONG code, const CBlocks& blocks,
                    CUser& user, bool known);
    // Checks a stored password off the worker: parks the request until the check has finished.
    bool CheckStoredPassword(Session& session, const CUser& user, const CString& password);
    // The call of a request's handler with what every handler gets; the caller adds the rest.
    RequestCall Call(int slot, Connection& conn, const CString& account, const CPackage& request,
                     CPackage& reply, std::uint32_t marks) const;
    void FinishHeld(HeldRequest& held, int slot, Session& session, Connection& conn,
                    const CPackage& request, CPackage& reply);
    void RunRow(const RequestRow& row, int slot, Session& session, Connection& conn,
                const CPackage& request, CPackage& reply, bool grouped);
    // The request may join a group: a write of a logged-in session with nothing pending.
    bool Groupable(const Session& session, const CPackage& request) const;
    // The row of a request of a logged-in session that holds nothing open and whose credentials
    // are current (null otherwise, and for the client's own transaction and kShutdown).
    const RequestRow* PlainRow(const Session& session, const CPackage& request) const;
    // `fresh`: the session's user as the database holds it now, when read already.
    void CheckRight(const RequestRow& row, int slot, Connection& conn, const CString& account,
                    const CBlocks& blocks, const CUser* fresh = nullptr) const;
    // Where other nodes write the same database (FollowsOtherNodes), a stale cache must not
    // decide who may do what: the session's user is read from the database inside the request's
    // transaction, and a session whose account changed since its login ends here. Returns the
    // user read, or nothing where the cache is the truth (one server per database).
    std::optional<CUser> CheckAccountInDatabase(Session& session, Connection& conn);
    // What a session remembers of its account (accountStamp).
    CString AccountStamp(const CUser& user) const;
    // The row of a read served in a read transaction of its own, its blocks checked.
    const RequestRow& ReadRow(const CPackage& request) const;
    // One attempt of such a read; false when what it read of a cache may be stale (`loads`
    // false: when it needed a load) or, without loads, when it met a lock.
    bool ReadOnce(const RequestRow& row, int slot, const CString& account, Connection& conn,
                  const CPackage& request, CPackage& reply, bool loads);
    BOOL CheckOsPassword(const CString& account, const CString& password) const;

    DispatcherSettings m_settings;
    ServerFolders m_folders;
    LoginThrottle m_throttle;
    CredentialVersions m_credentials;
    RuntimeRequests* m_tasks = nullptr;
    // Not owned: the workflow runtime's, or those set with SetTaskServices.
    TaskServices* m_taskServices = nullptr;
    // Last: its threads wake this dispatcher's parked requests until they are joined.
    std::unique_ptr<PasswordPool> m_passwords;
    // Last, for the same reason: the runtime's adapter threads wake parked requests.
    std::unique_ptr<RuntimeRequests> m_ownedRuntime;
};

}  // namespace tessaron::server
