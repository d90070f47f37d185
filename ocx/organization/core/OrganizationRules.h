// The organisation control's small rules: text ids of its catalogue, input limits, which buttons
// are enabled (toolbar, group sheet, Leader dialog, user pickers), when the host hears that a
// top-level group was renamed, and the group view's layout.
#pragma once

#include <vector>

#include "foundation/client/Group.h"
#include "ocx/organization/core/EntryLists.h"
#include "platform/text/String.h"
#include "platform/text/Types.h"

namespace organization {

namespace text {
inline constexpr UINT kNewSubGroupCaption = 3;      // "New Sub Group - %s"
inline constexpr UINT kGroupPropertiesCaption = 4;  // "Group Properties - %s"
inline constexpr UINT kNewTopLevelCaption = 5;      // "New Top-Level Group"
inline constexpr UINT kAboutCaption = 6;            // "About Organization Control"
inline constexpr UINT kAboutText = 7;               // "..., Version 1.0"
inline constexpr UINT kDefaultGroupTypes = 160;     // offered while the server knows none
inline constexpr UINT kGroupNeedsTypeHint = 161;
inline constexpr UINT kJobTitleColumn = 128;
inline constexpr UINT kLeaderUserColumn = 129;
inline constexpr UINT kLeaderPrimaryColumn = 130;
inline constexpr UINT kNewLeader = 131;
inline constexpr UINT kEditLeader = 132;
inline constexpr UINT kMemberUserColumn = 134;
inline constexpr UINT kMemberPrimaryColumn = 135;
inline constexpr UINT kConfirmDelete = 136;  // "Are you sure you want to delete group '%s'?"
inline constexpr UINT kDeleteCaption = 137;  // "Delete Group -- %s"
inline constexpr UINT kRenameCaption = 32777;
inline constexpr UINT kNeedGroupName = 32778;
inline constexpr UINT kGroupNameTooLong = 32779;
inline constexpr UINT kWarningCaption = 32780;
inline constexpr UINT kRenamedOrDeleted = 32782;  // "Group '%s' was renamed or deleted."
}  // namespace text

// Commands of the toolbar and the menus.
inline constexpr UINT ID_NEW_SUB_GROUP = 32769;
inline constexpr UINT ID_EDIT_GROUP = 32776;
inline constexpr UINT ID_DELETE_GROUP = 32774;
inline constexpr UINT ID_REFRESH = 32781;
inline constexpr UINT ID_MENU_NEW = 245;
inline constexpr UINT ID_MENU_EDIT = 32772;
inline constexpr UINT ID_MENU_REMOVE = 246;
inline constexpr UINT ID_MENU_RENAME = 32779;
inline constexpr UINT ID_MENU_REFRESH = 32783;
inline constexpr UINT IDR_LEADERS_MENU = 221;
inline constexpr UINT IDR_MEMBERS_MENU = 222;
inline constexpr UINT IDR_GROUP_MENU = 223;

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
