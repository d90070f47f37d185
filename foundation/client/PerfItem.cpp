/*
 * Loads performance rows from the server at three levels: all workflows, one workflow, or one node
 * of a workflow. The loaders differ in request code and in the names that they put before the
 * shared months, order and ascending parameters. Each finishes the exchange before it touches the
 * list, so a failure there leaves the old rows in place.
 */
#include "foundation/client/PerfItem.h"

#include "foundation/client/BPConnection.h"
#include "foundation/client/Exchange.h"
#include "foundation/client/RuntimeReplies.h"
#include "foundation/protocol/RequestCodes.h"

namespace tessaron::client {

using namespace protocol;

void CPerfItems::OpenRoot(const CBPConnection& connection, LONG months, LONG order,
                          LONG ascending) {
    CPackage reply = Request(request::kPerfItemsOpenRoot)
                         .Params({months, order, ascending})
                         .Exchange(connection);
    ReplaceElements(*this, reply, 0, request::kPerfItemsOpenRoot);
}

void CPerfItems::OpenFlow(const CBPConnection& connection, const CString& workflow, LONG months,
                          LONG order, LONG ascending) {
    CPackage reply = Request(request::kPerfItemsOpenFlow)
                         .Params({workflow, months, order, ascending})
                         .Exchange(connection);
    ReplaceElements(*this, reply, 0, request::kPerfItemsOpenFlow);
}

void CPerfItems::OpenNode(const CBPConnection& connection, const CString& workflow,
                          const CString& node, LONG months, LONG order, LONG ascending) {
    CPackage reply = Request(request::kPerfItemsOpenNode)
                         .Params({workflow, node, months, order, ascending})
                         .Exchange(connection);
    ReplaceElements(*this, reply, 0, request::kPerfItemsOpenNode);
}

LONG CPerfItems::MaxTime() const {
    // Starting at 1 keeps the result usable as a divisor: no rows, or times of 0 and 0, give 1,
    // while 12, 45 and 7 give 45.
    LONG most = 1;
    for (const CPerfItem& item : *this)
        if (item.UsedTime > most) most = item.UsedTime;
    return most;
}

}  // namespace tessaron::client
