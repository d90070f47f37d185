// SessionDispatcher: the one seam between the socket server and request handling. The worker
// hands every complete request (not the acknowledgement of a pending reply) to Dispatch, with
// the worker slot of its thread and the client's session; the dispatcher fills the reply.
//
//   Dispatch: the reply's blocks are empty on entry and its code is the previous reply's; every
//   path sets the code. A failure leaves as CBPException, which the worker turns into the error
//   reply kReplyError carrying the exception block; any other exception is logged and answered the
//   same way with code kErrRequestFailed.
//   EndSession: the connection is gone (closed by the client, dropped for a time-out, or the
//   server stops); called before the session's database connection returns to the pool.
//
//   ExpireTransaction: the session's explicit transaction has stayed idle past its time-out
//   (the worker calls it between the session's requests): it is rolled back and logged, and the
//   session's next request is answered with kErrTransactionExpired.
//
// Parking. A request that cannot go on yet (it would wait for a lock another session's open
// transaction holds, or for its password work) leaves Dispatch as RequestParked, after the
// dispatcher has undone all of its work. The worker keeps it: the client's connection reads
// nothing more meanwhile, and the request is dispatched again whenever the dispatcher's wake
// count has moved (WakeParked: a transaction ended, a password job finished; the wake hook lets
// the worker's loop know at once) and at a short interval besides (for holders outside the
// server), in the order the requests were parked. When its time-out passes (LockWaitTimeout)
// the worker answers it with ParkedTimeoutError. A connection has at most one request outstanding,
// so replies keep each connection's request order. Anything a request may wait for can park it the
// same way: a new ParkReason, and a WakeParked when what it waits for is done. A request parked
// with work the dispatcher keeps for it (kHeldWork: its transaction stays open while its data
// adapters run) is given up through ParkExpired when the worker answers it with the time-out error.
//
// Group commit. The worker hands the requests that are ready when it starts a unit of work to
// DispatchGroup, with one connection borrowed from the pool: those that may share a transaction
// (DispatchGroup's own choice) run in order, each in its own savepoint, and commit once; their
// outcome is final only then, and their replies are sent after it. A request that fails is undone
// alone and gets its error; one that parks leaves the group; a failed commit gives every answered
// request of the group the commit's error. The others are left to the worker, which dispatches
// them one by one afterwards.
//
// The durable commit off the worker. RunGroup runs the group up to its commit and hands back the
// commit (GroupCommit): the worker has its database half (CommitDatabase) run on a thread of its
// own and goes on meanwhile; when it has returned, the worker settles it (Settle: the caches are
// marked or put back, the outcomes become final) and only then sends the group's replies. While
// the commit is in flight the worker's slot sees the group's rows in the caches, so nothing runs
// on the worker's slot: only reads of committed state that the caches answer as they stand run,
// on a slot of the worker's own that sees the committed rows (ReadsBesideCommit,
// ReadBesideCommit), and everything else waits for the commit to be settled.
//
// The socket server may commit a group without waiting for the disk and sync the log later
// (SQLite); Horizon counts those commits and how far they are synced. The socket server holds
// every reply until the sync covers what it may have seen; the runtime's notices and adapters and
// the timer's reminders and adapters, which act outside the database, wait on it the same way.
//
// Reads first. A read of committed state (ReadsCommitted: a logged-in session that holds nothing
// open, a row that only reads) that is ready together with a group's writes is served before the
// group runs: no client has seen those writes yet, and its reply need not wait for their commit.
//
// Reads off the worker. A long read (a row marked offWorker) of a logged-in session that holds
// nothing open (no transaction of its own, no held or parked request) may be handed to a reader
// thread: the worker asks ReadsOffWorker (on the worker thread, with the session as it is), and
// the reader calls DispatchRead with its own slot and connection and a copy of the account. The
// request runs in a read transaction of its own, so it sees what was committed when that began and
// nothing another session has not committed; the session is left to the worker meanwhile. A
// request that cannot be served there fails like any other (the default serves none).
//
// Writes on lanes. On PostgreSQL a write of a logged-in session that holds nothing open (no
// transaction of its own, no held or parked work) may run on a writer lane beside the writes of
// other sessions (RunsOnLane, asked on the worker): Dispatch is called on the lane's thread with
// its own slot and the session, which the worker leaves alone meanwhile; the request runs in a
// transaction of its own on the session's connection and commits there. What such a request
// touches of the dispatcher's own state is guarded for that.
//
// LoggedOutDispatcher answers every request of a session that has not logged in with
// kErrNotLoggedIn and rolls back an explicit transaction a session leaves open; the session and
// login handling replaces it.
//
// Thread safety: Dispatch (but on a lane, above), DispatchGroup, RunGroup, ReadBesideCommit,
// EndSession, ExpireTransaction, ParkExpired and the Reads... questions run on the worker thread
// only, one at a time; GroupCommit::CommitDatabase on the thread the worker hands it to;
// DispatchRead on reader threads, several at once; WakeParked, WakeCount, SetWakeHook and Horizon
// may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "foundation/records/BPException.h"
#include "foundation/records/Package.h"
#include "platform/db/CommitHorizon.h"
#include "server/dispatch/Session.h"

