// The leader and member entry lists of the group sheet, without their windows: adding with
// merge, editing with merge, removing and moving the selected rows, taking over a header sort
// and selecting members. Row i always shows entry i; every selection is a sorted list of rows.
// Entries inside the lists carry an empty group name (they belong to the edited group).
//
// Thread safety: used on the user-interface thread only.
#pragma once

#include <vector>

#include "foundation/client/Group.h"

namespace organization {

using Rows = std::vector<int>;

// Empties the group name of every entry (the lists' form of stored entries).
template <class Entries>
void ClearEntryGroups(Entries& entries);

// Index of the first entry equal to `leader` once its group is emptied; -1 when none.
int FindLeader(const tessaron::client::CGroupLeaders& leaders,
               tessaron::client::CGroupLeader leader);

// Adds a leader unless an equal one is there (which keeps its own primary flag); returns the
// row to select: the new entry's or the equal one's.
int AddLeader(tessaron::client::CGroupLeaders& leaders, tessaron::client::CGroupLeader leader);

// Takes the Leader dialog's result for entry `edited`. When another entry equals the result, the
// edited entry goes and the other stays as it was (the two merge); otherwise the edited entry is
// overwritten. Returns the row to select; -1 (nothing changed) for an index outside the list.
int EditLeader(tessaron::client::CGroupLeaders& leaders, int edited,
               tessaron::client::CGroupLeader result);

// Removes the entries of the selected rows (rows outside the list are ignored).
template <class Entries>
void RemoveRows(Entries& entries, const Rows& selected);

// Moves each selected row one place up (down); a block of adjacent rows moves together and keeps
// its order. Returns the new selection; the list is unchanged when the first (last) row is
// selected or nothing is.
template <class Entries>
Rows MoveRowsUp(Entries& entries, const Rows& selected);
template <class Entries>
Rows MoveRowsDown(Entries& entries, const Rows& selected);

bool CanMoveUp(const Rows& selected, int count);
bool CanMoveDown(const Rows& selected, int count);

// After a header sort: rebuilds the list in displayed order, `displayed[i]` being the entry
// shown in row i. Refused (false, list unchanged) unless it names every entry exactly once.
template <class Entries>
bool TakeDisplayedOrder(Entries& entries, const std::vector<int>& displayed);

// The rows whose entries equal one of the given members.
Rows SelectMembers(const tessaron::client::CGroupMembers& members,
                   const tessaron::client::CGroupMembers& given);

// Appends, in reply order, each returned entry that is not in the list yet; returns the rows of
// all returned entries, new or already there.
Rows AddMembers(tessaron::client::CGroupMembers& members,
                const tessaron::client::CGroupMembers& returned);

// The rows a click on the Primary box of `clicked` changes: every selected row when the clicked
// one is selected, else the clicked row alone.
Rows PrimaryRows(int clicked, const Rows& selected);

void SetLeaderPrimary(tessaron::client::CGroupLeaders& leaders, const Rows& rows, bool primary);
void SetMemberPrimary(tessaron::client::CGroupMembers& members, const Rows& rows, bool primary);

}  // namespace organization

#include "ocx/organization/core/EntryLists.inl"
