// What the resolution of user elements and the text templates need of tasks and steps: the
// handler of a task's latest step at a node, the handlers of all its steps, one value of its
// form data, and the mail links. The services are passed in to every directory call that may
// need them. The server has one object, SqlTaskServices (it reads SYS_INST_PRCS and the form data
// tables directly), owned by the workflow runtime and shared by the dispatcher and the timer's
// passes; tests may pass their own.
#pragma once

#include <vector>

#include "foundation/protocol/ErrorCodes.h"
#include "foundation/records/Records.h"
#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "platform/variant/ComVariant.h"

namespace tessaron::server {

class TaskServices {
public:
    virtual ~TaskServices() = default;

    // The handler account of the task's latest step at the node (highest step id); empty when the
    // task has no step there or the step has no handler.
    virtual CString LastHandlerAtNode(Connection& conn, LONG taskId, const CString& node) = 0;

    // The handler accounts of the task's steps in step-id order (empty for a step nobody took).
    virtual std::vector<CString> StepHandlers(Connection& conn, LONG taskId) = 0;

    // The value of the form field "table.field" in the task's data rows. Returns false (value
    // untouched) when the task has no row holding it; throws kErrFormFieldName or
    // kErrFormFieldMissing as the form store does.
    virtual bool FormFieldValue(Connection& conn, LONG taskId, const CString& table,
                                const CString& field, CComVariant& value) = 0;

    // The mail-link place-holders ("mailOpenFormProcLink", "mailShowFormLink"); false with `out`
    // untouched for other names or without the step or task they need.
    virtual BOOL FormatMailLink(const CString& name, int slot, Connection& conn, const CBTask* task,
                                const CBProc* step, const CBUser& languageUser, CString& out) = 0;
};

// The services read from the task and step tables directly. Stateless: one object may serve
// every thread.
class SqlTaskServices : public TaskServices {
public:
    CString LastHandlerAtNode(Connection& conn, LONG taskId, const CString& node) override;
    std::vector<CString> StepHandlers(Connection& conn, LONG taskId) override;
    bool FormFieldValue(Connection& conn, LONG taskId, const CString& table, const CString& field,
                        CComVariant& value) override;
    BOOL FormatMailLink(const CString& name, int slot, Connection& conn, const CBTask* task,
                        const CBProc* step, const CBUser& languageUser, CString& out) override;
};

}  // namespace tessaron::server
