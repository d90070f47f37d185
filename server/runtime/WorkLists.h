// The lists of steps, tasks and forms a user asks for: the user's open steps (not sent back, and
// sent back), the shared steps offered to the user, the steps a handler processed at a node, the
// tasks the user started, the tasks the user may read, and the forms of a task the user may open.
// Filters and orders from clients pass the list grammar (ListFilter.h) before they reach a
// statement; accounts and names go in as escaped literals.
#pragma once

#include "foundation/protocol/ErrorCodes.h"
#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "server/definitions/FormFiles.h"
#include "server/directory/TaskServices.h"
#include "server/directory/User.h"
#include "server/runtime/Proc.h"
#include "server/runtime/Task.h"

namespace tessaron::server {

// What a paged list answers besides its rows: the page delivered (the requested one clamped to
// 1..pageCount), the page count, the page size (20 for 0) and the number of all matching rows.
struct ListPage {
    int page = 0;
    int pageCount = 0;
    int pageSize = 0;
    int total = 0;
};

// The moment `months` months before `now` (the day kept where the month has it, else the month's
// last day): where the history of the last months begins.
COleDateTime MonthsBefore(const COleDateTime& now, int months);

// The statement of the user's open steps (the account bound as ?1): recede 0 the work list, 1 the
// steps sent back. Benchmarks look at its plan.
CString MyProcsStatement(int recede);

void GetMyProcs(Connection& conn, const CString& account, CProcs& steps);
void GetMyProcsRecede(Connection& conn, const CString& account, CProcs& steps);
void GetShareProcs(Connection& conn, const CString& account, CProcs& steps);

// The same three lists one page at a time, in the same order: the count is the queue's kept count
// (SYS_INST_QUEUES) and only the page's rows are read (LIMIT/OFFSET on the handler's index),
// however long the queue.
// A page below 1 reads as 1, one past the end as the last page, a size of 0 or less as 20.
ListPage GetMyProcsPage(Connection& conn, const CString& account, int recede, int page,
                        int pageSize, CProcs& steps);
ListPage GetShareProcsPage(Connection& conn, const CString& account, int page, int pageSize,
                           CProcs& steps);
// The page `page` of `total` rows `pageSize` to a page comes to, by the rules above.
ListPage ClampPage(int page, int pageSize, int total);
// The steps the handler closed by a node action at the node, in finished tasks of the workflow
// that the asking user may read; within `months` months of the tasks' creation when positive.
ListPage GetProcs(int slot, Connection& conn, TaskServices& taskServices, const RuntimeClock& clock,
                  const CUser& asking, const CBWorkflow& workflow, const CString& node,
                  const CString& handler, int months, const CString& order, int page, int pageSize,
                  CProcs& steps);
ListPage GetMyRequests(Connection& conn, const CString& account, const CString& filter,
                       const CString& order, int page, int pageSize, CTasks& tasks);
ListPage GetAccessibleTasks(int slot, Connection& conn, TaskServices& taskServices,
                            const CUser& asking, const CString& filter, const CString& order,
                            int page, int pageSize, CTasks& tasks);
void GetAccessibleForms(int slot, Connection& conn, TaskServices& tasks,
                        const std::filesystem::path& home, const CUser& asking, const CTask& task,
                        CForms& forms);

}  // namespace tessaron::server
