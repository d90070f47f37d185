// The one step between the dispatcher and a row's operation: the read right of the task the row
// names (TaskRead, RequestTable.h), checked on the stored task before the operation runs.
#include "foundation/records/BPException.h"
#include "server/dispatch/RequestTable.h"
#include "server/runtime/Proc.h"
#include "server/runtime/RuntimeAccess.h"
#include "server/runtime/Task.h"

namespace tessaron::server {

void ServeRow(const RequestRow& row, RequestCall& call) {
    if (row.read == TaskRead::kNone) return row.handler(call);
    CProc step;
    CTask task;
    switch (row.read) {
        case TaskRead::kNone:
            break;
        case TaskRead::kTaskId:
            task.Open(call.conn, request::Int(call, 0, 0));
            break;
        case TaskRead::kTaskRecord:
            task.Open(call.conn, request::Load<CBTask>(call, row.readBlock).TASK_ID);
            break;
        case TaskRead::kStepId:
            step.Open(call.conn, request::Int(call, 0, 0));
            break;
        case TaskRead::kStepRecord:
            step.Open(call.conn, request::Load<CBProc>(call, row.readBlock).PRC_ID);
            break;
    }
    // A stored step is read by who may read its task; one whose task is gone by nobody.
    if (step.IsValid()) task = step.GetParentTask(call.conn);
    if (task.IsValid() || step.IsValid())
        RequireOpenTask(call.slot, call.conn, call.taskServices, task, call.account);
    call.task = &task;
    call.step = &step;
    row.handler(call);
}

}  // namespace tessaron::server
