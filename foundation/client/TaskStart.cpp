// CWorkflow::Post: starting a task of a workflow.
#include "foundation/client/BPConnection.h"
#include "foundation/client/Exchange.h"
#include "foundation/client/Instances.h"
#include "foundation/client/RuntimeReplies.h"
#include "foundation/client/Workflow.h"

namespace tessaron::client {

namespace {

CString TextOrEmpty(const char16_t* text) {
    return text != nullptr ? CString(text) : CString();
}

}  // namespace

CTask CWorkflow::Post(const CBPConnection& connection, const char16_t* action,
                      const CFormFields& fields, const char16_t* gridTables, LONG priority,
                      const char16_t* memo, const CUsers* users, CProcs* steps) const {
    const LONG userCount = users != nullptr ? users->GetSize() : 0;
    Request message(request::kWorkflowPost);
    // The fields and users follow the workflow as one run of items, and the two counts tell them
    // apart. With 3 fields and 2 users, item 0 is the workflow, items 1 to 3 are fields and items
    // 4 and 5 are users.
    message.Params({TextOrEmpty(action), TextOrEmpty(gridTables), priority, TextOrEmpty(memo),
                    LONG(fields.GetSize()), userCount});
    message.Item(*this).Items(fields);
    if (users != nullptr) message.Items(*users);
    const CPackage reply = message.Exchange(connection);
    // The task and the steps are read whole before the caller's list changes.
    const CTask task = RecordAt<CTask>(reply, 0, request::kWorkflowPost);
    // Block 0 is the task and the blocks after it are its steps. They are read even when the
    // caller wants no steps, so a wrong block type throws in that case too.
    CProcs made = ElementsFrom<CProcs>(reply, 1, request::kWorkflowPost);
    // Adds to the caller's list; steps already in it stay.
    if (steps != nullptr) steps->Append(made);
    return task;
}

}  // namespace tessaron::client
