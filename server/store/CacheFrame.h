// The frame of the table caches: their ids, reload marks and slots, what a transaction touched
// (CacheTouches) and how its end settles the caches, read snapshots, and the registry through
// which the store reaches each cache by its id (RowsWritten, the end of a transaction).
//
// Transactions: a statement that writes rows of a cached table is mirrored in the cache at once
// (RowsWritten), as rows pending for the unit of work that ran it: the slot that runs the unit
// sees them (a request reads back what it wrote), every other slot goes on seeing the committed
// rows. The change, its undo and its publication are noted in a CacheTouches that belongs to the
// unit's owner (a request, a client session's explicit transaction, or the timer thread's pass),
// bound to the slot while the owner runs. The end of the transaction settles them
// (MarkCachesAtCommit, MarkCachesAtRollback): a commit publishes the pending rows to every slot,
// a rollback puts them back; a cache that something else loaded or changed in between, and a cache
// the transaction changed by other means (MarkCacheChanged), is marked for reload, so that it
// returns to what the database holds, whatever other transactions did in between. A transaction
// that outlives its request (a client's explicit one) keeps no rows in the cache between its
// requests (MarkRowChangesForReload). UnitOfWork.h is the one place where units begin and end.
//
// Thread safety: the worker thread (slot 0), the timer thread (slot 1), readers and writer lanes
// on slots of their own use the frame at once. Marks, commit counts and the registry are atomic;
// what a slot notes (its touches, its read snapshot) is read and written only by the thread that
// owns the slot; the connection bound to each slot is kept under a mutex.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "server/store/CacheTouches.h"

