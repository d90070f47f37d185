// The frame shared by the fourteen table caches: a record array loaded from one table, a reload
// mark, and a reader/writer lock.
//
// Thread safety: the worker thread (slot 0) and the timer thread (slot 1) use the caches at the
// same time. Each cache has its own std::shared_mutex: lookups hold it shared for one call, loads
// and in-place changes hold it exclusive. No lock is held from one call to the next, and nothing
// that takes a cache lock is called while one is held, so the caches cannot deadlock.
//
// Transactions: a load made on a transaction's connection sees that transaction's uncommitted
// rows, and a load made on another connection before the commit misses them. A statement that
// writes one row is mirrored in the cache at once, row by row (InsertRow, ReplaceRow, RemoveRow):
// the change and its undo are noted in a CacheTouches that belongs to the transaction's owner (a
// request, a client session's explicit transaction, or the timer thread's pass), bound to the
// slot while the owner runs. The end of the transaction settles them (MarkCachesAtCommit,
// MarkCachesAtRollback): a rollback puts the changed rows back; a cache that something else
// loaded or changed in between, and a cache the transaction loaded or changed by many rows at
// once (MarkCacheChanged), is marked for reload, so that it returns to what the database holds,
// whatever other transactions did in between. A transaction that outlives its request (a
// client's explicit one) keeps no rows in place between its requests (MarkRowChangesForReload).
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "platform/text/Types.h"
#include "server/directory/CacheTouches.h"
#include "server/sql/DbException.h"
#include "server/sql/Rows.h"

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

// Slots are small numbers below this bound (0 the worker, 1 the timer thread).
inline constexpr int kMaxWorkerSlots = 32;

// Sets the reload mark of one cache; the next accessor built for it loads the table again.
void MarkCacheForReload(CacheId id);
void MarkAllCachesForReload();
bool IsCacheMarkedForReload(CacheId id);
void ClearCacheMark(CacheId id);  // the loader's, under the cache's write lock

// While a scope lives, what the slot's thread loads or changes is noted in `touches` (scopes
// nest; the inner one wins until it ends). Without a scope nothing is noted.
class CacheTouchScope {
public:
    CacheTouchScope(int slot, CacheTouches& touches);
    ~CacheTouchScope();
    CacheTouchScope(const CacheTouchScope&) = delete;
    CacheTouchScope& operator=(const CacheTouchScope&) = delete;

private:
    int slot_;
    CacheTouches* previous_;
};

// Loaded on the transaction's connection; `version` is the cache's version after the load.
void NoteCacheTouched(int slot, CacheId id, std::uint64_t version = 0);
// A row changed in place to mirror a statement of the slot's transaction: the cache's version
// before and after the change, and how to put the row back.
void NoteCacheRowChanged(int slot, CacheId id, std::uint64_t before, std::uint64_t after,
                         std::function<void()> undo);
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

// What the end of a transaction needs of each cache, whatever its record class.
class CacheFrame {
public:
    virtual ~CacheFrame() = default;
    // Counts the loads and in-place changes of the cache.
    virtual std::uint64_t Version() const = 0;
    // Runs the undo steps, newest first, when the version is still `version`; false (nothing
    // done) otherwise.
    virtual bool PutBack(std::uint64_t version, const std::vector<const CacheUndo*>& steps) = 0;
};
// Each cache registers itself when built; null until then (nothing to settle).
void RegisterCacheFrame(CacheId id, CacheFrame* frame);

// Thread registration of the thread starts: the slot count grows by one per registered thread.
// With reader/writer locks nothing has to be created per slot; the calls keep the slot count and
// refuse a slot outside 0..kMaxWorkerSlots-1.
void CreateSlotEvents(int slot);
void CloseSlotEvents(int slot);
int RegisteredSlotCount();

// Key comparison of the caches: equal length, and equal after mapping A-Z to a-z only.
bool KeyEquals(const CString& a, const CString& b);
// The text with A-Z mapped to a-z: equal folded keys are equal keys.
std::u16string FoldKey(const CString& key);

