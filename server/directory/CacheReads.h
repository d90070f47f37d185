// Reads over a table cache's rows that the accessors of the directory (MemCaches.cpp) and of the
// definition store (server/definitions/DefinitionCaches.cpp) share. Each one holds the cache's
// lock for its one call, through TableCache::ReadIndexed.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "foundation/records/Block.h"
#include "platform/text/String.h"
#include "server/directory/TableCache.h"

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

// Every row the slot sees, as its packed record, in order: what a test compares with a load.
template <class Record>
std::vector<std::string> PackedRows(const TableCache<Record>& cache, int slot) {
    return cache.ReadIndexed(slot, [](const typename TableCache<Record>::View& view) {
        std::vector<std::string> out;
        view.Each([&](const Record& r) {
            CBlock block;
            r.GetBlock(&block);
            std::string bytes(static_cast<std::size_t>(block.GetBytesPack()), '\0');
            block.WriteToBuffer(reinterpret_cast<BYTE*>(bytes.data()));
            out.push_back(std::move(bytes));
        });
        return out;
    });
}

}  // namespace tessaron::server
