/*
 * Merges equal entries when leaders are added or edited and when members are added, and works out
 * which rows a selection, a move or a click on a Primary box concerns. Leaders are looked up
 * through FindLeader, which compares with an emptied group name because the stored entries carry
 * none. Members are compared one by one in SelectMembers and AddMembers. The functions keep no
 * state of their own: the caller owns the list, and the returned rows are valid for the list as it
 * stands after the call.
 */
#include "ocx/organization/core/EntryLists.h"

namespace organization {

using tessaron::client::CGroupLeader;
using tessaron::client::CGroupLeaders;
using tessaron::client::CGroupMember;
using tessaron::client::CGroupMembers;

int FindLeader(const CGroupLeaders& leaders, CGroupLeader leader) {
    leader.GPLD_Group = CString();
    for (int i = 0; i < leaders.GetSize(); ++i)
        if (leaders[i] == leader) return i;
    return -1;
}

int AddLeader(CGroupLeaders& leaders, CGroupLeader leader) {
    leader.GPLD_Group = CString();
    const int found = FindLeader(leaders, leader);
    return found >= 0 ? found : leaders.Add(leader);
}

// FindLeader reports the first equal entry. If that is the edited row itself, the row is
// overwritten, so a changed primary flag still gets in.
int EditLeader(CGroupLeaders& leaders, int edited, CGroupLeader result) {
    if (edited < 0 || edited >= leaders.GetSize()) return -1;
    result.GPLD_Group = CString();
    const int equal = FindLeader(leaders, result);
    if (equal >= 0 && equal != edited) {
        leaders.RemoveAt(edited);
        // Removing the edited row shifts the later rows down by one. With rows A, B, C and row 0
        // edited to equal C, the match is at 2 and C ends at row 1.
        return equal > edited ? equal - 1 : equal;
    }
    leaders[edited] = result;
    return edited;
}

// One row that cannot move refuses the whole selection, so a selection never moves in part.
bool CanMoveUp(const Rows& selected, int count) {
    if (selected.empty()) return false;
    for (int i : selected)
        if (i <= 0 || i >= count) return false;
    return true;
}

bool CanMoveDown(const Rows& selected, int count) {
    if (selected.empty()) return false;
    for (int i : selected)
        if (i < 0 || i >= count - 1) return false;
    return true;
}

// The outer loop runs over the list, so the rows come out ascending. The break keeps a row from
// being reported twice when `given` holds equal members.
Rows SelectMembers(const CGroupMembers& members, const CGroupMembers& given) {
    Rows rows;
    for (int i = 0; i < members.GetSize(); ++i)
        for (const CGroupMember& member : given)
            if (members[i] == member) {
                rows.push_back(i);
                break;
            }
    return rows;
}

Rows AddMembers(CGroupMembers& members, const CGroupMembers& returned) {
    CGroupMembers entries = returned;
    ClearEntryGroups(entries);
    // Each entry is compared with the list as it has grown so far, so a member that occurs twice
    // in the reply is added once.
    for (const CGroupMember& entry : entries) {
        bool present = false;
        for (const CGroupMember& member : members) present = present || member == entry;
        if (!present) members.Add(entry);
    }
    return SelectMembers(members, entries);
}

Rows PrimaryRows(int clicked, const Rows& selected) {
    for (int i : selected)
        if (i == clicked) return selected;
    return Rows{clicked};
}

// Rows outside the list are skipped, so a selection that has gone stale does no harm here.
void SetLeaderPrimary(CGroupLeaders& leaders, const Rows& rows, bool primary) {
    for (int i : rows)
        if (i >= 0 && i < leaders.GetSize()) leaders[i].GPLD_IsPrimTitle = primary ? 1 : 0;
}

void SetMemberPrimary(CGroupMembers& members, const Rows& rows, bool primary) {
    for (int i : rows)
        if (i >= 0 && i < members.GetSize()) members[i].GPMEM_IsPrimTerm = primary ? 1 : 0;
}

}  // namespace organization
