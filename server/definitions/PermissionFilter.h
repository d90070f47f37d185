// The task filter of a user (CTaskFilter): an SQL condition on SYS_INST_TASKS that selects the
// tasks of the given workflows whose initiators the user may read, by the workflows' permission
// elements (read right: allow bit 0x2, deny bit 0x20000; a denial always wins). The accessible
// task list, the node history and the statistics limit their rows with it; the user's filter
// request sends its text.
//
// Every value goes into the text once, as an N'...' literal with its quotes doubled.
#pragma once

#include <vector>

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
    // `askerMarker` n > 0: the request's own terms name the asking user's account as the
    // statement's bound value ?n, which the caller binds when UsesAsker() (the text is then the
    // same for every user); 0 writes it as a literal.
    explicit CTaskFilter(TaskServices& tasks, int askerMarker = 0);
    virtual ~CTaskFilter();

    // Whether a term built so far names the asker's bound value.
    bool UsesAsker() const { return m_usesAsker; }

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
    // The same for the request's own use: an element relative to the initiator becomes a set the
    // database forms from the groups, their leaders and members (sub-selects anchored at the
    // asking user), so neither the text nor the work grows with the number of users. Admits the
    // same initiators as the forms above given every user not marked deleted.
    CString GetFlowFilterString(int slot, Connection& conn, const CUser& user,
                                const CWorkflow& workflow, const char16_t* prefix = u"TASK_") const;
    CString GetFlowsFilterString(int slot, Connection& conn, const CUser& user,
                                 const CWorkflows& workflows,
                                 const char16_t* prefix = u"TASK_") const;

    // One workflow's term of the request's own filter, and whether it limits the initiators (a
    // summary level that keeps no initiator cannot answer a term that does). When the initiators
    // it admits are every user not marked deleted but a few, `workflow` is the workflow's term
    // alone and `excluded` the terms of the initiators left out (a task's initiator is none; or it
    // is no such user, or denied, each set anchored at the asker), no initiator in two of them, so
    // that a level without initiators answers the term less what a level by initiator holds of
    // each; empty otherwise.
    struct FlowTerm {
        CString sql;
        bool limitsInitiators = false;
        CString workflow;
        std::vector<CString> excluded;
    };
    FlowTerm GetFlowTerm(int slot, Connection& conn, const CUser& user, const CWorkflow& workflow,
                         const char16_t* prefix = u"TASK_") const;

private:
    // The initiator condition of a workflow for `column`: empty when everyone may read.
    // `users` null: the request's own form (sets of the database).
    CString InitiatorCondition(int slot, Connection& conn, const CUser& user,
                               const CWorkflow& workflow, const CUsers* users,
                               const CString& column,
                               std::vector<CString>* excluded = nullptr) const;
    FlowTerm Term(int slot, Connection& conn, const CUser& user, const CWorkflow& workflow,
                  const CUsers* users, const char16_t* prefix) const;
    CString Terms(int slot, Connection& conn, const CUser& user, const CWorkflows& workflows,
                  const CUsers* users, const char16_t* prefix) const;

    TaskServices& m_tasks;
    int m_askerMarker;
    mutable bool m_usesAsker = false;
};

}  // namespace tessaron::server
