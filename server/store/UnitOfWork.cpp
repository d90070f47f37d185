#include "server/store/UnitOfWork.h"

#include <iterator>
#include <utility>

#include "server/sql/Rows.h"
#include "server/store/NodeNotices.h"

namespace tessaron::server {

namespace {

enum class SavepointStatement { kTake, kRelease, kRollbackTo };

// Runs one of the savepoint statements. They run with every grouped request: as statements
// without values they go the bound way, where the connection keeps them prepared. Nothing waits
// for a savepoint taken or released: where the database is across the network they go with the
// next statement (a failure of theirs is then that statement's).
void RunSavepointStatement(Connection& conn, SavepointStatement which) {
    static const CString kTake(u"SAVEPOINT tsn_unit");
    static const CString kRelease(u"RELEASE SAVEPOINT tsn_unit");
    static const CString kRollbackTo(u"ROLLBACK TO SAVEPOINT tsn_unit");
    static const SqlParams kNoValues;
    switch (which) {
        case SavepointStatement::kTake:
            conn.ExecuteLater(kTake);
            break;
        case SavepointStatement::kRelease:
            conn.ExecuteLater(kRelease);
            break;
        case SavepointStatement::kRollbackTo:
            conn.Execute(kRollbackTo, kNoValues);
            break;
    }
}

void Append(DeferredWork& into, DeferredWork& from) {
    into.insert(into.end(), std::make_move_iterator(from.begin()),
                std::make_move_iterator(from.end()));
    from.clear();
}

}  // namespace

void RunDeferred(DeferredWork& work) {
    DeferredWork run;
    run.swap(work);
    for (const auto& action : run) {
        try {
            action();
        } catch (...) {
            // Deferred actions hand work to other threads; one that fails cannot undo the commit.
        }
    }
}

void TransactionLedger::Committed(bool alsoLoaded) const {
    MarkCachesAtCommit(touches, alsoLoaded);
    RunDeferred(deferred);
}

void TransactionLedger::RolledBack() const {
    MarkCachesAtRollback(touches);
    deferred.clear();
}

void RollbackAll(Connection& conn) {
    // Every level: a connection must not carry a half-done transaction into its next unit.
    for (int guard = 0; guard < 64 && conn.TransactionLevel() > 0; ++guard) {
        try {
            conn.RollbackTrans();
        } catch (...) {
            break;
        }
    }
}

void BeginTransaction(Connection& conn, TransactionStart start, CacheTouches& touches) {
    // Noted before the begin: a commit counted later may be missing from what its loads read.
    NoteTransactionBegin(touches);
    if (DbWorkSucceeded([&] { conn.BeginTrans(start); })) return;
    // A transaction the connection still holds from before: roll it back and begin afresh.
    RollbackAll(conn);
    conn.BeginTrans(start);
}

UnitOfWork::UnitOfWork(int slot, Connection& conn, std::optional<TransactionLedger> around,
                       CacheTouches touches)
    : m_conn(conn),
      m_around(around),
      m_touches(std::move(touches)),
      m_conflicts(conn.LockConflictCount()) {
    if (slot >= 0) m_scope.emplace(slot, m_touches, &conn, m_around ? &m_around->touches : nullptr);
}

void UnitOfWork::Begin(TransactionStart start) {
    BeginTransaction(m_conn, start, m_touches);
}

void UnitOfWork::Savepoint() {
    RunSavepointStatement(m_conn, SavepointStatement::kTake);
}

void UnitOfWork::Defer(std::function<void()> work) {
    m_deferred.push_back(std::move(work));
}

void UnitOfWork::Defer(DeferredWork& list, std::size_t from) {
    if (from >= list.size()) return;
    const auto first = list.begin() + static_cast<std::ptrdiff_t>(from);
    m_deferred.insert(m_deferred.end(), std::make_move_iterator(first),
                      std::make_move_iterator(list.end()));
    list.erase(first, list.end());
}

bool UnitOfWork::Busy() const {
    return m_conn.LockConflictCount() != m_conflicts;
}

void UnitOfWork::Commit() {
    CommitDatabase();
    Committed();
}

void UnitOfWork::CommitDatabase() {
    AnnounceCommitIfAwaited(m_conn);
    m_conn.CommitTrans();
}

void UnitOfWork::Committed() {
    Ledger().Committed(false);
}

void UnitOfWork::Release(bool keepRows) {
    RunSavepointStatement(m_conn, SavepointStatement::kRelease);
    // A write the unit queued fails within the unit, not in the next one or the group's commit.
    m_conn.SendQueuedWrites();
    if (!keepRows) MarkRowChangesForReload(m_touches);
    HandOver();
}

void UnitOfWork::HandOver() {
    if (!m_around) return;
    MergeCacheTouches(m_around->touches, m_touches);
    Append(m_around->deferred, m_deferred);
}

void UnitOfWork::Rollback() {
    RollbackAll(m_conn);
    Ledger().RolledBack();
    if (m_around) m_around->RolledBack();
}

bool UnitOfWork::RollbackToSavepoint() {
    const bool undone = DbWorkSucceeded([&] {
        RunSavepointStatement(m_conn, SavepointStatement::kRollbackTo);
        RunSavepointStatement(m_conn, SavepointStatement::kRelease);
    });
    if (m_around) {
        m_around->touches.loaded |= m_touches.loaded;
        m_around->touches.changed |= m_touches.changed;
    }
    Ledger().RolledBack();
    return undone;
}

void UnitOfWork::EndRead() {
    RollbackAll(m_conn);
    if (m_touches.changed != 0 || m_touches.rows != 0) MarkCachesAtRollback(m_touches);
    m_touches.Clear();
    m_deferred.clear();
}

CacheTouches UnitOfWork::Suspend() {
    MarkRowChangesForReload(m_touches);
    CacheTouches kept = m_touches;
    m_touches.Clear();
    m_deferred.clear();
    return kept;
}

}  // namespace tessaron::server
