// UnitOfWork: the one frame in which a request or a timer pass changes the database and the table
// caches: where a transaction (or a savepoint inside one) begins and ends.
//
// - It begins a transaction of its own (Begin: what was committed at its begin is noted for the
//   loads inside it), or takes a savepoint inside the transaction around it (Savepoint), or
//   neither (work that reads without a transaction, or one that goes on in a transaction left
//   open).
// - While it lives, what its slot's thread loads or changes in the table caches is noted in its
//   touches, with the undo of every row it changed (the touch scope, CacheFrame.h); the work it
//   defers to its commit (Defer) waits in its list.
// - It ends once. Commit: the database commits, the caches publish its rows to every slot (or are
//   marked), then the deferred work runs; the commit can be split in its two halves
//   (CommitDatabase, Committed), so that the database's part runs off the slot's thread.
//   Release: its savepoint is released and what it touched and deferred passes to the transaction
//   around it, which settles them at its own end. Rollback: the whole transaction is rolled back,
//   the caches are put back (or marked) and the deferred work is dropped, with those of the
//   transaction around it. RollbackToSavepoint: the unit alone is undone, the transaction around
//   it goes on.
// - Busy: whether its connection met a lock held elsewhere since the unit began; the caller undoes
//   the unit and runs its work again later (a request parks, the timer's item waits for the next
//   pass).
//
// A transaction that outlives its units (a client's explicit one, a group's, a schedule pass's)
// keeps what they leave in a TransactionLedger.
//
// Thread safety: a unit belongs to the thread of its slot (the worker or the timer thread); only
// CommitDatabase may run on another thread meanwhile, while the slot's thread leaves the unit
// alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/db/Database.h"
#include "server/store/CacheFrame.h"
#include "server/store/CacheTouches.h"

namespace tessaron::server {

// Work deferred to a transaction's commit, in order: it hands work to other threads once the
// commit has returned, and is dropped when the transaction rolls back.
using DeferredWork = std::vector<std::function<void()>>;

// Runs the deferred work and empties the list. Work that fails is dropped: it cannot undo the
// commit.
void RunDeferred(DeferredWork& work);

// What a transaction has to settle at its end, wherever it is kept: the caches it touched, with
// their undo, and the work deferred to its commit.
struct TransactionLedger {
    CacheTouches& touches;
    DeferredWork& deferred;

    // The transaction has committed: the caches are settled (`alsoLoaded`: what it loaded is
    // marked as well, MarkCachesAtCommit), then the deferred work runs.
    void Committed(bool alsoLoaded) const;
    // The transaction has rolled back: the caches are put back or marked, the work dropped.
    void RolledBack() const;
};

class UnitOfWork {
public:
    // A unit on `conn`, noted on `slot` (-1: nothing is bound to a slot; the units that run
    // inside it bind their own). `around`: the transaction it runs inside, whose earlier writes
    // its loads must know of and to which a released savepoint passes what it leaves; `touches`:
    // what it touched before (a unit that goes on after a pause).
    UnitOfWork(int slot, Connection& conn, std::optional<TransactionLedger> around = std::nullopt,
               CacheTouches touches = {});
    UnitOfWork(const UnitOfWork&) = delete;
    UnitOfWork& operator=(const UnitOfWork&) = delete;

    // Begins a transaction of its own; one the connection still holds from before is rolled
    // back first.
    void Begin(TransactionStart start);
    // Takes a savepoint inside the transaction around it.
    void Savepoint();

    // Work for after the commit; the second form takes the entries of `list` from `from` on
    // (work the unit's handlers left there), in order.
    void Defer(std::function<void()> work);
    void Defer(DeferredWork& list, std::size_t from);

    // Whether the connection met a lock held elsewhere since the unit began.
    bool Busy() const;
    // What it keeps, for the units that run inside it.
    TransactionLedger Ledger() { return {m_touches, m_deferred}; }

    void Commit();
    // The database's half of Commit (any thread) and the caches' and deferred work's (the
    // slot's thread, once it has returned).
    void CommitDatabase();
    void Committed();
    // Releases the savepoint. `keepRows` false: the transaction around it stays open for others
    // to read beside it (a client's explicit transaction between its requests), so the rows it
    // changed leave the caches, which are marked instead (MarkRowChangesForReload).
    void Release(bool keepRows = true);
    // Leaves what it touched and deferred to the transaction around it without a statement: that
    // transaction is about to end and settles them.
    void HandOver();
    // Rolls back every level of the connection.
    void Rollback();
    // Rolls back to the savepoint and releases it; the caches it changed are put back, and what
    // it loaded or changed counts for the transaction around it. False when the statements
    // failed (the caches are settled all the same): only the whole transaction can be undone.
    bool RollbackToSavepoint();
    // Ends a transaction that only read: rolled back; the caches it loaded hold what was
    // committed, so only a cache it changed after all is settled.
    void EndRead();
    // Ends the unit with its transaction left open (a request held while work off the slot's
    // thread runs): other sessions read what was committed, so its rows leave the caches, which
    // are marked instead. What it touched, for the unit that goes on later.
    CacheTouches Suspend();

private:
    Connection& m_conn;
    std::optional<TransactionLedger> m_around;
    CacheTouches m_touches;
    DeferredWork m_deferred;
    std::uint64_t m_conflicts;  // the connection's lock conflicts when the unit began
    std::optional<CacheTouchScope> m_scope;
};

// Rolls back every open transaction level of the connection; errors are ignored.
void RollbackAll(Connection& conn);
// Begins a transaction that `touches` keep (what was committed at its begin is noted there, for
// the loads inside it); one the connection still holds from before is rolled back first.
void BeginTransaction(Connection& conn, TransactionStart start, CacheTouches& touches);

}  // namespace tessaron::server
