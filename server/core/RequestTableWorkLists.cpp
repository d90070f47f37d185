// Rows of the work-list and statistics families: step lists (0x101C01, 0x101C02, 0x101C03,
// 0x101C06), task lists (0x101E01, 0x101E02), the forms of a task (0x102101) and the
// performance statistics (0x102301 to 0x102303).
//
// A list asked for a user named in the request is served only when that user is the session's
// own account; the other lists are always the session's own. Every row only reads.
#include "foundation/protocol/RequestCodes.h"
#include "foundation/records/BPException.h"
#include "server/core/RequestTable.h"
#include "server/definitions/FormFiles.h"
#include "server/directory/DefinitionRows.h"
#include "server/directory/User.h"
#include "server/runtime/PerfItems.h"
#include "server/runtime/RuntimeClock.h"
#include "server/runtime/WorkLists.h"

namespace tessaron {
namespace {

using request::Int;
using request::Load;
using request::ReplyList;
using request::Text;
using server::ListPage;
namespace worklist = server::worklist;
namespace reply = protocol::reply;

CUser SessionUser(const RequestCall& call) {
    CUser user;
    user.Open(call.slot, call.conn, call.account);
    return user;
}

// The session's own user, when the user record of block `block` names it; any other account is
// refused before anything is read.
CUser OwnUser(const RequestCall& call, int block) {
    const CUser asked = Load<CUser>(call, block);
    if (!KeyEquals(CString(asked.USER_Account), call.account))
        throw CBPException(server::kErrListOfOtherAccount, CString(asked.USER_Account),
                           call.account);
    return SessionUser(call);
}

// The paging block (page delivered, total rows), then one block per record.
template <class List>
void ReplyPage(RequestCall& call, LONG code, const ListPage& page, const List& list) {
    call.reply.m_nCode = code;
    CBlock counters(CBlock::kParamType);
    counters.m_Fields.Add(CField(static_cast<LONG>(page.page)));
    counters.m_Fields.Add(CField(static_cast<LONG>(page.recordCount)));
    call.reply.m_Blocks.Add(counters);
    call.reply.m_Blocks.AddBPItems(list);
}

// ---- step lists ----

void GetMyProcs(RequestCall& call) {
    server::StepList steps;
    worklist::GetMyProcs(call.conn, OwnUser(call, 0), steps);
    ReplyList(call, reply::kProcs, steps);
}

void GetShareProcs(RequestCall& call) {
    server::StepList steps;
    worklist::GetShareProcs(call.conn, OwnUser(call, 0), steps);
    ReplyList(call, reply::kProcs, steps);
}

void GetMyProcsRecede(RequestCall& call) {
    server::StepList steps;
    worklist::GetMyProcsRecede(call.conn, OwnUser(call, 0), steps);
    ReplyList(call, reply::kProcs, steps);
}

// P(workflow full name, node name, handler account, months, order, page, page size).
void GetProcs(RequestCall& call) {
    server::StepList steps;
    const ListPage page =
        worklist::GetProcs(call.slot, call.conn, SessionUser(call), CBWorkflow(Text(call, 0, 0)),
                           Text(call, 0, 1), Text(call, 0, 2), Int(call, 0, 3), Text(call, 0, 4),
                           Int(call, 0, 5), Int(call, 0, 6), steps, GetSystemClock());
    ReplyPage(call, reply::kProcs, page, steps);
}

// ---- task lists and the forms of a task ----

// P(filter, order, page, page size), the user.
void GetMyRequests(RequestCall& call) {
    server::TaskList tasks;
    const CUser user = OwnUser(call, 1);
    const ListPage page =
        worklist::GetMyRequests(call.conn, user, Text(call, 0, 0), Text(call, 0, 1),
                                Int(call, 0, 2), Int(call, 0, 3), tasks);
    ReplyPage(call, reply::kMyRequests, page, tasks);
}

void GetAccessibleTasks(RequestCall& call) {
    server::TaskList tasks;
    const CUser user = OwnUser(call, 1);
    const ListPage page =
        worklist::GetAccessibleTasks(call.slot, call.conn, user, Text(call, 0, 0), Text(call, 0, 1),
                                     Int(call, 0, 2), Int(call, 0, 3), tasks);
    ReplyPage(call, reply::kAccessibleTasks, page, tasks);
}

// P(task id), the user.
void GetAccessibleForms(RequestCall& call) {
    const CUser user = OwnUser(call, 1);
    const CBTask task = worklist::OpenTask(call.conn, Int(call, 0, 0));
    CForms forms;
    worklist::GetAccessibleForms(call.slot, call.conn, call.folders.home, user, task, forms);
    ReplyList(call, reply::kForms, forms);
}

// ---- statistics ----

// P(months, order column, ascending).
void PerfOpenRoot(RequestCall& call) {
    server::CPerfItems items;
    items.OpenRoot(call.slot, call.conn, SessionUser(call), Int(call, 0, 0), Int(call, 0, 1),
                   Int(call, 0, 2), GetSystemClock());
    ReplyList(call, reply::kPerfItems, items);
}

// P(workflow full name, months, order column, ascending).
void PerfOpenFlow(RequestCall& call) {
    server::CPerfItems items;
    CWorkflow workflow;
    static_cast<CBWorkflow&>(workflow) = CBWorkflow(Text(call, 0, 0));
    items.OpenFlow(call.slot, call.conn, SessionUser(call), workflow, Int(call, 0, 1),
                   Int(call, 0, 2), Int(call, 0, 3), GetSystemClock());
    ReplyList(call, reply::kPerfItems, items);
}

// P(workflow full name, node name, months, order column, ascending).
void PerfOpenNode(RequestCall& call) {
    server::CPerfItems items;
    CWorkflow workflow;
    static_cast<CBWorkflow&>(workflow) = CBWorkflow(Text(call, 0, 0));
    items.OpenNode(call.slot, call.conn, SessionUser(call), workflow, Text(call, 0, 1),
                   Int(call, 0, 2), Int(call, 0, 3), Int(call, 0, 4), GetSystemClock());
    ReplyList(call, reply::kPerfItems, items);
}

using S = SelfRule;
using A = RowAccess;

// The rows name their codes from the request-code header.
using namespace protocol::request;

// code, operation, right, who may send it without the right, blocks read at least, marks
constexpr RequestRow kRows[] = {
    {kUserGetMyProcs, GetMyProcs, kRightNone, S::kNone, 1, 0, 0, A::kRead},
    {kUserGetShareProcs, GetShareProcs, kRightNone, S::kNone, 1, 0, 0, A::kRead},
    {kUserGetProcs, GetProcs, kRightNone, S::kNone, 1, 0, 0, A::kRead},
    {kUserGetMyProcsRecede, GetMyProcsRecede, kRightNone, S::kNone, 1, 0, 0, A::kRead},
    {kUserGetMyRequests, GetMyRequests, kRightNone, S::kNone, 2, 0, 0, A::kRead},
    {kUserGetAccessibleTasks, GetAccessibleTasks, kRightNone, S::kNone, 2, 0, 0, A::kRead},
    {kUserGetAccessibleForms, GetAccessibleForms, kRightNone, S::kNone, 2, 0, 0, A::kRead},
    {kPerfItemsOpenRoot, PerfOpenRoot, kRightNone, S::kNone, 1, 0, 0, A::kRead},
    {kPerfItemsOpenFlow, PerfOpenFlow, kRightNone, S::kNone, 1, 0, 0, A::kRead},
    {kPerfItemsOpenNode, PerfOpenNode, kRightNone, S::kNone, 1, 0, 0, A::kRead},
};

}  // namespace

std::span<const RequestRow> WorkListRequestRows() {
    return kRows;
}

}  // namespace tessaron