namespace tessaron::server {

// The fourteen cached tables.
enum class CacheId : int {
    Users,
    Groups,
    GroupLeaders,
    GroupMembers,
    Roles,
    UserElements,
    SysSettings,
    WorkflowCats,
    Workflows,
    Nodes,
    Links,
    Actions,
    Schemas,
    FormPublish,
};
static_assert(static_cast<int>(CacheId::FormPublish) + 1 == kCacheCount);

// Slots are small numbers below this bound (0 the worker, 1 the timer thread, from
// kFirstReaderSlot the reader threads, then the worker's snapshot slot and the writer lanes:
// SocketServerSettings.h).
inline constexpr int kMaxWorkerSlots = 32;
inline constexpr int kFirstReaderSlot = 2;

// Sets the reload mark of one cache; the next accessor built for it loads the table again.
void MarkCacheForReload(CacheId id);
void MarkAllCachesForReload();
bool IsCacheMarkedForReload(CacheId id);
void ClearCacheMark(CacheId id);  // the loader's, under the cache's write lock

// While a scope lives, what the slot's thread loads or changes is noted in `touches` (scopes
// nest; the inner one wins until it ends). Without a scope nothing is noted. With `conn`, the
// rows its statements write are noted there too (SlotOfConnection): the stores that write them
// know the connection, not the slot.
//
// `outer`: what the transaction that the scope's work runs in touched before it (the client's
// explicit transaction, the group of a grouped request), so that a load knows whether the
// connection's transaction has written the table.
class CacheTouchScope {
public:
    CacheTouchScope(int slot, CacheTouches& touches, const Connection* conn = nullptr,
                    const CacheTouches* outer = nullptr);
    ~CacheTouchScope();
    CacheTouchScope(const CacheTouchScope&) = delete;
    CacheTouchScope& operator=(const CacheTouchScope&) = delete;

private:
    int m_slot;
    CacheTouches* m_previous;
    const CacheTouches* m_previousOuter;
    const Connection* m_previousConn;
};

// The slot whose scope is bound to the connection, or -1 (its writes are noted nowhere: they
// commit on their own).
int SlotOfConnection(const Connection& conn);

// A slot of -1 (no scope) notes nothing; the marks are set all the same.
// Loaded on the transaction's connection; `version` is the cache's version after the load.
void NoteCacheTouched(int slot, CacheId id, std::uint64_t version = 0);
// Rows changed to mirror a statement of the slot's transaction: the cache's version before and
// after the change, how to put the rows back, and how to publish them to every slot.
void NoteCacheRowChanged(int slot, CacheId id, std::uint64_t before, std::uint64_t after,
                         std::function<void()> undo, std::function<void()> publish);
// Whether the slot runs a unit whose changes are noted (a scope is bound).
bool SlotNotesChanges(int slot);
// Whether the transaction the slot runs in has written the cache's table (its rows or by other
// means), as far as its scope and the outer touches tell.
bool SlotHasWritten(int slot, CacheId id);
// Sets the reload mark of a cache whose table the slot's transaction has just changed.
void MarkCacheChanged(int slot, CacheId id);

// The end of a transaction, with what it touched (cleared afterwards). A commit marks what it
// changed by statements: another connection may have loaded those caches before the commit,
// without the changes; `alsoLoaded` marks what it loaded as well. Rows changed in place stay,
// unless something else loaded or changed that cache meanwhile (then it is marked). A rollback
// puts the rows changed in place back and marks what it loaded or changed by statements (their
// rows are gone); a cache whose rows cannot be put back exactly is marked instead.
void MarkCachesAtCommit(CacheTouches& touches, bool alsoLoaded);
void MarkCachesAtRollback(CacheTouches& touches);
// Adds what `from` touched (a request inside a transaction) to `into` (the transaction), the
// undo of `from` after that of `into`; `from` is cleared.
void MergeCacheTouches(CacheTouches& into, CacheTouches& from);
// The end of a request inside a transaction that stays open: other sessions must go on reading
// what was committed, so the caches whose rows it changed in place are marked for reload (and
// count as changed by the transaction) instead of keeping its rows.
void MarkRowChangesForReload(CacheTouches& touches);

// Read snapshots. A reader thread's request reads in a transaction of its own, which sees the
// database as it was when the transaction began. The commits that change what a cache holds are
// counted per cache; the reader's ReadSnapshot notes the counts before its transaction begins, and
// a load the reader would make after one of them is refused (LoadFitsReadSnapshot), so that rows
// older than the committed state never replace it. The request then runs again in a newer
// transaction.
//
// The snapshot belongs to the reader's request: it is bound to the reader's slot while it lives
// (so that the caches' loads on that slot find it) and holds all it notes itself.
//
// A snapshot without loads (`loads` false) refuses every load: its request reads only what the
// caches hold (the worker's reads while a commit is in flight, which wait for it otherwise).
class ReadSnapshot {
public:
    explicit ReadSnapshot(int slot, bool loads = true);
    ~ReadSnapshot();
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

