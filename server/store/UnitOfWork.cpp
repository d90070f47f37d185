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
    : conn_(conn),
      around_(around),
      touches_(std::move(touches)),
      conflicts_(conn.LockConflictCount()) {
    if (slot >= 0) scope_.emplace(slot, touches_, &conn, around_ ? &around_->touches : nullptr);
}

void UnitOfWork::Begin(TransactionStart start) {
    BeginTransaction(conn_, start, touches_);
}

void UnitOfWork::Savepoint() {
    RunSavepointStatement(conn_, SavepointStatement::kTake);
}

void UnitOfWork::Defer(std::function<void()> work) {
    deferred_.push_back(std::move(work));
}

void UnitOfWork::Defer(DeferredWork& list, std::size_t from) {
    if (from >= list.size()) return;
    const auto first = list.begin() + static_cast<std::ptrdiff_t>(from);
    deferred_.insert(deferred_.end(), std::make_move_iterator(first),
                     std::make_move_iterator(list.end()));
    list.erase(first, list.end());
}

bool UnitOfWork::Busy() const {
    return conn_.LockConflictCount() != conflicts_;
}

void UnitOfWork::Commit() {
    CommitDatabase();
    Committed();
}

void UnitOfWork::CommitDatabase() {
    AnnounceCommitIfAwaited(conn_);
    conn_.CommitTrans();
}

void UnitOfWork::Committed() {
    Ledger().Committed(false);
}

void UnitOfWork::Release(bool keepRows) {
    RunSavepointStatement(conn_, SavepointStatement::kRelease);
    if (!keepRows) MarkRowChangesForReload(touches_);
    HandOver();
}

void UnitOfWork::HandOver() {
    if (!around_) return;
    MergeCacheTouches(around_->touches, touches_);
    Append(around_->deferred, deferred_);
}

void UnitOfWork::Rollback() {
    RollbackAll(conn_);
    Ledger().RolledBack();
    if (around_) around_->RolledBack();
}

bool UnitOfWork::RollbackToSavepoint() {
    const bool undone = DbWorkSucceeded([&] {
        RunSavepointStatement(conn_, SavepointStatement::kRollbackTo);
        RunSavepointStatement(conn_, SavepointStatement::kRelease);
    });
    if (around_) {
        around_->touches.loaded |= touches_.loaded;
        around_->touches.changed |= touches_.changed;
    }
    Ledger().RolledBack();
    return undone;
}

void UnitOfWork::EndRead() {
    RollbackAll(conn_);
    if (touches_.changed != 0 || touches_.rows != 0) MarkCachesAtRollback(touches_);
    touches_.Clear();
    deferred_.clear();
}

CacheTouches UnitOfWork::Suspend() {
    MarkRowChangesForReload(touches_);
    CacheTouches kept = touches_;
    touches_.Clear();
    deferred_.clear();
    return kept;
}

}  // namespace tessaron::server
