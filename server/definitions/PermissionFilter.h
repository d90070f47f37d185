// The task filter of a user (CTaskFilter): an SQL condition on SYS_INST_TASKS that selects the
// tasks of the given workflows whose initiators the user may read, by the workflows' permission
// elements (read right: allow bit 0x2, deny bit 0x20000; a denial always wins). The accessible
// task list, the node history and the statistics limit their rows with it; the user's filter
// request sends its text.
//
// Every value goes into the text as an N'...' literal with its quotes doubled.
#pragma once

#include <memory>

#include "foundation/records/Records.h"
#include "platform/containers/Arrays.h"
#include "platform/db/Database.h"
#include "platform/text/String.h"

namespace tessaron::server {

class CUser;
class CUsers;
class CWorkflow;
class CWorkflows;

class TaskServices;

// Bits of the read right in a permission element's flag word.
inline constexpr LONG kAllowReadBit = 0x2;
inline constexpr LONG kDenyReadBit = 0x20000;
// The longest piece of a filter text in one reply block.
inline constexpr int kFilterPieceLength = 7892;

// The text cut into pieces of at most kFilterPieceLength characters, in order (none for "").
CStringArray SplitFilterText(const CString& text);

// The SQL condition on SYS_INST_TASKS selecting the tasks `user` may read (every workflow, every
// user not marked deleted as a possible initiator); SplitFilterText cuts it for a reply.
CString GetPermisionFilterString(int slot, Connection& conn, const CUser& user,
                                 TaskServices& tasks);

// Stateless: made on the stack for one query. `user` is the user who asks; `users` the possible
// initiators (every user not marked deleted), in list order.
class CTaskFilter {
public:
    // Element resolution asks `tasks` (the filter itself resolves no element that needs a task).
    explicit CTaskFilter(TaskServices& tasks);
    virtual ~CTaskFilter();

    // The initiators of the workflow whose tasks the user may read: "(N'a',N'b')"; "(N'')" when
    // there is none (or everyone is denied); empty when everyone may read (no restriction).
    // Relative elements resolve with each candidate as the initiator and no task, so elements
    // that need a task (a step's processor, a form field, the participants) name nobody here.
    CString GetInitiatorList(int slot, Connection& conn, const CUser& user,
                             const CWorkflow& workflow, const CUsers& users) const;
    // " (TASK_WfCat=N'c' and TASK_WfName=N'n' and TASK_Initiator IN(...)) ", without the
    // initiator condition when the list is empty. `prefix` names the columns of another table
    // that holds the same three (the statistics summary's STAT_).
    CString GetFlowFilterString(int slot, Connection& conn, const CUser& user,
                                const CWorkflow& workflow, const CUsers& users,
                                const char16_t* prefix = u"TASK_") const;
    // The terms of all workflows joined by " or " and enclosed in " (" and ") "; empty for no
    // workflow.
    CString GetFlowsFilterString(int slot, Connection& conn, const CUser& user,
                                 const CWorkflows& workflows, const CUsers& users,
                                 const char16_t* prefix = u"TASK_") const;
    // The same with the possible initiators found by the filter itself, once, and only when a
    // workflow's permissions depend on the initiator: only the users near the asking user in the
    // groups (those an element relative to the initiator can admit) are resolved, so the filter
    // costs the same however many users there are.
    CString GetFlowFilterString(int slot, Connection& conn, const CUser& user,
                                const CWorkflow& workflow, const char16_t* prefix = u"TASK_") const;
    CString GetFlowsFilterString(int slot, Connection& conn, const CUser& user,
                                 const CWorkflows& workflows,
                                 const char16_t* prefix = u"TASK_") const;

private:
    // `users` null: the filter's own list, read at the first need.
    CString InitiatorList(int slot, Connection& conn, const CUser& user, const CWorkflow& workflow,
                          const CUsers* users) const;
    CString FlowTerm(int slot, Connection& conn, const CUser& user, const CWorkflow& workflow,
                     const CUsers* users, const char16_t* prefix) const;
    CString FlowsTerms(int slot, Connection& conn, const CUser& user, const CWorkflows& workflows,
                       const CUsers* users, const char16_t* prefix) const;

    TaskServices& tasks_;
    mutable std::unique_ptr<CUsers> users_;
};

}  // namespace tessaron::server
