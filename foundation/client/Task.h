// CTask: a task of a workflow, with the client's task requests; CProc, a step of a task; and the
// lists CProcs and CTasks that the work lists fill.
#pragma once

#include "foundation/records/FormRecords.h"
#include "foundation/client/Collections.h"
#include "foundation/records/InstanceRecords.h"

namespace tessaron::client {

class CBPConnection;

class CTask : public CBTask {
public:
    CTask() = default;
    CTask(const CBTask& record) : CBTask(record) {}

    // TRUE when a step of the task at another node than the step's already stored this form
    // (request::kTaskIsFormInputed); with no step, any step counts.
    BOOL IsFormInputed(const CBPConnection& connection, const CBForm& form,
                       const CBProc* step) const;
};

class CProc : public CBProc {
public:
    CProc() = default;
    CProc(const CBProc& record) : CBProc(record) {}
};

// A list of steps, with the paging values of the last paged load (all 0 in a new list).
class CProcs : public Collection<CProc> {
public:
    LONG m_nCurrentPage = 0;
    LONG m_nItemsPerPage = 0;
    LONG m_nTotalItems = 0;
};

// A list of tasks, with the paging values of the last paged load (all -1 in a new list).
class CTasks : public Collection<CTask> {
public:
    LONG m_nCurrentPage = -1;
    LONG m_nItemsPerPage = -1;
    LONG m_nTotalItems = -1;
};

}  // namespace tessaron::client
