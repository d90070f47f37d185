// The pages of the work, as pure functions (values in, HTML out, as WebPages.h): the work list,
// the task lists, the start page, a step's page, a task's page with its submitted data, and its
// trace. Workflows, initiators, handlers and priorities are named as people read them, from the
// page's book (PageBook.h); a row whose task the page could not read shows the step alone.
#pragma once

#include <vector>

#include "foundation/client/Instances.h"
#include "foundation/client/Workflow.h"
#include "platform/text/String.h"
#include "web/pageobjects/RequestReaders.h"
#include "web/server/PageBook.h"
#include "web/server/TaskData.h"
#include "web/server/WebPages.h"

namespace tessaron::web {

// One page each of the pending, the shared and the sent-back steps (as the server delivered
// them, with their paging values): step, task, workflow, initiator, received and priority, and
// a paging bar under a list that is not empty ("CurPage", "SharePage" and "BackPage" page them
// apart).
CString RenderWorkList(const PageContext& context, const client::CProcs& pending,
                       const client::CProcs& shared, const client::CProcs& sentBack,
                       const PageBook& book, const PageRequest& request);

// The filter and order choices of a task list and its names.
struct TaskListChoice {
    const char16_t* key;
    const char16_t* sql;  // the fixed text sent to the server
    WebText caption;
};
const std::vector<TaskListChoice>& TaskListFilters();
const std::vector<TaskListChoice>& TaskListOrders();
// The choice with that key; the first one for any other key.
const TaskListChoice& FindChoice(const std::vector<TaskListChoice>& choices, const CString& key);

// One page of tasks (the server's paging) with the choice form and the paging bar; an empty
// list says `emptyText`.
CString RenderTaskList(const PageContext& context, const client::CTasks& tasks,
                       const PageBook& book, const CString& route, const CString& filterKey,
                       const CString& orderKey, const PageRequest& request,
                       WebText emptyText = WebText::kNone);

// The workflows the user may start, under their categories; a line of category links above picks
// one category (`category` empty: all). A workflow whose start form binds tables is started on
// its form's page (`formLink`); the others with a memo, a priority and their start actions.
struct StartChoice {
    CString category;
    CString name;
    std::vector<CString> actions;
    CString formLink{};
};
CString RenderStartList(const PageContext& context, const std::vector<StartChoice>& choices,
                        const CString& category = CString());

// A step to act on: its task, its node's actions with a memo, pick up or give back, and the
// task's submitted data. When the step's form binds tables (`formNeeded`) its form's page is
// where it is done, and the page links it instead of offering the actions. `initiatorMemo`: what
// the initiator wrote when the task was started (shown when there is one).
CString RenderProcessPage(const PageContext& context, const client::CProc& step,
                          const client::CTask& task, const std::vector<client::CAction>& actions,
                          const PageMessage& message, bool formNeeded = false,
                          const PageBook& book = PageBook(),
                          const TaskDataView& data = TaskDataView(),
                          const CString& initiatorMemo = CString());

// A task with its submitted data, its current steps and the link to its form; the form that
// deletes it when the server lets the account.
CString RenderDetailPage(const PageContext& context, const client::CTask& task,
                         const client::CProcs& current, const CString& formFile,
                         bool canDelete = false, const PageBook& book = PageBook(),
                         const TaskDataView& data = TaskDataView());

// Every step of a task in order, with handler, action, memo and times.
CString RenderTracePage(const PageContext& context, const client::CTask& task,
                        const client::CProcs& steps, const PageBook& book = PageBook());

// The task's submitted data as read-only records and grids (empty: nothing).
CString RenderTaskData(const PageContext& context, const TaskDataView& data);

}  // namespace tessaron::web