// One cache: record array, reload mark, lock. Record is the server class the table's rows are
// built into; it needs a constructor from a Recordset row.
template <class Record>
class TableCache : public CacheFrame {
public:
    using KeyOf = const CString& (*)(const Record&);

    // With `keyOf`, the cache keeps an index from each key to its first row in load order, so
    // that the lookups by that key need not walk the array. With `groupOf`, it also keeps each
    // value of that column with all its rows in load order (the children of a parent, the
    // leader rows of a group), so that walks over a tree take each row once. With `ownerOf`, a
    // second such index by another column (the leader rows of a user).
    TableCache(CacheId id, const char16_t* loadStatement, KeyOf keyOf = nullptr,
               KeyOf groupOf = nullptr, KeyOf ownerOf = nullptr)
        : id_(id), statement_(loadStatement), keyOf_(keyOf), groupOf_(groupOf), ownerOf_(ownerOf) {
        RegisterCacheFrame(id, this);
    }

    // What ReadIndexed hands out: the rows and the indexes, under one shared lock.
    class View {
    public:
        const std::vector<Record>& Rows() const { return rows_; }
        // The first row with the key (needs keyOf), or nullptr.
        const Record* Find(const CString& key) const {
            const auto it = index_.find(FoldKey(key));
            return it == index_.end() ? nullptr : &rows_[it->second];
        }
        // The rows whose group column holds the key, in load order (needs groupOf).
        const std::vector<std::size_t>& Group(const CString& key) const {
            static const std::vector<std::size_t> kNone;
            const auto it = groups_.find(FoldKey(key));
            return it == groups_.end() ? kNone : it->second;
        }
        // The rows whose owner column holds the key, in load order (needs ownerOf).
        const std::vector<std::size_t>& Owned(const CString& key) const {
            static const std::vector<std::size_t> kNone;
            const auto it = owners_.find(FoldKey(key));
            return it == owners_.end() ? kNone : it->second;
        }

    private:
        friend class TableCache;
        using Groups = std::unordered_map<std::u16string, std::vector<std::size_t>>;
        View(const std::vector<Record>& rows,
             const std::unordered_map<std::u16string, std::size_t>& index, const Groups& groups,
             const Groups& owners)
            : rows_(rows), index_(index), groups_(groups), owners_(owners) {}
        const std::vector<Record>& rows_;
        const std::unordered_map<std::u16string, std::size_t>& index_;
        const Groups& groups_;
        const Groups& owners_;
    };

    CacheId Id() const { return id_; }
    const CString& Statement() const { return statement_; }

    bool Marked() const { return IsCacheMarkedForReload(id_); }
    void Mark() { MarkCacheForReload(id_); }

    // Loads the table when forced or marked. On failure the mark is set again and the exception
    // passes on (a database error as the server's CBPException with the statement as context).
    void EnsureLoaded(int slot, Connection& conn, BOOL force) {
        if (!force && !Marked()) return;
        std::unique_lock lock(mutex_);
        ClearCacheMark(id_);
        ++version_;
        NoteCacheTouched(slot, id_, version_);
        try {
            Recordset rs;
            rs.SetCursorLocation(CursorLocation::UseClient);
            CountDirectoryStatement();
            rs.Open(statement_, conn, CursorType::ForwardOnly, LockType::ReadOnly);
            // Emptied only once the open succeeded: a failing open keeps the old contents.
            rows_.clear();
            while (!rs.IsEOF()) {
                rows_.emplace_back(rs);
                rs.MoveNext();
            }
            rs.Close();
            Reindex();
        } catch (const DbError& e) {
            Reindex();
            Mark();
            ThrowFromDbError(e, &statement_);
        } catch (...) {
            Reindex();
            Mark();
            throw;
        }
    }

    // Runs f(const Record* first row with the key, or nullptr) under the shared lock; needs the
    // index (a cache built with keyOf).
    template <class F>
    decltype(auto) ReadByKey(const CString& key, F&& f) const {
        std::shared_lock lock(mutex_);
        auto it = index_.find(FoldKey(key));
        return f(it == index_.end() ? static_cast<const Record*>(nullptr) : &rows_[it->second]);
    }

