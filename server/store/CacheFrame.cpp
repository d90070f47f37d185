#include "server/store/CacheFrame.h"

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "foundation/records/BPException.h"
#include "server/sql/DbException.h"
#include "server/store/NodeNotices.h"

namespace tessaron::server {

namespace {

// Set at program start, so that every cache loads at its first use.
std::atomic<bool> g_marks[kCacheCount] = {true, true, true, true, true, true, true,
                                          true, true, true, true, true, true, true};

// Per slot: where the transaction that runs on the slot's thread notes what it touches. Each
// entry is read and written only by the thread that owns the slot.
std::array<CacheTouches*, kMaxWorkerSlots> g_touches{};
// Per slot: what the transaction around the scope's work touched before it (or null).
std::array<const CacheTouches*, kMaxWorkerSlots> g_outer{};

// The caches by id, for the end of a transaction.
std::array<std::atomic<CacheFrame*>, kCacheCount> g_frames{};

std::atomic<int> g_slotCount{0};

// Per cache: the changes of its committed state so far (ReadSnapshot, NoteTransactionBegin).
std::array<std::atomic<std::uint64_t>, kCacheCount> g_commits{};
// Per slot: the read snapshot of the reader's request that runs on the slot's thread (or null).
// Each entry is read and written only by the thread that owns the slot.
std::array<ReadSnapshot*, kMaxWorkerSlots> g_snapshots{};

std::atomic<CacheLoadHook> g_loadHook{nullptr};

// Per slot: the connection whose writes are noted in the slot's touches. Read by any thread that
// writes through a store (SlotOfConnection), so under a mutex.
std::mutex g_connMutex;
std::array<const Connection*, kMaxWorkerSlots> g_conns{};

int Index(CacheId id) {
    return static_cast<int>(id);
}

void CheckSlot(int slot) {
    if (slot < 0 || slot >= kMaxWorkerSlots) throw std::out_of_range("worker slot out of range");
}

CacheFrame* Frame(int i) {
    return g_frames[i].load(std::memory_order_acquire);
}

void MarkBits(std::uint32_t bits) {
    for (int i = 0; i < kCacheCount; ++i)
        if (bits & (1u << i)) MarkCacheForReload(static_cast<CacheId>(i));
}

}  // namespace

void MarkCacheForReload(CacheId id) {
    CountCacheCommit(id);
    g_marks[Index(id)].store(true, std::memory_order_release);
}

void MarkAllCachesForReload() {
    for (int i = 0; i < kCacheCount; ++i) MarkCacheForReload(static_cast<CacheId>(i));
}

void CountCacheCommit(CacheId id) {
    g_commits[Index(id)].fetch_add(1);
}

ReadSnapshot::ReadSnapshot(int slot, bool loads) : m_slot(slot), m_loads(loads) {
    CheckSlot(slot);
    for (int i = 0; i < kCacheCount; ++i) m_commits[i] = g_commits[i].load();
    m_previous = g_snapshots[slot];
    g_snapshots[slot] = this;
}

ReadSnapshot::~ReadSnapshot() {
    g_snapshots[m_slot] = m_previous;
}

bool ReadSnapshot::Fits(CacheId id) {
    if (m_loads && g_commits[Index(id)].load() == m_commits[Index(id)]) return true;
    m_tooOld = true;
    return false;
}

bool LoadFitsReadSnapshot(int slot, CacheId id) {
    if (slot < 0 || slot >= kMaxWorkerSlots || g_snapshots[slot] == nullptr) return true;
    return g_snapshots[slot]->Fits(id);
}

bool ReadsInSnapshot(int slot) {
    return slot >= 0 && slot < kMaxWorkerSlots && g_snapshots[slot] != nullptr;
}

void RefuseReadSnapshot(int slot) {
    CheckSlot(slot);
    if (ReadSnapshot* s = g_snapshots[slot]) s->Refuse();
}

void NoteTransactionBegin(CacheTouches& touches) {
    touches.began = true;
    for (int i = 0; i < kCacheCount; ++i) touches.commitsAtBegin[i] = g_commits[i].load();
}

std::uint64_t CommitCountBeforeLoad(int slot, const Connection& conn, CacheId id) {
    if (slot < 0 || slot >= kMaxWorkerSlots || conn.Backend() != DbBackend::SQLite ||
        conn.TransactionLevel() == 0)
        return CacheCommitCount(id);
    {
        std::lock_guard lock(g_connMutex);
        if (g_conns[slot] != &conn) return CacheCommitCount(id);
    }
    // The unit's own begin, else that of the transaction its request runs in.
    for (const CacheTouches* t : {static_cast<const CacheTouches*>(g_touches[slot]), g_outer[slot]})
        if (t != nullptr && t->began) return t->commitsAtBegin[Index(id)];
    return CacheCommitCount(id);
}

std::uint64_t CacheCommitCount(CacheId id) {
    return g_commits[Index(id)].load();
}

bool ClearCacheMarkSince(CacheId id, std::uint64_t commits) {
    if (g_commits[Index(id)].load() != commits) return false;
    ClearCacheMark(id);
    // A mark counted before it was set: one set while this cleared comes after its count.
    if (g_commits[Index(id)].load() == commits) return true;
    g_marks[Index(id)].store(true, std::memory_order_release);
    return false;
}

void SetCacheLoadHook(CacheLoadHook hook) {
    g_loadHook.store(hook);
}

void RunCacheLoadHook(CacheId id, int slot) {
    if (const CacheLoadHook hook = g_loadHook.load()) hook(id, slot);
}

bool IsCacheMarkedForReload(CacheId id) {
    return g_marks[Index(id)].load(std::memory_order_acquire);
}

void ClearCacheMark(CacheId id) {
    g_marks[Index(id)].store(false, std::memory_order_release);
}

CacheTouchScope::CacheTouchScope(int slot, CacheTouches& touches, const Connection* conn,
                                 const CacheTouches* outer)
    : m_slot(slot) {
    CheckSlot(slot);
    m_previous = g_touches[slot];
    m_previousOuter = g_outer[slot];
    g_touches[slot] = &touches;
    g_outer[slot] = outer;
    std::lock_guard lock(g_connMutex);
    m_previousConn = g_conns[slot];
    if (conn != nullptr) g_conns[slot] = conn;
}

CacheTouchScope::~CacheTouchScope() {
    g_touches[m_slot] = m_previous;
    g_outer[m_slot] = m_previousOuter;
    std::lock_guard lock(g_connMutex);
    g_conns[m_slot] = m_previousConn;
}

int SlotOfConnection(const Connection& conn) {
    std::lock_guard lock(g_connMutex);
    for (int slot = 0; slot < kMaxWorkerSlots; ++slot)
        if (g_conns[slot] == &conn) return slot;
    return -1;
}

void NoteCacheTouched(int slot, CacheId id, std::uint64_t version) {
    if (slot < 0) return;
    CheckSlot(slot);
    CacheTouches* t = g_touches[slot];
    if (t == nullptr) return;
    const std::uint32_t bit = 1u << Index(id);
    t->loaded |= bit;
    // Its own load keeps the rows it changed: the cache is still the one its undo fits, but
    // a rollback marks it anyway (the load read its uncommitted rows).
    if (t->rows & bit) t->lastVersion[Index(id)] = version;
}

bool SlotNotesChanges(int slot) {
    return slot >= 0 && slot < kMaxWorkerSlots && g_touches[slot] != nullptr;
}

bool SlotHasWritten(int slot, CacheId id) {
    if (slot < 0 || slot >= kMaxWorkerSlots) return false;
    std::uint32_t written = 0;
    if (const CacheTouches* t = g_touches[slot]) written |= t->rows | t->changed;
    if (const CacheTouches* o = g_outer[slot]) written |= o->rows | o->changed;
    return (written & (1u << Index(id))) != 0;
}

void NoteCacheRowChanged(int slot, CacheId id, std::uint64_t before, std::uint64_t after,
                         std::function<void()> undo, std::function<void()> publish) {
    if (slot < 0) return;
    CheckSlot(slot);
    CacheTouches* t = g_touches[slot];
    if (t == nullptr) return;
    const int i = Index(id);
    const std::uint32_t bit = 1u << i;
    if (t->rows & bit) {
        if (t->lastVersion[i] != before) t->interleaved |= bit;
    } else {
        t->rows |= bit;
        t->firstVersion[i] = before;
    }
    t->lastVersion[i] = after;
    t->undo.push_back(CacheUndo{i, std::move(undo), std::move(publish)});
}

void MarkCacheChanged(int slot, CacheId id) {
    MarkCacheForReload(id);
    if (slot < 0) return;
    CheckSlot(slot);
    if (CacheTouches* t = g_touches[slot]) t->changed |= 1u << Index(id);
}

void RegisterCacheFrame(CacheId id, CacheFrame* frame) {
    g_frames[Index(id)].store(frame, std::memory_order_release);
}

void UnregisterCacheFrame(CacheId id, const CacheFrame* frame) {
    CacheFrame* expected = const_cast<CacheFrame*>(frame);
    g_frames[Index(id)].compare_exchange_strong(expected, nullptr);
}

void RowsWritten(Connection& conn, CacheId id, std::vector<WrittenRows> where) {
    // The other nodes over the database learn of the rows once the transaction commits.
    AnnounceCacheRows(conn, id, where);
    const int slot = SlotOfConnection(conn);
    CacheFrame* frame = Frame(Index(id));
    if (frame != nullptr && frame->FollowsRows()) {
        frame->RowsWritten(slot, conn, where);
    } else {
        MarkCacheChanged(slot, id);
    }
}

bool CacheFollowsRows(CacheId id) {
    const CacheFrame* frame = Frame(Index(id));
    return frame != nullptr && frame->FollowsRows();
}

std::vector<std::string> CacheContents(CacheId id, int slot) {
    const CacheFrame* frame = Frame(Index(id));
    return frame != nullptr ? frame->Contents(slot) : std::vector<std::string>();
}

namespace {
std::vector<const CacheUndo*> StepsOf(const CacheTouches& touches, int cache) {
    std::vector<const CacheUndo*> steps;
    for (const CacheUndo& u : touches.undo)
        if (u.cache == cache) steps.push_back(&u);
    return steps;
}

// Settles the rows the transaction changed in place, cache by cache: `settle(frame, cache)`
// publishes them or puts them back, false when the cache no longer holds exactly what the
// transaction left. Such a cache, one whose changes others interleaved, and one not built drop
// their pending rows (they must not stay for whoever reads next on the slot) and are marked.
// Then every mark is set and the touches are cleared.
template <class Settle>
void SettleRows(CacheTouches& touches, std::uint32_t marks, Settle&& settle) {
    for (int i = 0; i < kCacheCount; ++i) {
        const std::uint32_t bit = 1u << i;
        if (!(touches.rows & bit)) continue;
        CacheFrame* frame = Frame(i);
        if (frame != nullptr && !(touches.interleaved & bit) && settle(*frame, i)) continue;
        if (frame != nullptr) frame->DropPending();
        marks |= bit;
    }
    MarkBits(marks);
    touches.Clear();
}
}  // namespace

void MarkCachesAtCommit(CacheTouches& touches, bool alsoLoaded) {
    // Counted before the rows are published: a reader whose snapshot began before the commit
    // must not load them over the published ones.
    for (int i = 0; i < kCacheCount; ++i)
        if (touches.rows & (1u << i)) CountCacheCommit(static_cast<CacheId>(i));
    // Rows changed for the transaction are what was committed and are published to every slot,
    // unless another connection loaded the cache (without them) or changed it meanwhile.
    SettleRows(touches, touches.changed | (alsoLoaded ? touches.loaded : 0u),
               [&](CacheFrame& frame, int i) {
                   return frame.Publish(touches.lastVersion[i], StepsOf(touches, i));
               });
}

void MarkCachesAtRollback(CacheTouches& touches) {
    // What it loaded or changed by statements is marked: its rows are gone.
    const std::uint32_t marks = touches.changed | touches.loaded;
    SettleRows(touches, marks, [&](CacheFrame& frame, int i) {
        return !(marks & (1u << i)) && frame.PutBack(touches.lastVersion[i], StepsOf(touches, i));
    });
}

void MergeCacheTouches(CacheTouches& into, CacheTouches& from) {
    into.loaded |= from.loaded;
    into.changed |= from.changed;
    into.interleaved |= from.interleaved;
    for (int i = 0; i < kCacheCount; ++i) {
        const std::uint32_t bit = 1u << i;
        if (!(from.rows & bit)) continue;
        if (into.rows & bit) {
            if (into.lastVersion[i] != from.firstVersion[i]) into.interleaved |= bit;
        } else {
            into.rows |= bit;
            into.firstVersion[i] = from.firstVersion[i];
        }
        into.lastVersion[i] = from.lastVersion[i];
    }
    for (CacheUndo& u : from.undo) into.undo.push_back(std::move(u));
    from.Clear();
}

void MarkRowChangesForReload(CacheTouches& touches) {
    for (int i = 0; i < kCacheCount; ++i)
        if (touches.rows & (1u << i))
            if (CacheFrame* frame = Frame(i)) frame->DropPending();
    MarkBits(touches.rows);
    touches.changed |= touches.rows;
    touches.rows = touches.interleaved = 0;
    touches.undo.clear();
}

void CreateSlotEvents(int slot) {
    CheckSlot(slot);
    g_slotCount.fetch_add(1, std::memory_order_relaxed);
}

void CloseSlotEvents(int slot) {
    CheckSlot(slot);
}

int RegisteredSlotCount() {
    return g_slotCount.load(std::memory_order_relaxed);
}

}  // namespace tessaron::server
