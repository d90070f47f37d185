#include "server/dispatch/RequestTransaction.h"

#include <iterator>
#include <new>
#include <optional>
#include <vector>

#include "foundation/protocol/ProtocolCodes.h"
#include "server/dispatch/ServerEvents.h"
#include "server/dispatch/SessionDispatcher.h"
#include "server/sql/DbException.h"
#include "server/sql/Rows.h"

namespace tessaron::server {

namespace {

using protocol::kBeginTrans;
using protocol::kCommitTrans;
using protocol::kRollbackTrans;

// The reason of a RequestParked thrown inside a request, if that is what `error` is.
std::optional<ParkReason> ParkReasonOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const RequestParked& parked) {
        return parked.reason;
    } catch (...) {
        return std::nullopt;
    }
}

// The error of a database call that the unit itself makes (no statement to report).
[[noreturn]] void ThrowDb(const DbError& e) {
    ThrowFromDbError(e, nullptr);
}

// A reply block larger than a piece can carry could never leave.
void RequireSendableReply(const CPackage& reply) {
    for (int i = 0; i < reply.m_Blocks.GetSize(); ++i) {
        const int size = reply.m_Blocks[i].GetBytesPack();
        if (size > CPackage::kMaxBlockBytes)
            throw CBPException(kErrReplyTooLarge, i, size, CPackage::kMaxBlockBytes);
    }
}

// The statements of the unit itself run inside its try blocks: their database errors reach Fail
// like the work's own. `touches` are where the transaction is kept: what was committed at its
// begin is noted there.
void BeginTransaction(Connection& conn, TransactionStart start, CacheTouches& touches) {
    NoteTransactionBegin(touches);
    if (DbWorkSucceeded([&] { conn.BeginTrans(start); })) return;
    // A transaction the connection still holds from before: roll it back and begin afresh.
    RollbackAll(conn);
    conn.BeginTrans(start);
}

// A request inside an explicit transaction runs after a savepoint, so that a lock conflict
// undoes the request alone and leaves the client's transaction as it was; so does every request
// of a group.
enum class SavepointStatement { kTake, kRelease, kRollbackTo };

// Runs one of the savepoint statements. They run with every grouped request: as statements
// without values they go the bound way, where the connection keeps them prepared.
void RunSavepointStatement(Connection& conn, SavepointStatement which) {
    static const CString kTake(u"SAVEPOINT tsn_request");
    static const CString kRelease(u"RELEASE SAVEPOINT tsn_request");
    static const CString kRollbackTo(u"ROLLBACK TO SAVEPOINT tsn_request");
    static const SqlParams kNoValues;
    switch (which) {
        case SavepointStatement::kTake:
            conn.Execute(kTake, kNoValues);
            break;
        case SavepointStatement::kRelease:
            conn.Execute(kRelease, kNoValues);
            break;
        case SavepointStatement::kRollbackTo:
            conn.Execute(kRollbackTo, kNoValues);
            break;
    }
}

bool RollbackToSavepoint(Connection& conn) {
    return DbWorkSucceeded([&] {
        RunSavepointStatement(conn, SavepointStatement::kRollbackTo);
        RunSavepointStatement(conn, SavepointStatement::kRelease);
    });
}

// Runs what the committed work deferred, from entry `from` on, and drops those entries.
void RunDeferred(Session& session, std::size_t from) {
    if (from >= session.afterCommit.size()) return;
    std::vector<std::function<void()>> run(
        session.afterCommit.begin() + static_cast<std::ptrdiff_t>(from), session.afterCommit.end());
    session.afterCommit.resize(from);
    for (const auto& action : run) {
        try {
            action();
        } catch (...) {
            // Deferred actions hand work to other threads; one that fails cannot undo the commit.
        }
    }
}

// Drops what rolled-back work deferred, from entry `from` on.
void DropDeferred(Session& session, std::size_t from) {
    if (from < session.afterCommit.size()) session.afterCommit.resize(from);
}

