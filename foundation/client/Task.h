// CTask: a task of a workflow, with the client's task requests.
#pragma once

#include "foundation/records/FormRecords.h"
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

}  // namespace tessaron::client
