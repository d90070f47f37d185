// CProcLink: one step link of a task (a row of SYS_INST_PRCLNKS): from the step that was closed to
// the step made from it, or, while a branch waits at a join node, from its step to no step with
// the join node's name as marker. CProcLinks: the links of a task.
#pragma once

#include "foundation/records/InstanceRecords.h"
#include "platform/containers/Arrays.h"
#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "server/sql/Rows.h"

namespace tessaron::server {

class CProc;
class CProcs;

class CProcLink : public CBProcLink {
public:
    CProcLink() = default;
    CProcLink(const CBProc& from, const CBProc& to);
    // A join marker: from the step, to no step yet.
    CProcLink(const CBProc& from, const CString& marker);
    explicit CProcLink(const Row& row);

    // Stores the link as a new row (its id is not read back).
    void Insert(Connection& conn);
    void Update(Connection& conn) const;
    static void DeleteOfTask(Connection& conn, LONG taskId);
    // The step of the list the link leads to, or an empty step.
    CProc GetToProc(const CProcs& steps) const;
};

class CProcLinks : public CArray<CProcLink> {
public:
    // The task's links in id order (the list is emptied first).
    void OpenOfTask(Connection& conn, LONG taskId);
    // The same, only those whose marker equals the text without regard to case.
    void OpenOfTaskWithMarker(Connection& conn, LONG taskId, const CString& marker);
    // The same, only those that carry a marker (a branch waiting at a join): the few rows an
    // index on task and marker finds, however long the task has run.
    void OpenMarkedOfTask(Connection& conn, LONG taskId);
    int FindTo(const CBProc& step) const;
    // The links to the step, in list order (`out` is emptied first).
    void GetTo(const CBProc& step, CProcLinks& out) const;
};

}  // namespace tessaron::server