    // Runs f(const std::vector<Record>&) under the shared lock.
    template <class F>
    decltype(auto) Read(F&& f) const {
        std::shared_lock lock(mutex_);
        return f(static_cast<const std::vector<Record>&>(rows_));
    }

    // Runs f(const View&) under the shared lock: several lookups that see one state of the cache.
    template <class F>
    decltype(auto) ReadIndexed(F&& f) const {
        std::shared_lock lock(mutex_);
        return f(View(rows_, index_, groups_, owners_));
    }

    // In-place changes, each mirroring a statement of the slot's transaction that wrote one row,
    // and undone if that transaction rolls back. A cache marked for reload is left as it is and
    // marked as changed by the transaction: its load reads the row.
    //
    // ChangeFirst: `find(rows)` names the row (an index, or nullopt: no row, nothing changes),
    // `change(record)` changes it. True when a row was changed (or the cache is marked).
    template <class Find, class Change>
    bool ChangeFirst(int slot, Find&& find, Change&& change) {
        std::unique_lock lock(mutex_);
        if (Marked()) return MarkedInstead(slot);
        const std::optional<std::size_t> at = find(static_cast<const std::vector<Record>&>(rows_));
        if (!at || *at >= rows_.size()) return false;
        Record changed = rows_[*at];
        change(changed);
        Record old = Put(*at, std::move(changed));
        Noted(slot, [this, p = *at, old = std::move(old)] { Put(p, old); });
        return true;
    }
    // ReplaceRow: the first row with the key (needs keyOf) becomes `row`; false when no row has
    // the key.
    bool ReplaceRow(int slot, const CString& key, Record row) {
        return ChangeFirst(
            slot,
            [&](const std::vector<Record>&) -> std::optional<std::size_t> {
                const auto it = index_.find(FoldKey(key));
                if (it == index_.end()) return std::nullopt;
                return it->second;
            },
            [&](Record& r) { r = std::move(row); });
    }
    // InsertRow: a new row before the first row with the key `before` (needs keyOf), or last
    // without one. When `before` is not cached the place is unknown: the cache is marked instead.
    void InsertRow(int slot, Record row, const std::optional<CString>& before) {
        std::unique_lock lock(mutex_);
        if (Marked()) {
            MarkedInstead(slot);
            return;
        }
        std::size_t at = rows_.size();
        if (before) {
            const auto it = index_.find(FoldKey(*before));
            if (it == index_.end()) {
                MarkCacheChanged(slot, id_);
                return;
            }
            at = it->second;
        }
        InsertAt(at, std::move(row));
        Noted(slot, [this, at] { EraseAt(at); });
    }
    // RemoveRow: removes the first row with the key (needs keyOf); false when none has it.
    bool RemoveRow(int slot, const CString& key) {
        std::unique_lock lock(mutex_);
        if (Marked()) return MarkedInstead(slot);
        const auto it = index_.find(FoldKey(key));
        if (it == index_.end()) return false;
        const std::size_t at = it->second;
        Record old = EraseAt(at);
        Noted(slot, [this, at, old = std::move(old)] { InsertAt(at, old); });
        return true;
    }

    std::uint64_t Version() const override {
        std::shared_lock lock(mutex_);
        return version_;
    }

    bool PutBack(std::uint64_t version, const std::vector<const CacheUndo*>& steps) override {
        std::unique_lock lock(mutex_);
        if (version != version_ || Marked()) return false;
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) (*it)->apply();
        ++version_;
        return true;
    }

