/*
 * Turns plain inputs (texts, selection counts, pixel sizes) into a message id, a yes or no, a set
 * of button flags or a position. The functions keep no state and touch no window, so a caller asks
 * again after a change of input and applies the answer itself. The two OK rules share one helper,
 * and the group page's move buttons follow the list rules CanMoveUp and CanMoveDown.
 */
#include "ocx/organization/core/OrganizationRules.h"

#include <algorithm>

namespace organization {

UINT CheckGroupName(const CString& name) {
    if (name.IsEmpty()) return text::kNeedGroupName;
    if (name.GetLength() > kMaxGroupName) return text::kGroupNameTooLong;
    return 0;
}

// Needs the group as it was before the edit: its old name is compared with the new one, so a copy
// already updated would give false.
bool NotifiesRename(const tessaron::client::CGroup& before, const CString& nameAfter) {
    return before.IsRootGroup() && before.GROUP_Name.CompareNoCase(nameAfter) != 0;
}

ToolbarState ToolbarButtons(bool hasSelection, bool selectedHasParent) {
    ToolbarState state;
    state.newSubGroup = hasSelection;
    state.editGroup = hasSelection;
    state.deleteGroup = hasSelection && selectedHasParent;
    return state;
}

namespace {
OkState BothFilled(const CString& a, const CString& b) {
    OkState state;
    state.enabled = !a.IsEmpty() && !b.IsEmpty();
    state.okIsDefault = state.enabled;
    return state;
}
}  // namespace

OkState SheetOk(const CString& name, const CString& type) {
    return BothFilled(name, type);
}

OkState LeaderOk(const CString& jobTitle, const CString& user) {
    return BothFilled(jobTitle, user);
}

bool GroupTypeAccepted(const CString& type) {
    return type.GetLength() <= kMaxGroupType;
}

bool JobTitleAccepted(const CString& jobTitle) {
    return jobTitle.GetLength() <= kMaxJobTitle;
}

PageButtons GroupPageButtons(const std::vector<int>& selectedLeaders, int leaderCount,
                             int selectedMembers) {
    PageButtons b;
    b.moveUp = CanMoveUp(selectedLeaders, leaderCount);
    b.moveDown = CanMoveDown(selectedLeaders, leaderCount);
    b.editLeader = selectedLeaders.size() == 1;
    b.removeLeaders = !selectedLeaders.empty();
    b.removeMembers = selectedMembers > 0;
    return b;
}

bool UserPickOk(int selectedUsers) {
    return selectedUsers > 0;
}

UsersPickState UsersPickButtons(int selectedUsers, int selectedChosen, int chosenCount) {
    UsersPickState s;
    s.add = selectedUsers > 0;
    s.remove = selectedChosen > 0;
    s.ok = chosenCount > 0;
    return s;
}

GroupViewLayout LayoutGroupView(int leadersTop, int sectionGap, int rowHeight, int leaders,
                                int members, int memberLineBelow) {
    // An empty list takes the room of one row; without this, n - 1 would be -1 and pull the layout
    // up by 2 pixels.
    const int n = std::max(leaders, 1);
    const int m = std::max(members, 1);
    GroupViewLayout layout;
    // Rows are 2 pixels apart, with no gap after the last. With top 80, gap 46, row height 13 and
    // 5 leaders: 80 + 46 + 65 + 8 = 199.
    layout.membersTop = leadersTop + sectionGap + n * rowHeight + 2 * (n - 1);
    // Continuing with 3 members and 25 for the header part: 199 + 25 + 39 + 4 + 20 = 287.
    layout.scrollHeight = layout.membersTop + memberLineBelow + m * rowHeight + 2 * (m - 1) + 20;
    return layout;
}

// `row` counts from 0: with header top 100 and height 13, row 2 starts at 100 + 23 + 2 * 15 = 153.
int RowTop(int headerTop, int rowHeight, int row) {
    return headerTop + rowHeight + 10 + row * (rowHeight + 2);
}

}  // namespace organization