// What the session's transaction staged for its commit: the chunks written since `mark`
// (a request undone alone), or everything (the transaction rolled back).
std::size_t StagedMark(const Session& session) {
    return session.staged ? session.staged->Mark() : 0;
}
void RollbackStaged(Session& session, std::size_t mark) {
    if (session.staged) session.staged->RollbackTo(mark);
}
void DropStaged(Session& session) {
    if (session.staged) session.staged->Drop();
}

// The session's held request, once its work is done.
std::shared_ptr<HeldRequest> TakeHeld(Session& session) {
    if (!session.held) return nullptr;
    if (!session.held->work->Done()) throw RequestParked{ParkReason::kHeldWork};
    return std::move(session.held);
}

}  // namespace

void RollbackAll(Connection& conn) {
    // Every level: a connection must not carry a half-done transaction into its next request.
    for (int guard = 0; guard < 64 && conn.TransactionLevel() > 0; ++guard) {
        try {
            conn.RollbackTrans();
        } catch (...) {
            break;
        }
    }
}

void ThrowAsBPException(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const CBPException&) {
        throw;
    } catch (const DbError& e) {  // the one place: the unit's own statements and the work's
        ThrowDb(e);
    } catch (const std::bad_alloc&) {
        throw CBPException(CString(u"kaServer"), 0x8007000E, CString(u"Out of memory."));
    } catch (const std::exception& e) {
        throw CBPException(CString(u"kaServer"), 0x80004005, CString::FromUtf8(e.what()));
    }
}

UnitGroup::~UnitGroup() {
    EndTempInMemory();
}

// Each member runs in a savepoint, which keeps a copy of every page it changes. Past 64 KiB
// (a few members) SQLite writes the copies to a temporary file, a system call per page; a
// group's copies stay in memory: they are bounded by what its members write. Requests run
// alone, sorts and temporary tables keep the file. A connection that keeps them in memory
// already (one that only groups use) is left so.
void UnitGroup::Begin() {
    // Set here only when it was not: only then is it reset at the end.
    tempInMemory_ = !conn.TempInMemory();
    conn.TempInMemory(true);
    try {
        BeginTransaction(conn, TransactionStart::kDeferred, touches);
    } catch (...) {
        EndTempInMemory();
        throw;
    }
}

void UnitGroup::EndTempInMemory() noexcept {
    if (!tempInMemory_) return;
    tempInMemory_ = false;
    try {
        conn.TempInMemory(false);
    } catch (...) {
        // The connection keeps the copies in memory: what its later transactions write.
    }
}

void UnitGroup::Commit() {
    CommitDatabase();
    Settle();
}

void UnitGroup::CommitDatabase(const std::function<void()>& before) noexcept {
    try {
        if (failure) throw *failure;
        if (before) before();
        conn.CommitTrans();
    } catch (...) {
        commitError = std::current_exception();
    }
}

void UnitGroup::Settle() {
    EndTempInMemory();
    if (commitError) {
        RollbackAll(conn);
        MarkCachesAtRollback(touches);
        afterCommit.clear();
        ThrowAsBPException(commitError);
    }
    MarkCachesAtCommit(touches, false);
    std::vector<std::function<void()>> run;
    run.swap(afterCommit);
    for (const auto& action : run) {
        try {
            action();
        } catch (...) {
            // As RunDeferred: what is handed on after the commit cannot undo it.
        }
    }
}

RequestTransaction::RequestTransaction(int slot, Session& session, Connection& conn, Wake wake,
                                       UnitGroup* group)
    : slot_(slot),
      session_(session),
      conn_(conn),
      wake_(std::move(wake)),
      group_(group),
      held_(TakeHeld(session)),
      conflicts_(conn.LockConflictCount()),
      touches_(held_ ? held_->touches : CacheTouches()),
      deferredBefore_(held_ ? held_->deferredBefore : session.afterCommit.size()),
      stagedBefore_(StagedMark(session)),
      scope_(slot, touches_, &conn, group ? &group->touches : &session.caches) {}

