// Templates of EntryLists.h, for leader and member lists alike.
#pragma once

#include <algorithm>

namespace organization {

namespace detail {
inline void ClearGroup(tessaron::client::CGroupLeader& e) {
    e.GPLD_Group = CString();
}
inline void ClearGroup(tessaron::client::CGroupMember& e) {
    e.GPMEM_Group = CString();
}
}  // namespace detail

template <class Entries>
void ClearEntryGroups(Entries& entries) {
    for (int i = 0; i < entries.GetSize(); ++i) detail::ClearGroup(entries.ElementAt(i));
}

template <class Entries>
void RemoveRows(Entries& entries, const Rows& selected) {
    Rows rows = selected;
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        if (*it >= 0 && *it < entries.GetSize()) entries.RemoveAt(*it);
}

template <class Entries>
Rows MoveRowsUp(Entries& entries, const Rows& selected) {
    if (!CanMoveUp(selected, entries.GetSize())) return selected;
    Rows rows = selected;
    std::sort(rows.begin(), rows.end());
    for (int i : rows) {
        auto moving = entries[i];
        entries.RemoveAt(i);
        entries.InsertAt(i - 1, moving);
    }
    for (int& i : rows) --i;
    return rows;
}

template <class Entries>
Rows MoveRowsDown(Entries& entries, const Rows& selected) {
    if (!CanMoveDown(selected, entries.GetSize())) return selected;
    Rows rows = selected;
    std::sort(rows.begin(), rows.end());
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        auto moving = entries[*it];
        entries.RemoveAt(*it);
        entries.InsertAt(*it + 1, moving);
    }
    for (int& i : rows) ++i;
    return rows;
}

template <class Entries>
bool TakeDisplayedOrder(Entries& entries, const std::vector<int>& displayed) {
    const int count = entries.GetSize();
    if (static_cast<int>(displayed.size()) != count) return false;
    std::vector<bool> seen(static_cast<std::size_t>(count), false);
    for (int i : displayed) {
        if (i < 0 || i >= count || seen[static_cast<std::size_t>(i)]) return false;
        seen[static_cast<std::size_t>(i)] = true;
    }
    Entries sorted;
    for (int i : displayed) sorted.Add(entries[i]);
    entries = sorted;
    return true;
}

}  // namespace organization
