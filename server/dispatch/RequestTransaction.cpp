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
    m_tempInMemory = !conn.TempInMemory();
    conn.TempInMemory(true);
    try {
        m_unit.Begin(TransactionStart::kDeferred);
    } catch (...) {
        EndTempInMemory();
        throw;
    }
}

void UnitGroup::EndTempInMemory() noexcept {
    if (!m_tempInMemory) return;
    m_tempInMemory = false;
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
        m_unit.CommitDatabase();
    } catch (...) {
        commitError = std::current_exception();
    }
}

void UnitGroup::Settle() {
    EndTempInMemory();
    if (commitError) {
        m_unit.Rollback();
        ThrowAsBPException(commitError);
    }
    m_unit.Committed();
}

RequestTransaction::RequestTransaction(int slot, Session& session, Connection& conn, Wake wake,
                                       UnitGroup* group)
    : m_slot(slot),
      m_session(session),
      m_conn(conn),
      m_wake(std::move(wake)),
      m_group(group),
      m_held(TakeHeld(session)),
      m_deferredBefore(m_held ? m_held->deferredBefore : session.afterCommit.size()),
      m_stagedBefore(StagedMark(session)),
      m_unit(slot, conn, group ? group->Ledger() : SessionLedger(session),
             m_held ? m_held->touches : CacheTouches()) {}

void RequestTransaction::Control(LONG code, CPackage& reply) {
    std::optional<CBPException> notMoved;
    try {
        if (code == kBeginTrans) {
            if (!m_session.explicitTransaction) {
                RollbackAll(m_conn);
                m_session.caches.Clear();
                DropStaged(m_session);
                BeginTransaction(m_conn, TransactionStart::kWrite, m_session.caches);
                m_session.explicitTransaction = 1;
            }
        } else if (m_session.explicitTransaction) {
            m_session.explicitTransaction = 0;
            m_wake();
            if (code == kCommitTrans) {
                // The uploads' files are durable and their places checked before the commit (a
                // refusal rolls it back); they are moved into place once it has committed.
                if (m_session.staged) m_session.staged->Prepare();
                AnnounceCommitIfAwaited(m_conn);
                m_conn.CommitTrans();
                MarkCachesAtCommit(m_session.caches, true);
                if (m_session.staged) notMoved = m_session.staged->Publish();
                RunDeferred(m_session.afterCommit);
            } else {
                RollbackAll(m_conn);
                SessionLedger(m_session).RolledBack();
                DropStaged(m_session);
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
        work(m_held.get());
        // A cache that does not follow the rows its stores write is marked as the row says, here
        // and, once the transaction commits, on the other nodes.
        for (int id = 0; id < kCacheCount; ++id) {
            if (!(marks & (1u << id))) continue;
            MarkCacheChanged(m_slot, static_cast<CacheId>(id));
            AnnounceCache(m_conn, static_cast<CacheId>(id));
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
    if (m_group) {
        m_savepoint = true;
        m_unit.Savepoint();
        return;
    }
    // A leftover of a session that ended without closing its transaction.
    if (!m_session.explicitTransaction && !m_held) RollbackAll(m_conn);
    m_savepoint = (m_held ? m_held->savepoint : m_session.explicitTransaction != 0) &&
                  access != RowAccess::kNone;
    if (m_held) return;  // its transaction (or its savepoint) is still open
    if (m_savepoint) {
        m_unit.Savepoint();
    } else if (access != RowAccess::kNone && !m_session.explicitTransaction) {
        m_unit.Begin(TransactionStart::kDeferred);
    }
}

void RequestTransaction::TakeDeferred() {
    m_unit.Defer(m_session.afterCommit, m_deferredBefore);
}

void RequestTransaction::Close(RowAccess access, const CPackage& reply) {
    RequireSendableReply(reply);
    if (m_group) {
        // What it deferred runs after the group's commit, in the order of the group.
        TakeDeferred();
        m_unit.Release();
    } else if (m_savepoint) {
        // Between the transaction's requests other sessions read what was committed.
        TakeDeferred();
        m_unit.Release(false);
    } else if (access == RowAccess::kWrite) {
        TakeDeferred();
        m_unit.Commit();
        // A held request kept its locks long: others waiting for them go on now.
        if (m_held) m_wake();
    } else if (access == RowAccess::kRead) {
        // What a read loaded is what the database held: nothing of its own to mark, unless it
        // changed a cache after all.
        m_unit.EndRead();
    }
}

void RequestTransaction::Hold(const RequestHeld& hold, std::uint32_t marks, CPackage& reply) {
    // The transaction stays open until the work is done and the request is dispatched again.
    reply.m_Blocks.RemoveAll();
    m_session.held = std::make_shared<HeldRequest>(
        HeldRequest{hold.work, m_savepoint, m_unit.Suspend(), marks, m_deferredBefore});
    throw RequestParked{ParkReason::kHeldWork};
}

void RequestTransaction::Fail(LONG code, CPackage& reply) {
    const std::exception_ptr error = std::current_exception();
    reply.m_Blocks.RemoveAll();
    if (m_held) m_wake();
    // A request that meets another session's lock, or waits for its password work, parks once its
    // own work is undone; a commit or rollback of the client's transaction is not retried.
    std::optional<ParkReason> park = ParkReasonOf(error);
    if (!park && m_unit.Busy() && code != kCommitTrans && code != kRollbackTrans)
        park = ParkReason::kLockConflict;
    // The holder may be another node: it is asked to tell when it commits.
    if (park == ParkReason::kLockConflict) NoteLockWait();
    TakeDeferred();
    if (m_group) FailInGroup(error, park);
    if (park && m_savepoint && m_unit.RollbackToSavepoint()) {
        RollbackStaged(m_session, m_stagedBefore);
        throw RequestParked{*park};
    }
    if (park && !m_session.explicitTransaction) {
        m_unit.Rollback();
        DropStaged(m_session);
        throw RequestParked{*park};
    }
    if (m_session.explicitTransaction) m_wake();
    m_session.explicitTransaction = 0;
    m_unit.Rollback();
    DropStaged(m_session);
    // A request that cannot be undone alone cannot wait inside its transaction.
    if (park && ParkReasonOf(error)) throw ParkedTimeoutError(*park);
    ThrowAsBPException(error);
}

void RequestTransaction::FailInGroup(std::exception_ptr error, std::optional<ParkReason> park) {
    const bool undone = m_unit.RollbackToSavepoint();
    RollbackStaged(m_session, m_stagedBefore);
    if (undone && park) throw RequestParked{*park};
    try {
        if (park) throw ParkedTimeoutError(*park);
        ThrowAsBPException(error);
    } catch (const CBPException& e) {
        // The others' work cannot be told from its own any more: the whole group fails.
        if (!undone && !m_group->failure) m_group->failure = e;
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