void RequestTransaction::Control(LONG code, CPackage& reply) {
    std::optional<CBPException> notMoved;
    try {
        if (code == kBeginTrans) {
            if (!session_.explicitTransaction) {
                RollbackAll(conn_);
                session_.caches.Clear();
                DropStaged(session_);
                BeginTransaction(conn_, TransactionStart::kWrite, session_.caches);
                session_.explicitTransaction = 1;
            }
        } else if (session_.explicitTransaction) {
            session_.explicitTransaction = 0;
            wake_();
            if (code == kCommitTrans) {
                // The uploads' files are durable and their places checked before the commit (a
                // refusal rolls it back); they are moved into place once it has committed.
                if (session_.staged) session_.staged->Prepare();
                conn_.CommitTrans();
                MarkCachesAtCommit(session_.caches, true);
                if (session_.staged) notMoved = session_.staged->Publish();
                RunDeferred(session_, 0);
            } else {
                RollbackAll(conn_);
                MarkCachesAtRollback(session_.caches);
                DropDeferred(session_, 0);
                DropStaged(session_);
            }
        }
        reply.m_nCode = kReplyTrue;
    } catch (...) {
        Fail(code, reply);
    }
    // Committed, but not all of it stored: the client is not told of success.
    if (notMoved) throw *notMoved;
}

void RequestTransaction::Run(LONG code, RowAccess access, std::uint32_t marks, CPackage& reply,
                             const std::function<void(HeldRequest*)>& work) {
    try {
        Open(access);
        work(held_.get());
        // A cache that does not follow the rows its stores write is marked as the row says.
        for (int id = 0; id < kCacheCount; ++id)
            if (marks & (1u << id)) MarkCacheChanged(slot_, static_cast<CacheId>(id));
        Close(access, reply);
    } catch (const RequestHeld& hold) {
        Hold(hold, marks, reply);
    } catch (...) {
        Fail(code, reply);
    }
}

void RequestTransaction::Refuse(LONG code, CPackage& reply, const CBPException& error) {
    try {
        throw error;
    } catch (...) {
        Fail(code, reply);
    }
}

void RequestTransaction::Open(RowAccess access) {
    if (group_) {
        savepoint_ = true;
        RunSavepointStatement(conn_, SavepointStatement::kTake);
        return;
    }
    // A leftover of a session that ended without closing its transaction.
    if (!session_.explicitTransaction && !held_) RollbackAll(conn_);
    savepoint_ = (held_ ? held_->savepoint : session_.explicitTransaction != 0) &&
                 access != RowAccess::kNone;
    if (held_) return;  // its transaction (or its savepoint) is still open
    if (savepoint_) {
        RunSavepointStatement(conn_, SavepointStatement::kTake);
    } else if (access != RowAccess::kNone && !session_.explicitTransaction) {
        BeginTransaction(conn_, TransactionStart::kDeferred, touches_);
    }
}

void RequestTransaction::Close(RowAccess access, const CPackage& reply) {
    RequireSendableReply(reply);
    if (group_) {
        RunSavepointStatement(conn_, SavepointStatement::kRelease);
        MergeCacheTouches(group_->touches, touches_);
        // What it deferred runs after the group's commit, in the order of the group.
        auto& deferred = session_.afterCommit;
        const auto from = deferred.begin() + static_cast<std::ptrdiff_t>(deferredBefore_);
        group_->afterCommit.insert(group_->afterCommit.end(), std::make_move_iterator(from),
                                   std::make_move_iterator(deferred.end()));
        deferred.erase(from, deferred.end());
    } else if (savepoint_) {
        RunSavepointStatement(conn_, SavepointStatement::kRelease);
        // Between the transaction's requests other sessions read what was committed.
        MarkRowChangesForReload(touches_);
        MergeCacheTouches(session_.caches, touches_);
    } else if (access == RowAccess::kWrite) {
        conn_.CommitTrans();
        MarkCachesAtCommit(touches_, false);
        // A held request kept its locks long: others waiting for them go on now.
        if (held_) wake_();
        RunDeferred(session_, deferredBefore_);
    } else if (access == RowAccess::kRead) {
        // What a read loaded is what the database held: nothing of its own to mark, unless it
        // changed a cache after all.
        RollbackAll(conn_);
        if (touches_.changed != 0 || touches_.rows != 0) MarkCachesAtRollback(touches_);
        touches_.Clear();
    }
}

