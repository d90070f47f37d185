// Work lists and task queries: a user's open, shared and sent-back steps, the steps a handler
// processed at a node, the tasks the user started, the tasks the user may read, and the forms of
// a task the user may open. The user who asks is the key of every query; the caller makes sure
// it is the session's own account.
//
// Filters and orders from the client are parsed into the list grammar (ListFilter.h) and written
// back as SQL by the server; accounts, names and times go in as escaped literals or bound values.
// Each call appends one record per row, in the query's order. Database failures come out as
// CBPException with the statement as context.
#pragma once

#include <filesystem>

#include "foundation/records/Records.h"
#include "platform/containers/Arrays.h"
#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "server/runtime/RuntimeClock.h"

class CForms;
class CUser;

namespace tessaron::server {

// A work list or task list asked for another account than the session's own (inserts: the
// account asked for, the session's account).
inline constexpr DWORD kErrListOfOtherAccount = 0xC0022060;

using StepList = CArray<CBProc>;
using TaskList = CArray<CBTask>;

// What a paged query tells the client: the page delivered (requested page clamped to 1..pages),
// the page count, the page size (20 for 0) and the number of all matching rows.
struct ListPage {
    int page = 0;
    int pageCount = 0;
    int pageSize = 0;
    int recordCount = 0;
};

namespace worklist {

// The statement of the user's open steps (the account bound to ?1): recede 0 the work list,
// 1 the steps that were sent back. Benchmarks look at its plan.
CString MyProcsSql(int recede);

// The user's open steps that were not sent back, newest first.
void GetMyProcs(Connection& conn, const CBUser& user, StepList& steps);
// The user's open steps that were sent back, newest first.
void GetMyProcsRecede(Connection& conn, const CBUser& user, StepList& steps);
// Open shared steps nobody has taken yet that are shared with the user, newest first.
void GetShareProcs(Connection& conn, const CBUser& user, StepList& steps);

// The steps the handler processed at the node (not those a system action ended) of the finished,
// enabled tasks of the workflow that the user may read, created in the last `months` months when
// positive; one page, in the client's order (PRC_ID desc when empty).
ListPage GetProcs(int slot, Connection& conn, const CUser& user, const CBWorkflow& workflow,
                  const CString& node, const CString& handler, int months, const CString& order,
                  int page, int pageSize, StepList& steps, const RuntimeClock& clock);

// The enabled tasks the user started that pass the filter; one page, in the client's order
// (TASK_ID DESC when empty).
ListPage GetMyRequests(Connection& conn, const CBUser& user, const CString& filter,
                       const CString& order, int page, int pageSize, TaskList& tasks);

// The enabled tasks the user may read (the task filter over every workflow and every user) that
// pass the filter; one page, in the client's order (TASK_ID DESC when empty).
ListPage GetAccessibleTasks(int slot, Connection& conn, const CUser& user, const CString& filter,
                            const CString& order, int page, int pageSize, TaskList& tasks);

// The task of that id; an empty task (TASK_ID -1) when there is none.
CBTask OpenTask(Connection& conn, LONG taskId);

// With the read right on the task's workflow: the forms of all the task's steps, then the current
// forms of the workflow's nodes that people handle; without it, the forms of the steps the user
// handled. One entry per category and state (the highest version of the steps').
void GetAccessibleForms(int slot, Connection& conn, const std::filesystem::path& home,
                        const CUser& user, const CBTask& task, CForms& forms);

}  // namespace worklist
}  // namespace tessaron::server
