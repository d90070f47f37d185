// One table cache: the rows loaded from one table, a reload mark, and a reader/writer lock, over
// the frame every cache shares (CacheFrame.h), with which it registers when built.
//
// Thread safety: the worker thread (slot 0), the timer thread (slot 1) and readers on slots of
// their own use the caches at the same time. Each cache has its own std::shared_mutex: lookups
// hold it shared for one call, changes hold it exclusive. No statement runs under it: a load or a
// row follow-up reads the database first and takes the lock only to put the rows in place (a
// load mutex lets one load run at a time; only readers wait for it). No lock is held from one
// call to the next, and nothing that takes a cache lock is called while one is held, so the
// caches cannot deadlock.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/records/Block.h"
#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "platform/text/Types.h"
#include "server/sql/DbException.h"
#include "server/sql/Rows.h"
#include "server/store/CacheFrame.h"
#include "server/store/CacheTouches.h"

namespace tessaron::server {

// Key comparison of the caches: equal length, and equal after mapping A-Z to a-z only.
bool KeyEquals(const CString& a, const CString& b);
// The text with A-Z mapped to a-z: equal folded keys are equal keys.
std::u16string FoldKey(const CString& key);
// Appends the text to `out` with A-Z mapped to a-z.
void AppendFoldedKey(std::u16string& out, std::u16string_view key);

// Where the rows of a cache that follows written rows come from: its table, the rows of the table
// it holds (a condition, or null for all), the order of its load, and the columns writes select
// rows by. The first `partition` columns lead the order: the rows that share their values (a
// partition: a user, a group's leaders, an owner's user elements) stand together in the cache and
// are read again together after a write. The order ends with enough columns to order every row,
// so that a partition read alone comes in the order of the whole load.
template <class Record>
struct CacheRows {
    struct Column {
        const char16_t* name;
        CString (*value)(const Record&);
    };
    const char16_t* table;
    const char16_t* filter;
    const char16_t* order;
    int partition;
    std::vector<Column> columns;
    // The columns the group and owner indexes of the cache hold (null: none), so that the rows a
    // write selects by one of them are found without a walk.
    const char16_t* groupColumn = nullptr;
    const char16_t* ownerColumn = nullptr;
    // For a table whose order is one column the partition does not lead (one row per partition:
    // a creation time, a number given at insert), then the partition's columns: that column.
    const char16_t* placeColumn = nullptr;
};

// The text of a cached table's load statement.
CString CacheLoadStatement(const char16_t* table, const char16_t* filter, const char16_t* order);
// The condition "column = ?n" (or empty or null, for an empty value), n counted from `first`.
CString CacheColumnCondition(const char16_t* column, const CString& value, int marker);

// One cache: the rows of one table as partitions in load order, a reload mark, and a
// reader/writer lock. Record is the server class the table's rows are built into; it needs a
// constructor from a query's Row.
//
// Storage: rows are held by pointer in partitions (the rows that share the partition's columns,
// or the whole table for a cache without them); the partitions stand in a list in load order and
// are found by their key through a hash map, so that putting one partition in place costs its own
// rows and a few index entries, whatever the size of the table. Each partition carries a label
// that grows along the list: the group and owner indexes keep their rows sorted by it.
//
// Versions: a partition holds its committed rows and, while a unit of work that wrote it is
// open, that unit's rows (pending). Pending rows are seen only by the slot whose unit wrote them
// (the worker's requests read back what they wrote); every other slot (the timer, readers) sees
// the committed rows. The unit's commit publishes its partitions (MarkCachesAtCommit); its
// rollback puts their pending rows back as they were before it (MarkCachesAtRollback). One slot
// at a time holds pending rows in a cache: a write of another slot meanwhile marks the cache for
// reload instead.
template <class Record>
class TableCache : public CacheFrame {
    struct Part;

public:
    using KeyOf = const CString& (*)(const Record&);
    using Ptr = std::shared_ptr<const Record>;

    // A cache that holds the whole table as one partition and follows no written rows.
    TableCache(CacheId id, const char16_t* loadStatement)
        : m_id(id), m_statement(loadStatement), m_groupOf(nullptr), m_ownerOf(nullptr) {
        RegisterCacheFrame(id, this);
    }
    // A cache that follows the rows its table's writers write (RowsWritten). With `groupOf`, it
    // keeps each value of that column with all its rows in load order (the children of a parent,
    // the leader rows of a group), so that walks over a tree take each row once; with `ownerOf`,
    // a second such index by another column (the leader rows of a user).
    TableCache(CacheId id, CacheRows<Record> rows, KeyOf groupOf = nullptr, KeyOf ownerOf = nullptr)
        : m_id(id),
          m_statement(CacheLoadStatement(rows.table, rows.filter, rows.order)),
          m_groupOf(groupOf),
          m_ownerOf(ownerOf),
          m_rows_def(std::move(rows)) {
        RegisterCacheFrame(id, this);
    }
    ~TableCache() override { UnregisterCacheFrame(m_id, this); }
    TableCache(const TableCache&) = delete;
    TableCache& operator=(const TableCache&) = delete;

