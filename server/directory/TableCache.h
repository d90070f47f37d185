// The frame shared by the fourteen table caches: a record array loaded from one table, a reload
// mark, and a reader/writer lock.
//
// Thread safety: the worker thread (slot 0) and the timer thread (slot 1) use the caches at the
// same time. Each cache has its own std::shared_mutex: lookups hold it shared for one call, loads
// and in-place changes hold it exclusive. No lock is held from one call to the next, and nothing
// that takes a cache lock is called while one is held, so the caches cannot deadlock.
//
// Transactions: a load made on a transaction's connection sees that transaction's uncommitted
// rows, an in-place change writes them into the cache directly, and a load made on another
// connection before the commit misses them. The caches a transaction loaded or changed are
// therefore noted in a CacheTouches that belongs to the transaction's owner (a client session,
// or the timer thread's pass), bound to the slot while the owner runs; the end of the
// transaction marks them again (MarkCachesAtCommit, MarkCachesAtRollback), so that they return
// to what the database holds, whatever other transactions did in between.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "platform/text/Types.h"
#include "server/directory/CacheTouches.h"
#include "server/sql/DbException.h"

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
inline constexpr int kCacheCount = 14;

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

// Loaded on the transaction's connection, or changed in place to mirror its statement.
void NoteCacheTouched(int slot, CacheId id);
// Sets the reload mark of a cache whose table the slot's transaction has just changed.
void MarkCacheChanged(int slot, CacheId id);

// The end of a transaction, with what it touched (cleared afterwards). A commit marks what it
// changed: another connection may have loaded those caches before the commit, without the
// changes; `alsoLoaded` marks what it loaded as well. A rollback marks both: its loads and
// in-place changes hold rows that are gone.
void MarkCachesAtCommit(CacheTouches& touches, bool alsoLoaded);
void MarkCachesAtRollback(CacheTouches& touches);

// Thread registration of the thread starts: the slot count grows by one per registered thread.
// With reader/writer locks nothing has to be created per slot; the calls keep the slot count and
// refuse a slot outside 0..kMaxWorkerSlots-1.
void CreateSlotEvents(int slot);
void CloseSlotEvents(int slot);
int RegisteredSlotCount();

// SQL statements the directory layer has sent (cache loads and its own statements); the
// benchmark reads it to show that lookups are served from memory.
std::uint64_t DirectoryStatementCount();
void CountDirectoryStatement();

// Key comparison of the caches: equal length, and equal after mapping A-Z to a-z only.
bool KeyEquals(const CString& a, const CString& b);
// The text with A-Z mapped to a-z: equal folded keys are equal keys.
std::u16string FoldKey(const CString& key);

// One cache: record array, reload mark, lock. Record is the server class the table's rows are
// built into; it needs a constructor from a Recordset row.
template <class Record>
class TableCache {
public:
    using KeyOf = const CString& (*)(const Record&);

    // With `keyOf`, the cache keeps an index from each key to its first row in load order, so
    // that the lookups by that key need not walk the array. With `groupOf`, it also keeps each
    // value of that column with all its rows in load order (the children of a parent, the
    // leader rows of a group), so that walks over a tree take each row once. With `ownerOf`, a
    // second such index by another column (the leader rows of a user).
    TableCache(CacheId id, const char16_t* loadStatement, KeyOf keyOf = nullptr,
               KeyOf groupOf = nullptr, KeyOf ownerOf = nullptr)
        : id_(id), statement_(loadStatement), keyOf_(keyOf), groupOf_(groupOf), ownerOf_(ownerOf) {}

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
        NoteCacheTouched(slot, id_);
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

    // Runs f(std::vector<Record>&) under the exclusive lock. The change mirrors a statement of
    // the slot's transaction, so the cache counts as touched: a rollback marks it.
    template <class F>
    void Write(int slot, F&& f) {
        std::unique_lock lock(mutex_);
        NoteCacheTouched(slot, id_);
        f(rows_);
        Reindex();
    }

private:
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

    const CacheId id_;
    const CString statement_;
    const KeyOf keyOf_;
    const KeyOf groupOf_;
    const KeyOf ownerOf_;
    mutable std::shared_mutex mutex_;
    std::vector<Record> rows_;
    std::unordered_map<std::u16string, std::size_t> index_;
    std::unordered_map<std::u16string, std::vector<std::size_t>> groups_;
    std::unordered_map<std::u16string, std::vector<std::size_t>> owners_;
};

}  // namespace tessaron::server
