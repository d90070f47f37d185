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
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "platform/text/Types.h"
#include "server/directory/CacheTouches.h"
#include "server/directory/DirectorySql.h"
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
// nest; the inner one wins until it ends). Without a scope nothing is noted. With `conn`, the
// rows its statements write are noted there too (SlotOfConnection): the stores that write them
// know the connection, not the slot.
class CacheTouchScope {
public:
    CacheTouchScope(int slot, CacheTouches& touches, const Connection* conn = nullptr);
    ~CacheTouchScope();
    CacheTouchScope(const CacheTouchScope&) = delete;
    CacheTouchScope& operator=(const CacheTouchScope&) = delete;

private:
    int slot_;
    CacheTouches* previous_;
    const Connection* previousConn_;
};

// The slot whose scope is bound to the connection, or -1 (its writes are noted nowhere: they
// commit on their own).
int SlotOfConnection(const Connection& conn);

// A slot of -1 (no scope) notes nothing; the marks are set all the same.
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

// One condition of a write: the rows whose `column` held `before` and now hold `after` (the same
// text for a row written in place, inserted or deleted).
struct WrittenRows {
    const char16_t* column;
    CString before;
    CString after;
};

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

// One cache: record array, reload mark, lock. Record is the server class the table's rows are
// built into; it needs a constructor from a query's Row.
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
    // A cache that follows the rows its table's writers write (RowsWritten); `keyOf`, when given,
    // must be the partition's only column.
    TableCache(CacheId id, CacheRows<Record> rows, KeyOf keyOf = nullptr, KeyOf groupOf = nullptr,
               KeyOf ownerOf = nullptr)
        : id_(id),
          statement_(CacheLoadStatement(rows.table, rows.filter, rows.order)),
          keyOf_(keyOf),
          groupOf_(groupOf),
          ownerOf_(ownerOf),
          rows_def_(std::move(rows)) {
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
        // The rows of one partition (its column values, in order), in load order (needs
        // CacheRows).
        const std::vector<std::size_t>& Partition(std::initializer_list<CString> values) const {
            static const std::vector<std::size_t> kNone;
            const auto it = parts_.find(PartKey(values));
            return it == parts_.end() ? kNone : it->second;
        }

    private:
        friend class TableCache;
        using Groups = std::unordered_map<std::u16string, std::vector<std::size_t>>;
        View(const std::vector<Record>& rows,
             const std::unordered_map<std::u16string, std::size_t>& index, const Groups& groups,
             const Groups& owners, const Groups& parts)
            : rows_(rows), index_(index), groups_(groups), owners_(owners), parts_(parts) {}
        const std::vector<Record>& rows_;
        const std::unordered_map<std::u16string, std::size_t>& index_;
        const Groups& groups_;
        const Groups& owners_;
        const Groups& parts_;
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
            // Put in place only once every row was read: a failing load keeps the old contents.
            std::vector<Record> rows;
            QueryRows(conn, statement_, [&](const Row& row) { rows.emplace_back(row); });
            rows_ = std::move(rows);
            Reindex();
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
        return f(View(rows_, index_, groups_, owners_, parts_));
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

    // The statements of the slot's transaction on `conn` have written the rows that `where`
    // selects (all its conditions): every partition that held such a row before, or holds one
    // now, is read again on `conn` and takes the place of its rows, undone if that transaction
    // rolls back. A cache marked for reload is only marked as changed by it.
    void RowsWritten(int slot, Connection& conn, const std::vector<WrittenRows>& where) {
        std::unique_lock lock(mutex_);
        if (Marked()) {
            MarkedInstead(slot);
            return;
        }
        try {
            std::vector<std::vector<CString>> parts;
            std::unordered_map<std::u16string, bool> seen;
            auto add = [&](std::vector<CString> values) {
                if (seen.emplace(PartKey(values), true).second) parts.push_back(std::move(values));
            };
            for (std::size_t i : RowsHeld(where)) add(PartValues(rows_[i]));
            PartitionsStored(conn, where, add);
            for (const std::vector<CString>& values : parts) ReadPartition(slot, conn, values);
        } catch (...) {
            // Half followed: the load reads what the transaction holds.
            Mark();
            MarkedInstead(slot);
            throw;
        }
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
    static std::u16string PartKey(std::initializer_list<CString> values) {
        return PartKey(std::vector<CString>(values));
    }
    static std::u16string PartKey(const std::vector<CString>& values) {
        std::u16string key;
        for (const CString& v : values) {
            key += FoldKey(v);
            key += u'\x1f';
        }
        return key;
    }
    std::vector<CString> PartValues(const Record& r) const {
        std::vector<CString> values;
        for (int i = 0; i < rows_def_.partition; ++i)
            values.push_back(rows_def_.columns[i].value(r));
        return values;
    }
    const typename CacheRows<Record>::Column& ColumnNamed(const char16_t* name) const {
        for (const auto& c : rows_def_.columns)
            if (std::u16string_view(c.name) == name) return c;
        throw std::logic_error("a write selects rows by a column its cache does not know");
    }

    // The cached rows that `where` selects by the values before the write: through the partition
    // index when it names every partition column, else through the group or owner index when it
    // names that column, else by a walk.
    std::vector<std::size_t> RowsHeld(const std::vector<WrittenRows>& where) const {
        auto valueOf = [&](const char16_t* column) -> const CString* {
            for (const WrittenRows& w : where)
                if (std::u16string_view(w.column) == column) return &w.before;
            return nullptr;
        };
        auto matches = [&](std::size_t i) {
            for (const WrittenRows& w : where)
                if (!KeyEquals(ColumnNamed(w.column).value(rows_[i]), w.before)) return false;
            return true;
        };
        auto lookup = [](const Groups& groups, const std::u16string& key) {
            static const std::vector<std::size_t> kNone;
            const auto it = groups.find(key);
            return it == groups.end() ? &kNone : &it->second;
        };
        std::vector<CString> part;
        for (int i = 0; i < rows_def_.partition; ++i)
            if (const CString* v = valueOf(rows_def_.columns[i].name)) part.push_back(*v);
        const std::vector<std::size_t>* candidates = nullptr;
        if (static_cast<int>(part.size()) == rows_def_.partition) {
            candidates = lookup(parts_, PartKey(part));
        } else if (const CString* g =
                       rows_def_.groupColumn ? valueOf(rows_def_.groupColumn) : nullptr) {
            candidates = lookup(groups_, FoldKey(*g));
        } else if (const CString* o =
                       rows_def_.ownerColumn ? valueOf(rows_def_.ownerColumn) : nullptr) {
            candidates = lookup(owners_, FoldKey(*o));
        }
        std::vector<std::size_t> found;
        if (candidates) {
            for (std::size_t i : *candidates)
                if (matches(i)) found.push_back(i);
        } else {
            for (std::size_t i = 0; i < rows_.size(); ++i)
                if (matches(i)) found.push_back(i);
        }
        return found;
    }

    // The conditions of the cache's filter and `values` of its columns, markers from ?1.
    CString Conditions(const std::vector<std::pair<const char16_t*, CString>>& values,
                       SqlParams& params) const {
        CString where;
        if (rows_def_.filter) where = CString(u"(") + rows_def_.filter + u")";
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
        for (int i = 0; i < rows_def_.partition; ++i) {
            if (i > 0) sql += u",";
            sql += rows_def_.columns[i].name;
        }
        sql += CString(u" FROM ") + rows_def_.table + u" WHERE " + Conditions(values, params);
        QueryRows(conn, sql, params, [&](const Row& rs) {
            std::vector<CString> part;
            for (int i = 0; i < rows_def_.partition; ++i) {
                CString text;
                ReadText(rs, rows_def_.columns[i].name, text);
                part.push_back(text);
            }
            add(std::move(part));
        });
    }

    // Reads the partition again and puts its rows in place of those the cache holds.
    void ReadPartition(int slot, Connection& conn, const std::vector<CString>& part) {
        std::vector<std::pair<const char16_t*, CString>> values;
        for (int i = 0; i < rows_def_.partition; ++i)
            values.emplace_back(rows_def_.columns[i].name, part[i]);
        SqlParams params;
        const CString sql = CString(u"SELECT * FROM ") + rows_def_.table + u" WHERE " +
                            Conditions(values, params) + u" ORDER BY " + rows_def_.order;
        std::vector<Record> fresh;
        QueryRows(conn, sql, params, [&](const Row& rs) { fresh.emplace_back(rs); });
        const auto it = parts_.find(PartKey(part));
        std::size_t at = 0;
        std::size_t count = 0;
        if (it != parts_.end()) {
            at = it->second.front();
            count = it->second.size();
        } else if (fresh.empty()) {
            return;
        } else {
            at = PlaceOfNewPartition(conn, part);
        }
        const std::size_t added = fresh.size();
        std::vector<Record> old = ReplaceRun(at, count, std::move(fresh));
        Noted(slot, [this, at, added, old = std::move(old)] { ReplaceRun(at, added, old); });
    }

    // Where a partition the cache does not hold goes: before the first row of the partition that
    // follows it in the load order, or last. The database orders, as its load does.
    std::size_t PlaceOfNewPartition(Connection& conn, const std::vector<CString>& part) {
        SqlParams params;
        // c1 > v1 OR (c1 = v1 AND (c2 > v2 OR (c2 = v2 AND ...)))
        CString after;
        for (int i = rows_def_.partition - 1; i >= 0; --i) {
            const CString column(rows_def_.columns[i].name);
            const CString greater =
                FormatString(CString(u"%s>?%d"), column, static_cast<int>(params.size()) + 1);
            params.emplace_back(part[i]);
            if (after.IsEmpty()) {
                after = greater;
            } else {
                after = FormatString(CString(u"(%s OR (%s AND %s))"), greater,
                                     CacheColumnCondition(rows_def_.columns[i].name, part[i],
                                                          static_cast<int>(params.size()) + 1),
                                     after);
                if (!part[i].IsEmpty()) params.emplace_back(part[i]);
            }
        }
        if (rows_def_.placeColumn) {
            // p > (the new row's p) OR (p = (the new row's p) AND the above)
            std::vector<std::pair<const char16_t*, CString>> values;
            for (int i = 0; i < rows_def_.partition; ++i)
                values.emplace_back(rows_def_.columns[i].name, part[i]);
            const CString place(rows_def_.placeColumn);
            auto own = [&] {
                return FormatString(CString(u"(SELECT %s FROM %s WHERE %s)"), place,
                                    CString(rows_def_.table), Conditions(values, params));
            };
            const CString greater = place + u">" + own();
            const CString equal = place + u"=" + own();
            after = FormatString(CString(u"(%s OR (%s AND %s))"), greater, equal, after);
        }
        CString sql = u"SELECT TOP 1 ";
        CString order = rows_def_.placeColumn ? CString(rows_def_.placeColumn) : CString();
        for (int i = 0; i < rows_def_.partition; ++i) {
            if (i > 0) sql += u",";
            sql += rows_def_.columns[i].name;
            if (!order.IsEmpty()) order += u",";
            order += rows_def_.columns[i].name;
        }
        sql += CString(u" FROM ") + rows_def_.table + u" WHERE ";
        if (rows_def_.filter) sql += CString(u"(") + rows_def_.filter + u") AND ";
        sql += u"(" + after + u") ORDER BY " + order;
        std::size_t at = rows_.size();
        QueryRows(conn, sql, params, [&](const Row& rs) {
            std::vector<CString> next;
            for (int i = 0; i < rows_def_.partition; ++i) {
                CString text;
                ReadText(rs, rows_def_.columns[i].name, text);
                next.push_back(text);
            }
            const auto it = parts_.find(PartKey(next));
            if (it != parts_.end()) at = it->second.front();
        });
        return at;
    }

    // The `count` rows from `at` become `rows`, the indexes following; returns the rows replaced.
    std::vector<Record> ReplaceRun(std::size_t at, std::size_t count, std::vector<Record> rows) {
        for (std::size_t i = at; i < at + count; ++i) UnindexInRun(i, rows_[i]);
        const auto begin = rows_.begin() + static_cast<std::ptrdiff_t>(at);
        std::vector<Record> old(
            std::make_move_iterator(begin),
            std::make_move_iterator(begin + static_cast<std::ptrdiff_t>(count)));
        Shift(at + count, static_cast<int>(rows.size()) - static_cast<int>(count));
        rows_.erase(begin, begin + static_cast<std::ptrdiff_t>(count));
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at),
                     std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
        for (std::size_t i = at; i < at + rows.size(); ++i) Index(i);
        return old;
    }
    // Takes a row of a run being replaced out of the indexes: its key is the run's partition, so
    // no row outside the run shares it.
    void UnindexInRun(std::size_t at, const Record& r) {
        if (keyOf_) {
            const auto it = index_.find(FoldKey(keyOf_(r)));
            if (it != index_.end() && it->second == at) index_.erase(it);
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
        if (rows_def_.partition > 0) remove(parts_, PartKey(PartValues(r)));
    }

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
        if (rows_def_.partition > 0) add(parts_[PartKey(PartValues(rows_[at]))]);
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
        if (rows_def_.partition > 0) remove(parts_, PartKey(PartValues(r)));
    }
    // Every index entry at or after `from` moves by `delta`.
    void Shift(std::size_t from, int delta) {
        auto move = [&](std::size_t& i) {
            if (i >= from) i = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + delta);
        };
        if (keyOf_)
            for (auto& entry : index_) move(entry.second);
        for (Groups* groups : {&groups_, &owners_, &parts_})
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
        if (rows_def_.partition > 0) {
            parts_.clear();
            for (std::size_t i = 0; i < rows_.size(); ++i)
                parts_[PartKey(PartValues(rows_[i]))].push_back(i);
        }
    }

    using Groups = std::unordered_map<std::u16string, std::vector<std::size_t>>;
    const CacheId id_;
    const CString statement_;
    const KeyOf keyOf_;
    const KeyOf groupOf_;
    const KeyOf ownerOf_;
    const CacheRows<Record> rows_def_{};  // partition 0: the cache follows no written rows
    mutable std::shared_mutex mutex_;
    std::uint64_t version_ = 0;  // loads and in-place changes so far
    std::vector<Record> rows_;
    std::unordered_map<std::u16string, std::size_t> index_;
    Groups groups_;
    Groups owners_;
    Groups parts_;
};

}  // namespace tessaron::server
