// Reads over a table cache's rows that the accessors of the directory (MemCaches.cpp) and of the
// definition store (server/definitions/DefinitionCaches.cpp) share. Each one holds the cache's
// lock for its one call, through TableCache::ReadIndexed.
#pragma once

#include "platform/text/String.h"
#include "server/store/TableCache.h"

namespace tessaron::server {

// Appends every row that matches `pred` to `out`, in load order, as the slot sees them.
template <class Rec, class List, class Pred>
void AppendAll(const TableCache<Rec>& cache, int slot, List& out, Pred pred) {
    cache.ReadIndexed(slot, [&](const typename TableCache<Rec>::View& view) {
        view.Each([&](const Rec& r) {
            if (pred(r)) out.Add(r);
        });
    });
}

// Appends the rows of one group of the index that match `pred`, in load order, as the slot sees
// them.
template <class Rec, class List, class Pred>
void AppendGroup(const TableCache<Rec>& cache, int slot, const CString& key, List& out, Pred pred) {
    cache.ReadIndexed(slot, [&](const typename TableCache<Rec>::View& view) {
        for (const auto& r : view.Group(key))
            if (pred(*r)) out.Add(*r);
    });
}

}  // namespace tessaron::server