private:
    bool MarkedInstead(int slot) {
        MarkCacheChanged(slot, id_);
        return true;
    }
    void Noted(int slot, std::function<void()> undo) {
        const std::uint64_t before = version_++;
        NoteCacheRowChanged(slot, id_, before, version_, std::move(undo));
    }

    // The row at `at` becomes `row`, its indexes following; returns what it was.
    Record Put(std::size_t at, Record row) {
        const bool rekey = KeysDiffer(rows_[at], row);
        if (rekey) Unindex(at, rows_[at]);
        Record old = std::exchange(rows_[at], std::move(row));
        if (rekey) Index(at);
        return old;
    }
    void InsertAt(std::size_t at, Record row) {
        Shift(at, 1);
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), std::move(row));
        Index(at);
    }
    Record EraseAt(std::size_t at) {
        Unindex(at, rows_[at]);
        Record old = std::move(rows_[at]);
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(at));
        Shift(at + 1, -1);
        return old;
    }

    bool KeysDiffer(const Record& a, const Record& b) const {
        return (keyOf_ && FoldKey(keyOf_(a)) != FoldKey(keyOf_(b))) ||
               (groupOf_ && FoldKey(groupOf_(a)) != FoldKey(groupOf_(b))) ||
               (ownerOf_ && FoldKey(ownerOf_(a)) != FoldKey(ownerOf_(b)));
    }
    // Adds row `at` to the indexes (the other rows already indexed at their places).
    void Index(std::size_t at) {
        if (keyOf_) {
            const auto [it, added] = index_.emplace(FoldKey(keyOf_(rows_[at])), at);
            if (!added && it->second > at) it->second = at;  // the first in load order wins
        }
        auto add = [at](std::vector<std::size_t>& v) {
            v.insert(std::lower_bound(v.begin(), v.end(), at), at);
        };
        if (groupOf_) add(groups_[FoldKey(groupOf_(rows_[at]))]);
        if (ownerOf_) add(owners_[FoldKey(ownerOf_(rows_[at]))]);
    }
    // Takes row `at` (holding `r`) out of the indexes; the rows stay where they are.
    void Unindex(std::size_t at, const Record& r) {
        if (keyOf_) {
            const std::u16string key = FoldKey(keyOf_(r));
            const auto it = index_.find(key);
            if (it != index_.end() && it->second == at) {
                // The next row with the same key, if any, becomes the first.
                std::size_t next = at + 1;
                while (next < rows_.size() && FoldKey(keyOf_(rows_[next])) != key) ++next;
                if (next < rows_.size()) {
                    it->second = next;
                } else {
                    index_.erase(it);
                }
            }
        }
        auto remove = [at](Groups& groups, const std::u16string& key) {
            const auto it = groups.find(key);
            if (it == groups.end()) return;
            std::vector<std::size_t>& v = it->second;
            const auto pos = std::lower_bound(v.begin(), v.end(), at);
            if (pos != v.end() && *pos == at) v.erase(pos);
            if (v.empty()) groups.erase(it);
        };
        if (groupOf_) remove(groups_, FoldKey(groupOf_(r)));
        if (ownerOf_) remove(owners_, FoldKey(ownerOf_(r)));
    }
    // Every index entry at or after `from` moves by `delta`.
    void Shift(std::size_t from, int delta) {
        auto move = [&](std::size_t& i) {
            if (i >= from) i = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + delta);
        };
        if (keyOf_)
            for (auto& entry : index_) move(entry.second);
        for (Groups* groups : {&groups_, &owners_})
            for (auto& entry : *groups)
                for (std::size_t& i : entry.second) move(i);
    }

    void Reindex() {
        if (keyOf_) {
            index_.clear();
            for (std::size_t i = 0; i < rows_.size(); ++i)
                index_.emplace(FoldKey(keyOf_(rows_[i])), i);  // first wins
        }
        if (groupOf_) {
            groups_.clear();
            for (std::size_t i = 0; i < rows_.size(); ++i)
                groups_[FoldKey(groupOf_(rows_[i]))].push_back(i);
        }
        if (ownerOf_) {
            owners_.clear();
            for (std::size_t i = 0; i < rows_.size(); ++i)
                owners_[FoldKey(ownerOf_(rows_[i]))].push_back(i);
        }
    }

    using Groups = std::unordered_map<std::u16string, std::vector<std::size_t>>;
    const CacheId id_;
    const CString statement_;
    const KeyOf keyOf_;
    const KeyOf groupOf_;
    const KeyOf ownerOf_;
    mutable std::shared_mutex mutex_;
    std::uint64_t version_ = 0;  // loads and in-place changes so far
    std::vector<Record> rows_;
    std::unordered_map<std::u16string, std::size_t> index_;
    Groups groups_;
    Groups owners_;
};

}  // namespace tessaron::server