    // One row of an index lookup, with its place in the load order.
    class Ref {
    public:
        const Record& operator*() const { return *m_row; }
        const Record* operator->() const { return m_row; }
        const Record* get() const { return m_row; }
        friend bool operator<(const Ref& a, const Ref& b) {
            if (a.m_part->label != b.m_part->label) return a.m_part->label < b.m_part->label;
            if (a.m_pending != b.m_pending) return a.m_pending < b.m_pending;
            return a.m_pos < b.m_pos;
        }

    private:
        friend class TableCache;
        Ref(const Record* row, const Part* part, std::size_t pos, bool pending)
            : m_row(row), m_part(part), m_pos(pos), m_pending(pending) {}
        const Record* m_row;
        const Part* m_part;
        std::size_t m_pos;
        bool m_pending;
    };

    // What ReadIndexed hands out: the rows one slot sees and the indexes, under one shared lock.
    class View {
    public:
        // The rows in load order: f(const Record&) for each.
        template <class F>
        void Each(F&& f) const {
            for (const Part& p : m_cache.m_parts)
                for (const Ptr& r : m_cache.Visible(p, m_sees)) f(*r);
        }
        // The first row in load order that satisfies pred, or nullptr.
        template <class Pred>
        const Record* FindIf(Pred&& pred) const {
            for (const Part& p : m_cache.m_parts)
                for (const Ptr& r : m_cache.Visible(p, m_sees))
                    if (pred(*r)) return r.get();
            return nullptr;
        }
        std::size_t Size() const {
            return m_cache.m_committedCount + (m_sees ? m_cache.m_delta : 0);
        }
        // The first row of the partition whose only column holds the key, or nullptr.
        const Record* Find(const CString& key) const {
            const std::vector<Ptr>* rows =
                m_cache.PartRows(TableCache::PartKey({key.View()}), m_sees);
            return rows == nullptr || rows->empty() ? nullptr : rows->front().get();
        }
        // The rows whose group column holds the key, in load order (needs groupOf).
        std::vector<Ref> Group(const CString& key) const {
            return m_cache.Refs(m_cache.m_groups, FoldKey(key), m_sees);
        }
        // The rows whose owner column holds the key, in load order (needs ownerOf).
        std::vector<Ref> Owned(const CString& key) const {
            return m_cache.Refs(m_cache.m_owners, FoldKey(key), m_sees);
        }
        // The rows of one partition (its column values, in order), in load order.
        const std::vector<Ptr>& Partition(std::initializer_list<std::u16string_view> values) const {
            static const std::vector<Ptr> kNone;
            const std::vector<Ptr>* rows = m_cache.PartRows(TableCache::PartKey(values), m_sees);
            return rows == nullptr ? kNone : *rows;
        }

    private:
        friend class TableCache;
        View(const TableCache& cache, bool sees) : m_cache(cache), m_sees(sees) {}
        const TableCache& m_cache;
        bool m_sees;
    };

    CacheId Id() const { return m_id; }
    const CString& Statement() const { return m_statement; }

    bool Marked() const { return IsCacheMarkedForReload(m_id); }
    void Mark() { MarkCacheForReload(m_id); }

    // Loads the table when forced or marked, or when the slot reads committed rows that are not
    // known to be current. On failure the mark is set again and the exception passes on (a
    // database error as the server's CBPException with the statement as context).
    //
    // A load on a connection whose unit has written the table reads that unit's rows: they become
    // the slot's pending rows of every partition, published or put back with the unit (other
    // slots go on seeing the committed rows, and load them again themselves once stale).
    //
    // The statement runs without the cache's lock, so that lookups go on meanwhile; the lock is
    // taken only to put the rows in place. Loads run one at a time: a reader (a slot inside a read
    // snapshot) waits for another's load and then finds the table loaded; any other thread (the
    // worker) never waits for one and loads beside it instead. What changed the cache while the
    // statement ran decides what becomes of its rows: a reader's are dropped (its request runs
    // again if the cache still needs loading), another's are put in place, and the cache stays
    // marked when a change of its committed state was counted meanwhile (the rows may be older).
    void EnsureLoaded(int slot, Connection& conn, BOOL force) {
        if (!force && !NeedsLoad(slot)) return;
        // A reader's older snapshot leaves the cache as it is; its request runs again.
        if (!LoadFitsReadSnapshot(slot, m_id)) return;
        const bool reader = ReadsInSnapshot(slot);
        std::unique_lock loading(m_loadMutex, std::defer_lock);
        if (reader) {
            loading.lock();
            // Another thread may have loaded it, or a commit come, while this one waited.
            if (!force && !NeedsLoad(slot)) return;
            if (!LoadFitsReadSnapshot(slot, m_id)) return;
        } else {
            static_cast<void>(loading.try_lock());
        }
        const bool own = slot >= 0 && SlotHasWritten(slot, m_id);
        // Noted before the statement begins (for a unit's load, when its snapshot may begin): a
        // commit counted later may be missing from its rows.
        const std::uint64_t commits =
            reader ? CacheCommitCount(m_id) : CommitCountBeforeLoad(slot, conn, m_id);
        const std::uint64_t version = Version();
        Loaded loaded = ReadTable(conn, slot);
        std::unique_lock lock(m_mutex);
        if (reader && (m_version != version || CacheCommitCount(m_id) != commits)) {
            if (NeedsLoad(slot)) RefuseReadSnapshot(slot);
            return;
        }
        // Other slots must not take the committed rows as current once the mark is gone.
        if (own) m_committedStale = true;
        // Loads and pending rows of other slots meanwhile leave the committed rows as current as
        // these; a commit counted meanwhile may not be in them.
        const bool current = ClearCacheMarkSince(m_id, commits);
        ++m_version;
        NoteCacheTouched(slot, m_id, m_version);
        if (own) {
            Merge(std::move(loaded), slot, true);
            Noted(
                slot, [this] { DropAllPending(); }, [this] { PublishAll(); });
        } else {
            Merge(std::move(loaded), slot, false);
            m_committedStale = false;
        }
        if (!current) Mark();
    }

