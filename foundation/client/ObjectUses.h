// What uses a group, an account, a role, a form category or a workflow: the rows that a delete
// would leave naming nothing (members, rules of workflows and steps, receivers, open steps). The
// administration tools list them before they delete, and offer to cancel.
#pragma once

#include <vector>

#include "platform/text/String.h"

namespace tessaron::client {

class CBPConnection;

// What a use is (the server's kinds).
enum class UseKind : LONG {
    kMembers = 1,       // the group's members, its sub groups' included (Count)
    kLeaders = 2,       // the group's leader entries (Count)
    kSubGroups = 3,     // the groups below it (Count)
    kRights = 4,        // a rule of workflow Where ("category\name")
    kReceiver = 5,      // a receiver rule of step What of workflow Where
    kNotice = 6,        // a notice receiver of step What of workflow Where
    kLinkFilter = 7,    // an initiator rule of link What of workflow Where
    kRole = 8,          // role Where names it (the account holds the role)
    kSchema = 9,        // a rule of report schema Where
    kOther = 10,        // a rule of list Where, owner What
    kGroupMember = 11,  // the account is a member of group What
    kGroupLeader = 12,  // the account leads group What as Where (job title)
    kDeputy = 13,       // the account stands in for account What
    kOpenSteps = 14,    // open steps (Count)
    kOpenTasks = 15,    // unfinished tasks (Count)
    kStepForm = 16,     // step What of workflow Where shows a page of the category
    kRoleHolders = 17,  // the accounts that hold the role (Count)
};

struct CObjectUse {
    UseKind Kind = UseKind::kOther;
    CString Where;
    CString What;
    LONG Count = 1;
    // A rule that names a sub group of the group asked about: that sub group.
    CString Names;
};
using CObjectUses = std::vector<CObjectUse>;

// Each needs the right that deleting the object needs; throws CBPException.
CObjectUses GetGroupUses(const CBPConnection& connection, const CString& group);
CObjectUses GetUserUses(const CBPConnection& connection, const CString& account);
CObjectUses GetRoleUses(const CBPConnection& connection, const CString& role);
CObjectUses GetFormCatUses(const CBPConnection& connection, const CString& category);
CObjectUses GetWorkflowUses(const CBPConnection& connection, const CString& category,
                            const CString& name);

}  // namespace tessaron::client
