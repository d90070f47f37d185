// What names a group, an account, a role, a form category or a workflow: the rows that would
// lose their meaning if it were deleted (members, leaders, sub groups, the rules of workflows and
// steps, role holdings, deputies, the steps that show the category's pages, open steps and
// tasks). The administration tools show them before they delete the object, so that a delete
// never silently takes away a right or a receiver.
//
// Reads the database only; runs on the caller's connection and thread.
#pragma once

#include <vector>

#include "platform/db/Database.h"
#include "platform/text/String.h"

namespace tessaron::server {

// What a use is. The values travel on the wire (the first field of a use's block).
enum class UseKind : int {
    kMembers = 1,       // the group's members (count), sub groups' included
    kLeaders = 2,       // the group's leader entries (count), sub groups' included
    kSubGroups = 3,     // the groups below it (count)
    kRights = 4,        // a rule of the workflow `where` (who may start, read, trace, delete)
    kReceiver = 5,      // a receiver rule of step `what` of the workflow `where`
    kNotice = 6,        // a notice receiver (To, Cc, Bcc) of step `what` of the workflow `where`
    kLinkFilter = 7,    // an initiator rule of link `what` of the workflow `where`
    kRole = 8,          // a rule of role `where`: the account holds it, or the role's holders
    kSchema = 9,        // a rule of report schema `where`
    kOther = 10,        // a rule of list `where` (`what`: its owner)
    kGroupMember = 11,  // the account is a member of group `what`
    kGroupLeader = 12,  // the account leads group `what` (as its job title)
    kDeputy = 13,       // the account stands in for account `what`
    kOpenSteps = 14,    // open steps the account handles, or of the workflow's tasks (count)
    kOpenTasks = 15,    // the workflow's unfinished tasks (count)
    kStepForm = 16,     // step `what` of the workflow `where` shows a page of the category
    kRoleHolders = 17,  // the accounts that hold the role (count)
};

struct ObjectUse {
    UseKind kind = UseKind::kOther;
    CString where;  // the owner: a workflow as "category\name", a role, a schema
    CString what;   // the part of the owner: a step, a link, a group, an account
    int count = 0;  // for the counted kinds; 1 otherwise
    // For a rule: what it names when that is not the object itself (a sub group).
    CString names;
};

// The uses of a group and of the groups below it (a delete takes them too).
std::vector<ObjectUse> GroupUses(tessaron::Connection& conn, const CString& group);
std::vector<ObjectUse> AccountUses(tessaron::Connection& conn, const CString& account);
std::vector<ObjectUse> RoleUses(tessaron::Connection& conn, const CString& role);
std::vector<ObjectUse> FormCatUses(tessaron::Connection& conn, const CString& category);
std::vector<ObjectUse> WorkflowUses(tessaron::Connection& conn, const CString& category,
                                    const CString& name);

}  // namespace tessaron::server