void RequestTransaction::Hold(const RequestHeld& hold, std::uint32_t marks, CPackage& reply) {
    // The transaction stays open until the work is done and the request is dispatched again.
    reply.m_Blocks.RemoveAll();
    // Other sessions served on the worker meanwhile read what was committed, not its rows.
    MarkRowChangesForReload(touches_);
    session_.held = std::make_shared<HeldRequest>(
        HeldRequest{hold.work, savepoint_, touches_, marks, deferredBefore_});
    throw RequestParked{ParkReason::kHeldWork};
}

void RequestTransaction::Fail(LONG code, CPackage& reply) {
    const std::exception_ptr error = std::current_exception();
    reply.m_Blocks.RemoveAll();
    if (held_) wake_();
    // A request that meets another session's lock, or waits for its password work, parks once its
    // own work is undone; a commit or rollback of the client's transaction is not retried.
    std::optional<ParkReason> park = ParkReasonOf(error);
    if (!park && conn_.LockConflictCount() != conflicts_ && code != kCommitTrans &&
        code != kRollbackTrans)
        park = ParkReason::kLockConflict;
    if (group_) FailInGroup(error, park);
    if (park && savepoint_ && RollbackToSavepoint(conn_)) {
        session_.caches.loaded |= touches_.loaded;
        session_.caches.changed |= touches_.changed;
        MarkCachesAtRollback(touches_);
        DropDeferred(session_, deferredBefore_);
        RollbackStaged(session_, stagedBefore_);
        throw RequestParked{*park};
    }
    if (park && !session_.explicitTransaction) {
        RollbackAll(conn_);
        MarkCachesAtRollback(touches_);
        DropDeferred(session_, 0);
        DropStaged(session_);
        throw RequestParked{*park};
    }
    if (session_.explicitTransaction) wake_();
    session_.explicitTransaction = 0;
    RollbackAll(conn_);
    MarkCachesAtRollback(touches_);
    MarkCachesAtRollback(session_.caches);
    DropDeferred(session_, 0);
    DropStaged(session_);
    // A request that cannot be undone alone cannot wait inside its transaction.
    if (park && ParkReasonOf(error)) throw ParkedTimeoutError(*park);
    ThrowAsBPException(error);
}

void RequestTransaction::FailInGroup(std::exception_ptr error, std::optional<ParkReason> park) {
    const bool undone = RollbackToSavepoint(conn_);
    group_->touches.loaded |= touches_.loaded;
    group_->touches.changed |= touches_.changed;
    MarkCachesAtRollback(touches_);
    DropDeferred(session_, deferredBefore_);
    RollbackStaged(session_, stagedBefore_);
    if (undone && park) throw RequestParked{*park};
    try {
        if (park) throw ParkedTimeoutError(*park);
        ThrowAsBPException(error);
    } catch (const CBPException& e) {
        // The others' work cannot be told from its own any more: the whole group fails.
        if (!undone && !group_->failure) group_->failure = e;
        throw;
    }
}

void RequestTransaction::EndSession(Session& session, const Wake& wake) {
    if (session.held) MarkCachesAtRollback(session.held->touches);
    session.held.reset();
    DropDeferred(session, 0);
    DropStaged(session);
    if (!session.connection) return;
    Connection& conn = *session.connection;
    if (session.explicitTransaction || conn.TransactionLevel() > 0) {
        if (session.explicitTransaction) wake();
        session.explicitTransaction = 0;
        RollbackAll(conn);
        MarkCachesAtRollback(session.caches);
    }
}

void RequestTransaction::DropHeld(Session& session, const Wake& wake) {
    if (!session.held) return;
    const std::shared_ptr<HeldRequest> held = std::move(session.held);
    wake();
    if (!session.connection) return;
    Connection& conn = *session.connection;
    DropDeferred(session, held->deferredBefore);
    if (held->savepoint && session.explicitTransaction && RollbackToSavepoint(conn)) {
        MergeCacheTouches(session.caches, held->touches);
        MarkCachesAtRollback(held->touches);
        return;
    }
    session.explicitTransaction = 0;
    RollbackAll(conn);
    MarkCachesAtRollback(held->touches);
    MarkCachesAtRollback(session.caches);
    DropDeferred(session, 0);
    DropStaged(session);
}

}  // namespace tessaron::server
