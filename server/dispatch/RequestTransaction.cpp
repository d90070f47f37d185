#include "server/dispatch/RequestTransaction.h"

#include <algorithm>
#include <new>
#include <optional>
#include <vector>

#include "foundation/protocol/ProtocolCodes.h"
#include "server/dispatch/ServerEvents.h"
#include "server/dispatch/SessionDispatcher.h"
#include "server/sql/DbException.h"
#include "server/sql/Rows.h"
#include "server/store/NodeNotices.h"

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

// The session's explicit transaction: what it has touched and deferred so far, between its
// requests.
TransactionLedger SessionLedger(Session& session) {
    return {session.caches, session.afterCommit};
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
        unit_.Begin(TransactionStart::kDeferred);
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
        unit_.CommitDatabase();
    } catch (...) {
        commitError = std::current_exception();
    }
}

void UnitGroup::Settle() {
    EndTempInMemory();
    if (commitError) {
        unit_.Rollback();
        ThrowAsBPException(commitError);
    }
    unit_.Committed();
}

RequestTransaction::RequestTransaction(int slot, Session& session, Connection& conn, Wake wake,
                                       UnitGroup* group)
    : slot_(slot),
      session_(session),
      conn_(conn),
      wake_(std::move(wake)),
      group_(group),
      held_(TakeHeld(session)),
      deferredBefore_(held_ ? held_->deferredBefore : session.afterCommit.size()),
      stagedBefore_(StagedMark(session)),
      unit_(slot, conn, group ? group->Ledger() : SessionLedger(session),
            held_ ? held_->touches : CacheTouches()) {}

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
                AnnounceCommitIfAwaited(conn_);
                conn_.CommitTrans();
                MarkCachesAtCommit(session_.caches, true);
                if (session_.staged) notMoved = session_.staged->Publish();
                RunDeferred(session_.afterCommit);
            } else {
                RollbackAll(conn_);
                SessionLedger(session_).RolledBack();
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
        // A cache that does not follow the rows its stores write is marked as the row says, here
        // and, once the transaction commits, on the other nodes.
        for (int id = 0; id < kCacheCount; ++id) {
            if (!(marks & (1u << id))) continue;
            MarkCacheChanged(slot_, static_cast<CacheId>(id));
            AnnounceCache(conn_, static_cast<CacheId>(id));
        }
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
        unit_.Savepoint();
        return;
    }
    // A leftover of a session that ended without closing its transaction.
    if (!session_.explicitTransaction && !held_) RollbackAll(conn_);
    savepoint_ = (held_ ? held_->savepoint : session_.explicitTransaction != 0) &&
                 access != RowAccess::kNone;
    if (held_) return;  // its transaction (or its savepoint) is still open
    if (savepoint_) {
        unit_.Savepoint();
    } else if (access != RowAccess::kNone && !session_.explicitTransaction) {
        unit_.Begin(TransactionStart::kDeferred);
    }
}

void RequestTransaction::TakeDeferred() {
    unit_.Defer(session_.afterCommit, deferredBefore_);
}

void RequestTransaction::Close(RowAccess access, const CPackage& reply) {
    RequireSendableReply(reply);
    if (group_) {
        // What it deferred runs after the group's commit, in the order of the group.
        TakeDeferred();
        unit_.Release();
    } else if (savepoint_) {
        // Between the transaction's requests other sessions read what was committed.
        TakeDeferred();
        unit_.Release(false);
    } else if (access == RowAccess::kWrite) {
        TakeDeferred();
        unit_.Commit();
        // A held request kept its locks long: others waiting for them go on now.
        if (held_) wake_();
    } else if (access == RowAccess::kRead) {
        // What a read loaded is what the database held: nothing of its own to mark, unless it
        // changed a cache after all.
        unit_.EndRead();
    }
}

void RequestTransaction::Hold(const RequestHeld& hold, std::uint32_t marks, CPackage& reply) {
    // The transaction stays open until the work is done and the request is dispatched again.
    reply.m_Blocks.RemoveAll();
    session_.held = std::make_shared<HeldRequest>(
        HeldRequest{hold.work, savepoint_, unit_.Suspend(), marks, deferredBefore_});
    throw RequestParked{ParkReason::kHeldWork};
}

void RequestTransaction::Fail(LONG code, CPackage& reply) {
    const std::exception_ptr error = std::current_exception();
    reply.m_Blocks.RemoveAll();
    if (held_) wake_();
    // A request that meets another session's lock, or waits for its password work, parks once its
    // own work is undone; a commit or rollback of the client's transaction is not retried.
    std::optional<ParkReason> park = ParkReasonOf(error);
    if (!park && unit_.Busy() && code != kCommitTrans && code != kRollbackTrans)
        park = ParkReason::kLockConflict;
    // The holder may be another node: it is asked to tell when it commits.
    if (park == ParkReason::kLockConflict) NoteLockWait();
    TakeDeferred();
    if (group_) FailInGroup(error, park);
    if (park && savepoint_ && unit_.RollbackToSavepoint()) {
        RollbackStaged(session_, stagedBefore_);
        throw RequestParked{*park};
    }
    if (park && !session_.explicitTransaction) {
        unit_.Rollback();
        DropStaged(session_);
        throw RequestParked{*park};
    }
    if (session_.explicitTransaction) wake_();
    session_.explicitTransaction = 0;
    unit_.Rollback();
    DropStaged(session_);
    // A request that cannot be undone alone cannot wait inside its transaction.
    if (park && ParkReasonOf(error)) throw ParkedTimeoutError(*park);
    ThrowAsBPException(error);
}

void RequestTransaction::FailInGroup(std::exception_ptr error, std::optional<ParkReason> park) {
    const bool undone = unit_.RollbackToSavepoint();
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
    session.afterCommit.clear();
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
    session.afterCommit.resize(std::min(session.afterCommit.size(), held->deferredBefore));
    if (held->savepoint && session.explicitTransaction) {
        // Undone back to its savepoint, as a unit of the explicit transaction.
        UnitOfWork unit(-1, conn, SessionLedger(session), held->touches);
        if (unit.RollbackToSavepoint()) return;
    }
    session.explicitTransaction = 0;
    RollbackAll(conn);
    MarkCachesAtRollback(held->touches);
    SessionLedger(session).RolledBack();
    DropStaged(session);
}

}  // namespace tessaron::server
