// CacheTouches: the table caches one transaction has loaded or changed, one bit per CacheId
// (CacheFrame.h), kept by whoever owns the transaction so that its end can mark them again, the
// rows it changed in place, so that a rollback can put them back, and what was committed when it
// began, so that a load inside it knows which commits it may miss.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace tessaron::server {

// The number of cached tables (CacheId in CacheFrame.h).
inline constexpr int kCacheCount = 14;

// One change of cached rows for a transaction: `apply` puts the rows back as they were, `publish`
// makes them the rows every slot sees once the transaction has committed. Both run under the
// cache's exclusive lock, and only while the cache holds exactly what the change left (nothing
// else loaded or changed it since).
struct CacheUndo {
    int cache;  // CacheId
    std::function<void()> apply;
    std::function<void()> publish;
};

struct CacheTouches {
    std::uint32_t loaded = 0;   // loaded on its connection: may hold its uncommitted rows
    std::uint32_t changed = 0;  // its statements changed the table (MarkCacheChanged)
    std::uint32_t rows = 0;     // rows changed to mirror its statements (undo below)
    // Caches where something else loaded or changed rows between two of its own changes: the
    // undo no longer fits them.
    std::uint32_t interleaved = 0;
    // Per cache with `rows`: its version before the first change and after the last one.
    std::array<std::uint64_t, kCacheCount> firstVersion{};
    std::array<std::uint64_t, kCacheCount> lastVersion{};
    std::vector<CacheUndo> undo;  // oldest first
    // Set when the transaction began here (NoteTransactionBegin, CacheFrame.h), not in one around
    // it: the changes of each cache's committed state counted at its begin.
    bool began = false;
    std::array<std::uint64_t, kCacheCount> commitsAtBegin{};

    bool Empty() const { return loaded == 0 && changed == 0 && rows == 0; }
    // The transaction has ended (or its touches passed to the one around it).
    void Clear() {
        loaded = changed = rows = interleaved = 0;
        undo.clear();
        began = false;
    }
};

}  // namespace tessaron::server
