// CPerfItem and CPerfItems: the client's performance statistics, one row per workflow, per node
// of a workflow or per handler at a node (name, average minutes, count), as the server works them
// out over the finished tasks the session's user may read.
#pragma once

#include "foundation/client/Collections.h"
#include "foundation/records/InstanceRecords.h"

namespace tessaron::client {

class CBPConnection;

class CPerfItem : public CBPerfItem {
public:
    CPerfItem() = default;
};

// Each loader replaces the list with the reply's rows; an error reply, or one holding another
// record, throws and leaves the list as it was. `months`:
// only tasks created in that many last months when positive; `order`: 1 name, 2 average time,
// 3 count; `ascending`: non-zero ascending, zero descending.
class CPerfItems : public Collection<CPerfItem> {
public:
    void OpenRoot(const CBPConnection& connection, LONG months, LONG order, LONG ascending);
    // `workflow`: the full name "category\name".
    void OpenFlow(const CBPConnection& connection, const CString& workflow, LONG months, LONG order,
                  LONG ascending);
    void OpenNode(const CBPConnection& connection, const CString& workflow, const CString& node,
                  LONG months, LONG order, LONG ascending);

    // The largest average time of the rows, at least 1 (a page scales its bars by it).
    LONG MaxTime() const;
};

}  // namespace tessaron::client