    // Runs f(const Record* first row of the partition of that key, or nullptr) under the shared
    // lock, as the slot sees the cache.
    template <class F>
    decltype(auto) ReadByKey(int slot, const CString& key, F&& f) const {
        std::shared_lock lock(m_mutex);
        return f(View(*this, SeesPending(slot)).Find(key));
    }

    // Runs f(const View&) under the shared lock: several lookups that see one state of the cache.
    template <class F>
    decltype(auto) ReadIndexed(int slot, F&& f) const {
        std::shared_lock lock(m_mutex);
        return f(View(*this, SeesPending(slot)));
    }

    // Changes, each mirroring a statement of the slot's unit of work, seen by that slot until
    // the unit ends. A cache marked for reload is left as it is and marked as changed by the
    // unit: its load reads the row.
    //
    // ChangeFirst: the first row (in load order) that satisfies `pred` is copied, changed by
    // `change` and put in its place. True when a row was changed (or the cache is marked).
    template <class Pred, class Change>
    bool ChangeFirst(int slot, Pred&& pred, Change&& change) {
        std::unique_lock lock(m_mutex);
        if (Marked()) return MarkedInstead(slot);
        const bool sees = SeesPending(slot);
        for (Part& p : m_parts) {
            const std::vector<Ptr>& rows = Visible(p, sees);
            for (std::size_t i = 0; i < rows.size(); ++i) {
                if (!pred(*rows[i])) continue;
                Record changed = *rows[i];
                change(changed);
                return PutRow(slot, p, i, std::move(changed));
            }
        }
        return false;
    }
    // ReplaceRow: the first row of the partition whose only column holds the key becomes `row`;
    // false when the cache holds no such row.
    bool ReplaceRow(int slot, const CString& key, Record row) {
        std::unique_lock lock(m_mutex);
        if (Marked()) return MarkedInstead(slot);
        const auto it = m_byKey.find(PartKey({key.View()}));
        if (it == m_byKey.end() || Visible(*it->second, SeesPending(slot)).empty()) return false;
        return PutRow(slot, *it->second, 0, std::move(row));
    }

    // The statements of the slot's unit on `conn` have written the rows that `where` selects
    // (all its conditions): every partition that held such a row before, or holds one now, is
    // read again on `conn` and takes the place of its rows for that unit. A cache marked for
    // reload is only marked as changed by it.
    //
    // The partitions held are taken under the shared lock, the statements run without the lock,
    // and the exclusive lock is taken only to put the rows in place. When the cache changed
    // meanwhile (another slot's load), the rows read may no longer fit it: its pending rows are
    // dropped and it is marked, as when a unit's rows cannot be published.
    void RowsWritten(int slot, Connection& conn, const std::vector<WrittenRows>& where) override {
        std::vector<PartRead> reads;
        std::unordered_map<std::u16string, bool> seen;
        auto add = [&](std::vector<CString> values) {
            std::u16string key = PartKey(values);
            if (seen.emplace(key, true).second)
                reads.push_back(PartRead{std::move(values), std::move(key), {}, false, {}});
        };
        std::uint64_t version = 0;
        {
            std::shared_lock lock(m_mutex);
            if (!Marked()) {
                version = m_version;
                for (const Record* r : RowsHeld(SeesPending(slot), where)) add(PartValues(*r));
            }
        }
        if (Marked()) {
            MarkedInstead(slot);
            return;
        }
        try {
            PartitionsStored(conn, where, add);
            for (PartRead& read : reads) read.rows = ReadPartition(conn, read.values);
            {
                std::shared_lock lock(m_mutex);
                for (PartRead& read : reads) read.held = m_byKey.count(read.key) != 0;
            }
            for (PartRead& read : reads)
                if (!read.held && !read.rows.empty())
                    read.next = NextPartitionStored(conn, read.values);
            RunCacheLoadHook(m_id, slot);
            std::unique_lock lock(m_mutex);
            if (m_version != version) {
                Conflict(slot);
                return;
            }
            for (PartRead& read : reads) PutRead(slot, read);
        } catch (...) {
            // Half followed: the load reads what the transaction holds.
            std::unique_lock lock(m_mutex);
            DropAllPending();
            Mark();
            MarkedInstead(slot);
            throw;
        }
    }

