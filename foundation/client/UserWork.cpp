// CUser's work lists: the user's steps and tasks, and the forms of a task the user may open.
#include "foundation/client/BPConnection.h"
#include "foundation/client/Exchange.h"
#include "foundation/client/Form.h"
#include "foundation/client/Instances.h"
#include "foundation/client/RuntimeReplies.h"
#include "foundation/client/User.h"

namespace tessaron::client {

namespace {

// Serves the unpaged lists. The request holds only the user record, and the reply has no counters
// block, so its elements start at block 0.
void StepList(const CBPConnection& connection, LONG code, const CUser& user, CProcs& steps) {
    const CPackage reply = Request(code).Item(user).Exchange(connection);
    ReplaceElements(steps, reply, 0, code);
}

// A paged list: the first reply block holds the page delivered and the total, the others the
// elements. The caller's page and total and the list's paging follow the reply.
template <class List>
void PagedList(const CPackage& reply, LONG code, LONG& page, LONG pageSize, LONG& total,
               List& list) {
    // Both reads of the reply come before the first write. If either throws, the caller's counters
    // and list stay as they were, which the callers rely on.
    const ReplyPage delivered = PageOf(reply, code);
    // Elements start at block 1, after the counters. They are built in a local list so that the
    // old content goes only once the new one is complete.
    List loaded = ElementsFrom<List>(reply, 1, code);
    list.RemoveAll();
    list.Append(loaded);
    page = delivered.page;
    total = delivered.total;
    // The list carries its own copy of the paging. The page is the one delivered, not the one
    // asked for: a request for page 3 answered with page 2 leaves 2 in both places.
    list.m_nCurrentPage = page;
    list.m_nItemsPerPage = pageSize;
    list.m_nTotalItems = total;
}

// The filter and the order travel as text for the server to apply; nothing is filtered or sorted
// here. The size is passed on unchanged, so a caller's 0 is still 0 afterwards and in the list.
void TaskList(const CBPConnection& connection, LONG code, const CUser& user, const CString& filter,
              const CString& order, LONG& page, LONG& pageSize, LONG& total, CTasks& tasks) {
    const CPackage reply =
        Request(code).Params({filter, order, page, pageSize}).Item(user).Exchange(connection);
    PagedList(reply, code, page, pageSize, total, tasks);
}

void StepPage(const CBPConnection& connection, LONG code, const CUser& user, LONG& page,
              LONG& pageSize, LONG& total, CProcs& steps) {
    // The size goes out as the caller gave it; it is adjusted only after the exchange, so a failed
    // exchange leaves it alone.
    const CPackage reply = Request(code).Params({page, pageSize}).Item(user).Exchange(connection);
    // The server reads a size of 0 or less as 20.
    if (pageSize <= 0) pageSize = 20;
    // Runs after the adjustment so that the list's page size shows the 20 in use and not the
    // caller's 0.
    PagedList(reply, code, page, pageSize, total, steps);
}

}  // namespace

// The three paged step lists differ only in their request code; StepPage does the rest.
void CUser::GetMyProcsPage(const CBPConnection& connection, LONG& page, LONG& pageSize, LONG& total,
                           CProcs& steps) const {
    StepPage(connection, request::kUserGetMyProcsPage, *this, page, pageSize, total, steps);
}

void CUser::GetShareProcsPage(const CBPConnection& connection, LONG& page, LONG& pageSize,
                              LONG& total, CProcs& steps) const {
    StepPage(connection, request::kUserGetShareProcsPage, *this, page, pageSize, total, steps);
}

void CUser::GetMyProcsRecedePage(const CBPConnection& connection, LONG& page, LONG& pageSize,
                                 LONG& total, CProcs& steps) const {
    StepPage(connection, request::kUserGetMyProcsRecedePage, *this, page, pageSize, total, steps);
}

// The unpaged lists likewise differ only in the code handed to StepList, which also checks the
// reply against it.
void CUser::GetMyProcs(const CBPConnection& connection, CProcs& steps) const {
    StepList(connection, request::kUserGetMyProcs, *this, steps);
}

void CUser::GetShareProcs(const CBPConnection& connection, CProcs& steps) const {
    StepList(connection, request::kUserGetShareProcs, *this, steps);
}

void CUser::GetMyProcsRecede(const CBPConnection& connection, CProcs& steps) const {
    StepList(connection, request::kUserGetMyProcsRecede, *this, steps);
}

// Sends its own request because it has more parameters than StepPage handles. Their order is part
// of the protocol: the node precedes the handler, and the page and size come last.
void CUser::GetProcs(const CBPConnection& connection, const CString& workflow, const CString& node,
                     const CString& handler, LONG months, const CString& order, LONG& page,
                     LONG& pageSize, LONG& total, CProcs& steps) const {
    const CPackage reply = Request(request::kUserGetProcs)
                               .Params({workflow, node, handler, months, order, page, pageSize})
                               .Item(*this)
                               .Exchange(connection);
    // Unlike in StepPage, the size is not adjusted here, so the caller and the list keep the value
    // that was sent.
    PagedList(reply, request::kUserGetProcs, page, pageSize, total, steps);
}

void CUser::GetMyRequests(const CBPConnection& connection, const CString& filter,
                          const CString& order, LONG& page, LONG& pageSize, LONG& total,
                          CTasks& tasks) const {
    TaskList(connection, request::kUserGetMyRequests, *this, filter, order, page, pageSize, total,
             tasks);
}

void CUser::GetAccessibleTasks(const CBPConnection& connection, const CString& filter,
                               const CString& order, LONG& page, LONG& pageSize, LONG& total,
                               CTasks& tasks) const {
    TaskList(connection, request::kUserGetAccessibleTasks, *this, filter, order, page, pageSize,
             total, tasks);
}

void CUser::GetAccessibleForms(const CBPConnection& connection, DWORD taskId, CForms& forms) const {
    // The task id goes in the parameter block and the user follows as a record. The reply is
    // unpaged, so its forms start at block 0.
    const CPackage reply =
        Request(request::kUserGetAccessibleForms).Params({taskId}).Item(*this).Exchange(connection);
    ReplaceElements(forms, reply, 0, request::kUserGetAccessibleForms);
}

}  // namespace tessaron::client
