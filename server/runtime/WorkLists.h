// The lists of steps, tasks and forms a user asks for: the user's open steps (not sent back, and
// sent back), the shared steps offered to the user, the steps a handler processed at a node, the
// tasks the user started, the tasks the user may read, and the forms of a task the user may open.
// Filters and orders from clients pass the list grammar (ListFilter.h) before they reach a
// statement; accounts and names go in as escaped literals.
#pragma once

#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "server/definitions/FormFiles.h"
#include "server/directory/User.h"
#include "server/runtime/Proc.h"
#include "server/runtime/Task.h"

namespace tessaron::server {

// What a paged list answers besides its rows.
struct ListPage {
    int page = 0;
    int total = 0;
};

void GetMyProcs(Connection& conn, const CString& account, CProcs& steps);
void GetMyProcsRecede(Connection& conn, const CString& account, CProcs& steps);
void GetShareProcs(Connection& conn, const CString& account, CProcs& steps);
// The steps the handler closed by a node action at the node, in finished tasks of the workflow
// that the asking user may read; within `months` months of the tasks' creation when positive.
ListPage GetProcs(int slot, Connection& conn, const RuntimeClock& clock, const CUser& asking,
                  const CBWorkflow& workflow, const CString& node, const CString& handler,
                  int months, const CString& order, int page, int pageSize, CProcs& steps);
ListPage GetMyRequests(Connection& conn, const CString& account, const CString& filter,
                       const CString& order, int page, int pageSize, CTasks& tasks);
ListPage GetAccessibleTasks(int slot, Connection& conn, const CUser& asking, const CString& filter,
                            const CString& order, int page, int pageSize, CTasks& tasks);
void GetAccessibleForms(int slot, Connection& conn, const std::filesystem::path& home,
                        const CUser& asking, const CTask& task, CForms& forms);

}  // namespace tessaron::server