    // Whether a load was refused since it began: what the request read may be stale.
    bool TooOld() const { return m_tooOld; }
    // False, noted for TooOld, when the cache's committed state changed since the snapshot
    // began.
    bool Fits(CacheId id);
    // What the request read of a cache may be stale (a load of its was dropped): it runs again.
    void Refuse() { m_tooOld = true; }

private:
    int m_slot;
    bool m_loads;
    ReadSnapshot* m_previous;
    bool m_tooOld = false;
    std::array<std::uint64_t, kCacheCount> m_commits{};
};
// False when the slot reads in a snapshot that may be older than the committed state of the
// cache; that is noted in the snapshot. True for a slot without a read snapshot.
bool LoadFitsReadSnapshot(int slot, CacheId id);
// Counts a change of the cache's committed state (marks count by themselves).
void CountCacheCommit(CacheId id);
// The changes of the cache's committed state counted so far.
std::uint64_t CacheCommitCount(CacheId id);
// Clears the reload mark when no change of the cache's committed state was counted since
// `commits` (noted before a load began); false, and the mark stays, otherwise.
bool ClearCacheMarkSince(CacheId id, std::uint64_t commits);
// Whether the slot's thread reads inside a read snapshot (a ReadSnapshot is bound to it).
bool ReadsInSnapshot(int slot);
// A unit of work's transaction begins: `touches` (the unit's, or those of the transaction its
// requests run in) note the commits counted so far. On SQLite a deferred transaction reads the
// database as it was at its first read, so a commit of another connection counted after the
// begin may be missing from what a load inside it reads.
void NoteTransactionBegin(CacheTouches& touches);
// The commits of the cache counted before a load on `conn` by the slot may begin: on a SQLite
// connection inside the transaction of the unit bound to the slot, those noted at its begin
// (NoteTransactionBegin); else those so far.
std::uint64_t CommitCountBeforeLoad(int slot, const Connection& conn, CacheId id);
// What the slot's request read of a cache may be stale (a load of its was dropped): it runs
// again, as after a refused load. Nothing for a slot without a read snapshot.
void RefuseReadSnapshot(int slot);

// Tests only: called by every table load and row follow-up once it has read the database and
// before it takes the cache's lock to put the rows in place, with the cache and the slot.
using CacheLoadHook = void (*)(CacheId id, int slot);
void SetCacheLoadHook(CacheLoadHook hook);
void RunCacheLoadHook(CacheId id, int slot);

// One condition of a write: the rows whose `column` held `before` and now hold `after` (the same
// text for a row written in place, inserted or deleted).
struct WrittenRows {
    const char16_t* column;
    CString before;
    CString after;
};

// What the store needs of each cache, whatever its record class: the end of a transaction settles
// it, RowsWritten hands it the rows a statement wrote, tests read what it holds.
class CacheFrame {
public:
    virtual ~CacheFrame() = default;
    // Counts the loads and in-place changes of the cache.
    virtual std::uint64_t Version() const = 0;
    // Runs the undo steps, newest first, when the version is still `version`; false (nothing
    // done) otherwise.
    virtual bool PutBack(std::uint64_t version, const std::vector<const CacheUndo*>& steps) = 0;
    // Publishes the rows of the steps to every slot, when the version is still `version`; false
    // (nothing done) otherwise.
    virtual bool Publish(std::uint64_t version, const std::vector<const CacheUndo*>& steps) = 0;
    // Drops every pending row (the cache is about to be marked for reload).
    virtual void DropPending() = 0;
    // Whether the cache follows the rows its table's writers write; one that does not is marked
    // as changed by them instead (its load reads them).
    virtual bool FollowsRows() const = 0;
    // The statements of the slot's unit on `conn` have written the rows that `where` selects (all
    // its conditions): the cache reads them again (a cache that follows rows).
    virtual void RowsWritten(int slot, Connection& conn, const std::vector<WrittenRows>& where) = 0;
    // Each row the slot sees (-1: the committed rows), as its packed record, in order.
    virtual std::vector<std::string> Contents(int slot) const = 0;
};
// Each cache registers itself with the store when built (and leaves when destroyed); null until
// then: such a cache is marked, and its first accessor loads it.
void RegisterCacheFrame(CacheId id, CacheFrame* frame);
void UnregisterCacheFrame(CacheId id, const CacheFrame* frame);

// The stores' statements on `conn` have written the rows of the cache `id` that `where` selects:
// the cache follows them, or, for a cache that does not follow rows (or is not built yet), is
// marked as changed by the transaction the connection's unit runs. Every statement that writes a
// cached table is followed by this call.
void RowsWritten(Connection& conn, CacheId id, std::vector<WrittenRows> where);

// Whether the cache follows written rows, and each row it holds as the slot sees it (-1: the
// committed rows), as its packed record, in order (none for a cache not built): tests compare a
// cache with a load of its table.
bool CacheFollowsRows(CacheId id);
std::vector<std::string> CacheContents(CacheId id, int slot = -1);

// Thread registration of the thread starts: the slot count grows by one per registered thread.
// With reader/writer locks nothing has to be created per slot; the calls keep the slot count and
// refuse a slot outside 0..kMaxWorkerSlots-1.
void CreateSlotEvents(int slot);
void CloseSlotEvents(int slot);
int RegisteredSlotCount();

}  // namespace tessaron::server
