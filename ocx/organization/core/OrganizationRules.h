// The organisation control's small rules (its catalogue's ids: OrganizationIds.h): input limits,
// which buttons are enabled (toolbar, group sheet, Leader dialog, user pickers), when the host
// hears that a top-level group was renamed, and the group view's layout.
#pragma once

#include <vector>

#include "foundation/client/Group.h"
#include "ocx/organization/core/EntryLists.h"
#include "ocx/organization/core/OrganizationIds.h"
#include "platform/text/String.h"
#include "platform/text/Types.h"

namespace organization {

inline constexpr int kMaxGroupName = 30;
inline constexpr int kMaxGroupType = 20;
inline constexpr int kMaxJobTitle = 30;
inline constexpr int kMaxUserAccount = 30;

// 0 when a typed group name may be sent for a rename, else the id of the message to show.
UINT CheckGroupName(const CString& name);

// Whether the host is told of an edit or rename that succeeded: the group was a top-level group
// before, and its name changed other than in letter case.
bool NotifiesRename(const tessaron::client::CGroup& before, const CString& nameAfter);

struct ToolbarState {
    bool newSubGroup = false;
    bool editGroup = false;
    bool deleteGroup = false;
};
// The root of the tree (an item without parent) is never removed.
ToolbarState ToolbarButtons(bool hasSelection, bool selectedHasParent);

// OK of a dialog that needs texts: enabled, and the default button, when all are non-empty;
// otherwise disabled with Cancel as the default button.
struct OkState {
    bool enabled = false;
    bool okIsDefault = false;
};
OkState SheetOk(const CString& name, const CString& type);
OkState LeaderOk(const CString& jobTitle, const CString& user);
// The type is refused when longer than 20 characters, a job title when longer than 30.
bool GroupTypeAccepted(const CString& type);
bool JobTitleAccepted(const CString& jobTitle);

struct PageButtons {
    bool moveUp = false;
    bool moveDown = false;
    bool editLeader = false;
    bool removeLeaders = false;
    bool removeMembers = false;
};
PageButtons GroupPageButtons(const std::vector<int>& selectedLeaders, int leaderCount,
                             int selectedMembers);

// Select User: OK while a user row is selected.
bool UserPickOk(int selectedUsers);
struct UsersPickState {
    bool add = false;
    bool remove = false;
    bool ok = false;
};
UsersPickState UsersPickButtons(int selectedUsers, int selectedChosen, int chosenCount);

// The group view's vertical layout, in pixels of its client area.
struct GroupViewLayout {
    int membersTop = 0;    // new top of the "Members" label
    int scrollHeight = 0;  // height of the scrollable area
};
// `leadersTop`: top of the "Leaders" label; `sectionGap`: distance from it to the "Members"
// label as laid out for one leader; `rowHeight`: a row's height; `memberLineBelow`: distance
// from the top of the "Members" label to the bottom of the line under its headers.
GroupViewLayout LayoutGroupView(int leadersTop, int sectionGap, int rowHeight, int leaders,
                                int members, int memberLineBelow);
// Top of row i under a column header: rows start h + 10 below the header's top and
// follow each other every h + 2 pixels.
int RowTop(int headerTop, int rowHeight, int row);
// Odd member rows carry the band; leader rows never do.
inline bool MemberRowBanded(int row) {
    return row % 2 == 1;
}

}  // namespace organization