    std::uint64_t Version() const override {
        std::shared_lock lock(m_mutex);
        return m_version;
    }

    bool PutBack(std::uint64_t version, const std::vector<const CacheUndo*>& steps) override {
        std::unique_lock lock(m_mutex);
        if (version != m_version || Marked()) return false;
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) (*it)->apply();
        ++m_version;
        return true;
    }

    bool Publish(std::uint64_t version, const std::vector<const CacheUndo*>& steps) override {
        std::unique_lock lock(m_mutex);
        if (version != m_version) return false;
        for (const CacheUndo* step : steps)
            if (step->publish) step->publish();
        ++m_version;
        return true;
    }

    void DropPending() override {
        std::unique_lock lock(m_mutex);
        DropAllPending();
        ++m_version;
    }

    bool FollowsRows() const override { return m_rows_def.partition > 0; }

    std::vector<std::string> Contents(int slot) const override {
        std::vector<std::string> out;
        if constexpr (requires(const Record& r, CBlock* b) { r.GetBlock(b); }) {
            ReadIndexed(slot, [&](const View& view) {
                view.Each([&](const Record& r) {
                    CBlock block;
                    r.GetBlock(&block);
                    std::string bytes(static_cast<std::size_t>(block.GetBytesPack()), '\0');
                    block.WriteToBuffer(reinterpret_cast<BYTE*>(bytes.data()));
                    out.push_back(std::move(bytes));
                });
            });
        }
        return out;
    }

private:
    using Loaded = std::vector<std::pair<std::u16string, std::vector<Ptr>>>;
    using PartList = std::list<Part>;
    using PartIt = typename PartList::iterator;
    // The rows of each value in load order, as a tree: a value can hold most of the table (the
    // children of the top group), and a row put in its place costs a few steps, not a move of
    // every row after it.
    using Index = std::unordered_map<std::u16string, std::set<Ref>>;

    struct Part {
        explicit Part(std::u16string k) : key(std::move(k)) {}
        std::u16string key;
        std::uint64_t label = 0;   // grows along the list
        std::vector<Ptr> rows;     // committed
        std::vector<Ptr> pending;  // the pending slot's, while hasPending
        bool hasPending = false;
        bool merged = false;  // bookkeeping of Merge
    };
    // What a partition's pending rows were before a change, for its undo.
    struct PendingBefore {
        bool had;
        std::vector<Ptr> rows;
    };

    static constexpr std::uint64_t kLabelGap = std::uint64_t{1} << 20;

    // The key of a partition: its folded values, each followed by 0x1F. Built in one allocation,
    // as a lookup of a definition read makes many of them.
    static std::u16string PartKey(std::initializer_list<std::u16string_view> values) {
        return PartKeyOf(values, [](std::u16string_view v) { return v; });
    }
    static std::u16string PartKey(const std::vector<CString>& values) {
        return PartKeyOf(values, [](const CString& v) { return v.View(); });
    }
    template <class Values, class ViewOf>
    static std::u16string PartKeyOf(const Values& values, ViewOf viewOf) {
        std::size_t size = 0;
        for (const auto& v : values) size += viewOf(v).size() + 1;
        std::u16string key;
        key.reserve(size);
        for (const auto& v : values) {
            AppendFoldedKey(key, viewOf(v));
            key += u'\x1f';
        }
        return key;
    }
    std::vector<CString> PartValues(const Record& r) const {
        std::vector<CString> values;
        for (int i = 0; i < m_rows_def.partition; ++i)
            values.push_back(m_rows_def.columns[i].value(r));
        return values;
    }
    const typename CacheRows<Record>::Column& ColumnNamed(const char16_t* name) const {
        for (const auto& c : m_rows_def.columns)
            if (std::u16string_view(c.name) == name) return c;
        throw std::logic_error("a write selects rows by a column its cache does not know");
    }

    bool SeesPending(int slot) const { return slot >= 0 && slot == m_pendingSlot.load(); }
    bool NeedsLoad(int slot) const {
        return Marked() || (m_committedStale.load() && !SeesPending(slot));
    }
    static const std::vector<Ptr>& Visible(const Part& p, bool sees) {
        return sees && p.hasPending ? p.pending : p.rows;
    }
    const std::vector<Ptr>* PartRows(const std::u16string& key, bool sees) const {
        const auto it = m_byKey.find(key);
        return it == m_byKey.end() ? nullptr : &Visible(*it->second, sees);
    }
    std::vector<Ref> Refs(const Index& index, const std::u16string& key, bool sees) const {
        std::vector<Ref> out;
        const auto it = index.find(key);
        if (it == index.end()) return out;
        for (const Ref& r : it->second)
            if (r.m_pending == (sees && r.m_part->hasPending)) out.push_back(r);
        return out;
    }

    // --- the partitions and their indexes ---