namespace tessaron::server {

// Why a request waits instead of being answered now.
enum class ParkReason {
    kLockConflict,   // it needs what another session's open transaction has locked
    kPasswordCheck,  // a login or a password check waits for the check of the password
    kPasswordHash,   // a request that stores a password waits for its verifier
    kHeldWork,       // a request waits, its transaction open, for work off the worker (adapters)
    kRunAlone,       // a grouped request that needs a transaction of its own runs again alone
};

// Thrown by Dispatch when the request has been parked (see above).
struct RequestParked {
    ParkReason reason;
};

// The error a parked request is answered with when its time-out has passed.
CBPException ParkedTimeoutError(ParkReason reason);

// One request handed to DispatchGroup, and what became of it.
struct GroupedRequest {
    enum class Outcome {
        kAlone,     // not run: the worker dispatches it alone
        kAnswered,  // committed with the group; the reply is built
        kFailed,    // undone; `error` is its error reply
        kParked,    // undone and parked for `parkReason`
    };
    Session* session = nullptr;
    const CPackage* request = nullptr;
    CPackage* reply = nullptr;
    Outcome outcome = Outcome::kAlone;
    ParkReason parkReason = ParkReason::kLockConflict;
    std::optional<CBPException> error;
};

// A group run up to its commit (group commit off the worker, above).
class GroupCommit {
public:
    virtual ~GroupCommit() = default;
    // Whether the commit waits for the disk (the group wrote); one that does not is committed by
    // the worker itself.
    virtual bool Durable() const = 0;
    // The database's commit: on any one thread while the worker goes on; a failure is kept for
    // Settle. `before` runs first (tests: a commit held or failed on purpose).
    virtual void CommitDatabase(const std::function<void()>& before) noexcept = 0;
    // On the worker, once CommitDatabase has returned: the caches are marked (put back after a
    // failure), what the members deferred runs, and a failed commit fails every answered member.
    virtual void Settle() = 0;
};

class SessionDispatcher {
public:
    virtual ~SessionDispatcher() = default;
    virtual void Dispatch(int slot, Session& session, const CPackage& request, CPackage& reply) = 0;
    // Group commit (above) on `conn`; the default groups nothing.
    virtual void DispatchGroup(int slot, Connection& conn, std::span<GroupedRequest> group);
    // The group run up to its commit, or null when nothing is left to commit (nothing was grouped,
    // or the group was committed and settled here: the default runs DispatchGroup).
    virtual std::unique_ptr<GroupCommit> RunGroup(int slot, Connection& conn,
                                                  std::span<GroupedRequest> group);
    // Reads first (above); the default: none.
    virtual bool ReadsCommitted(const Session& session, const CPackage& request) const;
    // A read the worker may serve from the committed state while a commit is in flight; the
    // default: none.
    virtual bool ReadsBesideCommit(const Session& session, const CPackage& request) const;
    // Serves it on `slot`, a slot of the worker's thread that sees the caches as committed, in a
    // read transaction of its own on `conn` (not the commit's): false, with no reply built, when
    // it needs what is not at hand (a cache to load, a lock), and it waits for the commit.
    virtual bool ReadBesideCommit(int slot, const CString& account, Connection& conn,
                                  const CPackage& request, CPackage& reply);
    virtual void EndSession(int slot, Session& session);  // rolls back an explicit transaction
    // `idleLimitSeconds` is what the session's next request is told.
    virtual void ExpireTransaction(int slot, Session& session, int idleLimitSeconds);
    // The session's parked request has been answered with its time-out error: whatever the
    // dispatcher kept of it (an open transaction) is undone.
    virtual void ParkExpired(int slot, Session& session);
    // Reads off the worker (above).
    virtual bool ReadsOffWorker(const Session& session, const CPackage& request) const;
    virtual void DispatchRead(int slot, const CString& account, Connection& conn,
                              const CPackage& request, CPackage& reply);
    // Writes on lanes (above); the default: none.
    virtual bool RunsOnLane(const Session& session, const CPackage& request) const;

    // Moves whenever something happened that may let a parked request go on.
    std::uint64_t WakeCount() const { return m_wakes.load(std::memory_order_acquire); }
    // Moves the count and calls the wake hook, so that a worker waiting for events retries its
    // parked requests at once (a password thread calls it when its job is done).
    void WakeParked();
    // Another node over the same database has changed the account's password, rights or
    // existence: the account's sessions end at their next request. Any thread.
    virtual void AccountChangedElsewhere(const CString& account) { static_cast<void>(account); }
    // The hook WakeParked calls, from whatever thread it runs on; an empty one removes it.
    void SetWakeHook(std::function<void()> hook);
    // The commits the worker wrote without waiting for the disk, and how far they are synced;
    // what the dispatcher hands off the worker to act outside the database waits for it.
    CommitHorizon& Horizon() { return m_horizon; }

private:
    std::atomic<std::uint64_t> m_wakes{0};
    std::mutex m_hookMutex;
    std::function<void()> m_hook;
    CommitHorizon m_horizon;
};

class LoggedOutDispatcher : public SessionDispatcher {
public:
    void Dispatch(int slot, Session& session, const CPackage& request, CPackage& reply) override;
};

}  // namespace tessaron::server
