// CacheTouches: the table caches one transaction has loaded or changed, one bit per CacheId
// (TableCache.h), kept by whoever owns the transaction so that its end can mark them again.
#pragma once

#include <cstdint>

namespace tessaron::server {

struct CacheTouches {
    std::uint32_t loaded = 0;   // loaded on its connection or changed in place: may hold its
                                // uncommitted rows
    std::uint32_t changed = 0;  // its statements changed the table (MarkCacheChanged)

    bool Empty() const { return loaded == 0 && changed == 0; }
    void Clear() { loaded = changed = 0; }
    CacheTouches& operator|=(const CacheTouches& other) {
        loaded |= other.loaded;
        changed |= other.changed;
        return *this;
    }
};

}  // namespace tessaron::server