    // How many more rows the pending slot sees than the others (over the partitions with
    // pending rows).
    static std::ptrdiff_t Delta(const Part& p) {
        return p.hasPending ? static_cast<std::ptrdiff_t>(p.pending.size()) -
                                  static_cast<std::ptrdiff_t>(p.rows.size())
                            : 0;
    }
    void AddRefs(const Part& p, bool pending) {
        const std::vector<Ptr>& rows = pending ? p.pending : p.rows;
        auto add = [](Index& index, const std::u16string& key, const Ref& r) {
            index[key].insert(r);
        };
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Ref r(rows[i].get(), &p, i, pending);
            if (m_groupOf) add(m_groups, FoldKey(m_groupOf(*rows[i])), r);
            if (m_ownerOf) add(m_owners, FoldKey(m_ownerOf(*rows[i])), r);
        }
    }
    void RemoveRefs(const Part& p, bool pending) {
        const std::vector<Ptr>& rows = pending ? p.pending : p.rows;
        auto remove = [](Index& index, const std::u16string& key, const Ref& r) {
            const auto it = index.find(key);
            if (it == index.end()) return;
            std::set<Ref>& refs = it->second;
            const auto pos = refs.find(r);
            if (pos != refs.end() && pos->m_row == r.m_row) refs.erase(pos);
            if (refs.empty()) index.erase(it);
        };
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Ref r(rows[i].get(), &p, i, pending);
            if (m_groupOf) remove(m_groups, FoldKey(m_groupOf(*rows[i])), r);
            if (m_ownerOf) remove(m_owners, FoldKey(m_ownerOf(*rows[i])), r);
        }
    }
    // The committed rows of a partition become `rows`.
    void SetRows(Part& p, std::vector<Ptr> rows) {
        m_delta -= Delta(p);
        RemoveRefs(p, false);
        m_committedCount -= p.rows.size();
        p.rows = std::move(rows);
        m_committedCount += p.rows.size();
        AddRefs(p, false);
        m_delta += Delta(p);
    }
    // The pending rows of a partition become `rows`.
    void SetPending(Part& p, std::vector<Ptr> rows) {
        m_delta -= Delta(p);
        if (p.hasPending) {
            RemoveRefs(p, true);
        } else {
            p.hasPending = true;
            ++m_pendingParts;
        }
        p.pending = std::move(rows);
        AddRefs(p, true);
        m_delta += Delta(p);
    }
    void ClearPending(Part& p) {
        if (!p.hasPending) return;
        m_delta -= Delta(p);
        RemoveRefs(p, true);
        p.pending.clear();
        p.hasPending = false;
        if (--m_pendingParts == 0) m_pendingSlot = -1;
    }
    PartIt InsertPart(std::u16string key, PartIt before) {
        std::uint64_t low = before == m_parts.begin() ? 0 : std::prev(before)->label;
        std::uint64_t high = before == m_parts.end() ? low + 2 * kLabelGap : before->label;
        if (high - low < 2) {
            Relabel();
            low = before == m_parts.begin() ? 0 : std::prev(before)->label;
            high = before == m_parts.end() ? low + 2 * kLabelGap : before->label;
        }
        const PartIt it = m_parts.emplace(before, key);
        it->label = low + (high - low) / 2;
        m_byKey.emplace(std::move(key), it);
        return it;
    }
    // Labels spread again along the list; the order, and so every index, stays as it is.
    void Relabel() {
        std::uint64_t label = 0;
        for (Part& p : m_parts) p.label = label += kLabelGap;
    }
    void EraseIfEmpty(PartIt it) {
        if (!it->rows.empty() || it->hasPending) return;
        m_byKey.erase(it->key);
        m_parts.erase(it);
    }
    PartIt Lookup(const std::u16string& key) {
        const auto it = m_byKey.find(key);
        return it == m_byKey.end() ? m_parts.end() : it->second;
    }

    // A partition's rows become `rows` for the slot's unit (pending, undone or published with
    // it), or for everyone when the slot runs no unit. A partition the cache does not hold stands
    // before the partition `before`, or last. False when another slot holds pending rows.
    bool PutPartition(int slot, const std::u16string& key, std::vector<Ptr> rows,
                      const std::optional<std::u16string>& before) {
        const int pendingSlot = m_pendingSlot.load();
        const bool unit = SlotNotesChanges(slot);
        if (pendingSlot >= 0 && (!unit || pendingSlot != slot)) return false;
        PartIt it = Lookup(key);
        if (it == m_parts.end()) {
            if (rows.empty()) return true;  // neither held nor stored
            it = InsertPart(key, before ? Lookup(*before) : m_parts.end());
        }
        if (!unit) {
            CountCacheCommit(m_id);
            SetRows(*it, std::move(rows));
            EraseIfEmpty(it);
            ++m_version;
            return true;
        }
        PendingBefore was{it->hasPending, it->pending};
        SetPending(*it, std::move(rows));
        m_pendingSlot = slot;
        Noted(
            slot, [this, key, was = std::move(was)] { RestorePending(key, was); },
            [this, key] { PublishPart(key); });
        return true;
    }
    // Row `i` of the partition as the slot sees it becomes `row`.
    bool PutRow(int slot, Part& p, std::size_t i, Record row) {
        std::vector<Ptr> rows = Visible(p, SeesPending(slot));
        rows[i] = std::make_shared<const Record>(std::move(row));
        if (PutPartition(slot, p.key, std::move(rows), std::nullopt)) return true;
        return Conflict(slot);
    }
    void RestorePending(const std::u16string& key, const PendingBefore& was) {
        PartIt it = Lookup(key);
        if (it == m_parts.end()) {
            if (!was.had) return;
            it = InsertPart(key, m_parts.end());
        }
        if (was.had) {
            SetPending(*it, was.rows);
        } else {
            ClearPending(*it);
        }
        EraseIfEmpty(it);
    }
    void PublishPart(const std::u16string& key) {
        const PartIt it = Lookup(key);
        if (it == m_parts.end() || !it->hasPending) return;
        std::vector<Ptr> rows = it->pending;
        ClearPending(*it);
        SetRows(*it, std::move(rows));
        EraseIfEmpty(it);
    }
    void PublishAll() {
        for (PartIt it = m_parts.begin(); it != m_parts.end();) {
            const PartIt next = std::next(it);
            if (it->hasPending) PublishPart(it->key);
            it = next;
        }
        // The unit's whole load is what was committed now.
        m_committedStale = false;
    }
    void DropAllPending() {
        for (PartIt it = m_parts.begin(); it != m_parts.end() && m_pendingParts > 0;) {
            const PartIt next = std::next(it);
            ClearPending(*it);
            EraseIfEmpty(it);
            it = next;
        }
        m_pendingSlot = -1;
    }

    // A whole load (rows grouped by partition, in load order) becomes the committed rows, or the
    // slot's pending rows (`pending`), of every partition; a partition the load does not hold
    // becomes empty in that version. The pending rows of another slot stay (a committed load) or
    // are dropped (a pending one); the loading slot's own pending rows go with a committed load.
    void Merge(Loaded loaded, int slot, bool pending) {
        const int pendingSlot = m_pendingSlot.load();
        if (pendingSlot >= 0 && (pending ? pendingSlot != slot : pendingSlot == slot))
            DropAllPending();
        for (Part& p : m_parts) p.merged = false;
        PartIt cursor = m_parts.begin();
        for (auto& [key, rows] : loaded) {
            PartIt at = Lookup(key);
            if (at != m_parts.end()) {
                // The database's order and the list's agree; a partition met out of order
                // keeps its place.
                if (cursor == m_parts.end() || at->label >= cursor->label) cursor = std::next(at);
            } else {
                at = m_parts.emplace(cursor, key);
                m_byKey.emplace(key, at);
            }
            at->merged = true;
            if (pending) {
                at->pending = std::move(rows);
                at->hasPending = true;
            } else {
                at->rows = std::move(rows);
            }
        }
        for (PartIt it = m_parts.begin(); it != m_parts.end();) {
            const PartIt next = std::next(it);
            if (!it->merged) {
                if (pending) {
                    it->pending.clear();
                    it->hasPending = true;
                } else {
                    it->rows.clear();
                }
            }
            if (it->rows.empty() && (!it->hasPending || it->pending.empty())) {
                m_byKey.erase(it->key);
                m_parts.erase(it);
            }
            it = next;
        }
        Reindex();
        if (m_pendingParts == 0) {
            m_pendingSlot = -1;
        } else if (pending) {
            m_pendingSlot = slot;
        }
    }
    // The labels, indexes and counts of every partition again, after a whole load.
    void Reindex() {
        Relabel();
        m_groups.clear();
        m_owners.clear();
        m_committedCount = 0;
        m_delta = 0;
        m_pendingParts = 0;
        for (const Part& p : m_parts) {
            AddRefs(p, false);
            m_committedCount += p.rows.size();
            if (p.hasPending) {
                AddRefs(p, true);
                ++m_pendingParts;
                m_delta += Delta(p);
            }
        }
    }

    // The whole table, rows grouped by partition in load order; read without the cache's lock.
    // On failure the cache is marked.
    Loaded ReadTable(Connection& conn, int slot) {
        try {
            Loaded loaded;
            std::unordered_map<std::u16string, std::size_t> at;
            QueryRows(conn, m_statement, [&](const Row& rs) {
                Ptr row = std::make_shared<const Record>(rs);
                std::u16string key = PartKey(PartValues(*row));
                const auto [it, added] = at.emplace(key, loaded.size());
                if (added) loaded.emplace_back(std::move(key), std::vector<Ptr>());
                loaded[it->second].second.push_back(std::move(row));
            });
            RunCacheLoadHook(m_id, slot);
            return loaded;
        } catch (...) {
            Mark();
            throw;
        }
    }

    // --- following written rows ---

    // The rows the slot sees that `where` selects by the values before the write: through the
    // partition's key when it names every partition column, else through the group or owner
    // index when it names that column, else by a walk.
    std::vector<const Record*> RowsHeld(bool sees, const std::vector<WrittenRows>& where) const {
        auto valueOf = [&](const char16_t* column) -> const CString* {
            for (const WrittenRows& w : where)
                if (std::u16string_view(w.column) == column) return &w.before;
            return nullptr;
        };
        auto matches = [&](const Record& r) {
            for (const WrittenRows& w : where)
                if (!KeyEquals(ColumnNamed(w.column).value(r), w.before)) return false;
            return true;
        };
        std::vector<const Record*> found;
        auto take = [&](const Record& r) {
            if (matches(r)) found.push_back(&r);
        };
        std::vector<CString> part;
        for (int i = 0; i < m_rows_def.partition; ++i)
            if (const CString* v = valueOf(m_rows_def.columns[i].name)) part.push_back(*v);
        const CString* g = m_rows_def.groupColumn ? valueOf(m_rows_def.groupColumn) : nullptr;
        const CString* o = m_rows_def.ownerColumn ? valueOf(m_rows_def.ownerColumn) : nullptr;
        if (static_cast<int>(part.size()) == m_rows_def.partition) {
            if (const std::vector<Ptr>* rows = PartRows(PartKey(part), sees))
                for (const Ptr& r : *rows) take(*r);
        } else if (g != nullptr) {
            for (const Ref& r : Refs(m_groups, FoldKey(*g), sees)) take(*r);
        } else if (o != nullptr) {
            for (const Ref& r : Refs(m_owners, FoldKey(*o), sees)) take(*r);
        } else {
            View(*this, sees).Each(take);
        }
        return found;
    }

    // The conditions of the cache's filter and `values` of its columns, markers from ?1.
    CString Conditions(const std::vector<std::pair<const char16_t*, CString>>& values,
                       SqlParams& params) const {
        CString where;
        if (m_rows_def.filter) where = CString(u"(") + m_rows_def.filter + u")";
        for (const auto& [column, value] : values) {
            if (!where.IsEmpty()) where += u" AND ";
            const int marker = static_cast<int>(params.size()) + 1;
            where += CacheColumnCondition(column, value, marker);
            if (!value.IsEmpty()) params.emplace_back(value);
        }
        return where;
    }

    // The partitions of the stored rows that `where` selects by the values after the write.
    template <class Add>
    void PartitionsStored(Connection& conn, const std::vector<WrittenRows>& where, Add&& add) {
        std::vector<std::pair<const char16_t*, CString>> values;
        for (const WrittenRows& w : where) values.emplace_back(w.column, w.after);
        SqlParams params;
        CString sql = u"SELECT DISTINCT ";
        for (int i = 0; i < m_rows_def.partition; ++i) {
            if (i > 0) sql += u",";
            sql += m_rows_def.columns[i].name;
        }
        sql += CString(u" FROM ") + m_rows_def.table + u" WHERE " + Conditions(values, params);
        QueryRows(conn, sql, params, [&](const Row& rs) { add(PartColumns(rs)); });
    }
    std::vector<CString> PartColumns(const Row& rs) const {
        std::vector<CString> part;
        for (int i = 0; i < m_rows_def.partition; ++i) {
            CString text;
            ReadText(rs, m_rows_def.columns[i].name, text);
            part.push_back(text);
        }
        return part;
    }

    // One partition a write touched: its column values and key, its rows as the unit's
    // transaction reads them, whether the cache held it, and for one it did not hold the
    // partition stored after it.
    struct PartRead {
        std::vector<CString> values;
        std::u16string key;
        std::vector<Ptr> rows;
        bool held;
        std::optional<std::u16string> next;
    };

    // The partition's rows as `conn` reads them, in load order.
    std::vector<Ptr> ReadPartition(Connection& conn, const std::vector<CString>& part) const {
        std::vector<std::pair<const char16_t*, CString>> values;
        for (int i = 0; i < m_rows_def.partition; ++i)
            values.emplace_back(m_rows_def.columns[i].name, part[i]);
        SqlParams params;
        const CString sql = CString(u"SELECT * FROM ") + m_rows_def.table + u" WHERE " +
                            Conditions(values, params) + u" ORDER BY " + m_rows_def.order;
        std::vector<Ptr> fresh;
        QueryRows(conn, sql, params,
                  [&](const Row& rs) { fresh.push_back(std::make_shared<const Record>(rs)); });
        return fresh;
    }

    // The read rows take the place of those the slot sees (under the exclusive lock). A
    // partition the cache does not hold goes before the partition stored after it, if the cache
    // holds that one; else last.
    void PutRead(int slot, PartRead& read) {
        std::optional<std::u16string> before;
        if (Lookup(read.key) == m_parts.end()) {
            if (read.rows.empty()) return;
            if (read.next && m_byKey.count(*read.next) != 0) before = std::move(read.next);
        }
        if (!PutPartition(slot, read.key, std::move(read.rows), before)) Conflict(slot);
    }

    // The columns of the order, each with the text of what a row of the partition holds there
    // (which adds the values to bind).
    using OrderColumns = std::vector<std::pair<CString, std::function<CString()>>>;

    // The condition of one level of NextPartitionStored: the rows equal to the partition on the
    // order's columns before `level`, and past it on that one.
    CString LevelCondition(const OrderColumns& columns, std::size_t level,
                           const std::vector<CString>& part, SqlParams& params) const {
        CString where;
        if (m_rows_def.filter) where = CString(u"(") + m_rows_def.filter + u")";
        for (std::size_t i = 0; i <= level; ++i) {
            const CString& column = columns[i].first;
            CString condition;
            if (i == level) {
                condition = column + u">" + columns[i].second();
            } else if (m_rows_def.placeColumn && i == 0) {
                condition = column + u"=" + columns[i].second();
            } else {
                // Equal as the partition's key is: an empty value also selects null.
                const int at = static_cast<int>(i) - (m_rows_def.placeColumn ? 1 : 0);
                condition = CacheColumnCondition(m_rows_def.columns[at].name, part[at],
                                                 static_cast<int>(params.size()) + 1);
                if (!part[at].IsEmpty()) params.emplace_back(part[at]);
            }
            where += (where.IsEmpty() ? u"" : u" AND ") + condition;
        }
        return where;
    }

    // The key of the partition stored next after a partition, in the load order, or none. The
    // database orders, as its load does. The rows after the partition are those past it on the
    // order's first column, or equal there and past it on the second, and so on: one level per
    // column. Each level is asked in a query of its own, an index range that stops at its first
    // row, and the first of their answers in the order is the next partition. (One condition
    // with OR between the levels reads, on SQLite, every row of the partition's leading value and
    // sorts them: a write's cost grew with its table.)
    std::optional<std::u16string> NextPartitionStored(Connection& conn,
                                                      const std::vector<CString>& part) const {
        SqlParams params;
        OrderColumns columns;
        if (m_rows_def.placeColumn) {
            // The place column's value is the partition's own row's.
            columns.emplace_back(CString(m_rows_def.placeColumn), [&] {
                std::vector<std::pair<const char16_t*, CString>> values;
                for (int i = 0; i < m_rows_def.partition; ++i)
                    values.emplace_back(m_rows_def.columns[i].name, part[i]);
                return FormatString(CString(u"(SELECT %s FROM %s WHERE %s)"),
                                    CString(m_rows_def.placeColumn), CString(m_rows_def.table),
                                    Conditions(values, params));
            });
        }
        for (int i = 0; i < m_rows_def.partition; ++i)
            columns.emplace_back(CString(m_rows_def.columns[i].name), [&, i] {
                params.emplace_back(part[i]);
                return FormatString(CString(u"?%d"), static_cast<int>(params.size()));
            });
        CString order;
        for (const auto& column : columns) order += (order.IsEmpty() ? u"" : u",") + column.first;
        CString levels;
        for (std::size_t level = 0; level < columns.size(); ++level) {
            const CString query = FormatString(
                CString(u"SELECT TOP 1 %s FROM %s WHERE %s ORDER BY %s"), order,
                CString(m_rows_def.table), LevelCondition(columns, level, part, params), order);
            if (columns.size() == 1)
                levels = query;
            else
                levels += FormatString(CString(u"%sSELECT * FROM (%s) l%d"),
                                       CString(level == 0 ? u"" : u" UNION ALL "), query,
                                       static_cast<int>(level));
        }
        const CString sql = columns.size() == 1
                                ? levels
                                : FormatString(CString(u"SELECT TOP 1 %s FROM (%s) n ORDER BY %s"),
                                               order, levels, order);
        std::optional<std::u16string> next;
        QueryRows(conn, sql, params, [&](const Row& rs) { next = PartKey(PartColumns(rs)); });
        return next;
    }

    bool MarkedInstead(int slot) {
        MarkCacheChanged(slot, m_id);
        return true;
    }
    // Another slot holds pending rows: the cache no longer knows what either sees.
    bool Conflict(int slot) {
        DropAllPending();
        ++m_version;
        Mark();
        return MarkedInstead(slot);
    }
    void Noted(int slot, std::function<void()> undo, std::function<void()> publish) {
        const std::uint64_t before = m_version++;
        NoteCacheRowChanged(slot, m_id, before, m_version, std::move(undo), std::move(publish));
    }

    const CacheId m_id;
    const CString m_statement;
    const KeyOf m_groupOf;
    const KeyOf m_ownerOf;
    const CacheRows<Record> m_rows_def{};  // partition 0: one partition, no written rows followed
    mutable std::shared_mutex m_mutex;
    std::mutex m_loadMutex;  // one table load at a time: readers wait for it, others only try it
    std::uint64_t m_version = 0;  // loads and changes so far
    PartList m_parts;
    std::unordered_map<std::u16string, PartIt> m_byKey;
    Index m_groups;
    Index m_owners;
    std::size_t m_committedCount = 0;
    std::ptrdiff_t m_delta = 0;
    std::size_t m_pendingParts = 0;
    std::atomic<int> m_pendingSlot{-1};  // the slot whose unit's rows are pending, or -1
    // A load read a unit's rows as pending: the committed rows may be older than the table.
    std::atomic<bool> m_committedStale{false};
};

}  // namespace tessaron::server
