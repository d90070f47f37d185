// Workflows (SYS_BPS_WFS): the row, the permission list (user elements of category
// "Permision") and the definition graph; insert, update, delete, rename, the start node, and
// the four rights (start, read, trace, delete) with a refusal always winning over a grant.
#pragma once

#include "foundation/protocol/ErrorCodes.h"
#include "platform/db/Database.h"
#include "server/definitions/DefinitionRows.h"
#include "server/directory/User.h"

namespace tessaron::server {

// Granting and refusing bits of the permission elements' flag word.
enum WorkflowRight : LONG {
    kRightStart = 0x1,
    kRightRead = 0x2,
    kRightTrace = 0x4,
    kRightDelete = 0x8,
    kRefuseShift = 16,  // the refusing bit of a right is the right shifted by this
};

namespace workflow {
// A copy of the cached workflow with its permission list, nodes and links; an empty workflow
// when the pair is unknown.
CWorkflow Open(int slot, Connection& conn, const CString& category, const CString& name);
CNode GetStartNode(int slot, Connection& conn, const CBWorkflow& workflow);
CNode GetNode(int slot, Connection& conn, const CBWorkflow& workflow, const CString& nodeName);
// All permission elements of the workflow.
void GetUESInitiatorFilter(int slot, Connection& conn, CWorkflow& workflow);
// Appends the permission elements whose flag word holds every bit of the mask.
void GetUserElements(int slot, Connection& conn, const CBWorkflow& workflow, LONG mask,
                     CUserElements& elements);
BOOL IsInCategory(const CBWorkflow& workflow, const CString& category);

// The row with creation time now, the removal of rows left under the pair, the permissions.
void Insert(Connection& conn, CBWorkflow& workflow, CUserElements& permissions, int unused);
// Modification time now; the permissions replaced; category, name and creation kept.
void Update(Connection& conn, CBWorkflow& workflow, CUserElements& permissions);
void Delete(Connection& conn, const CBWorkflow& workflow);
// Nothing when the new name equals the current one without regard to case.
void Rename(Connection& conn, const CBWorkflow& workflow, const CString& newName, int unused);

void InsertRow(Connection& conn, CBWorkflow& workflow);
void UpdateRow(Connection& conn, CBWorkflow& workflow);
void DeleteRow(Connection& conn, const CBWorkflow& workflow);
void RenameRow(Connection& conn, const CBWorkflow& workflow, const CString& newCategory,
               const CString& newName, int unused);
// The graph rows, the flow user elements and the permissions of the workflow.
void DeleteFlowDefine(Connection& conn, const CBWorkflow& workflow);
void DeleteCategoryRows(Connection& conn, const CString& category);
void RenameCategoryRows(Connection& conn, const CString& category, const CString& newName);

// Whether the account holds the right; relative elements resolve against the task and its
// initiator (an empty task, TASK_ID -1, and an empty initiator for start and read), asking
// `tasks` what they need of the task.
BOOL CheckPermission(int slot, Connection& conn, TaskServices& tasks, const CBWorkflow& workflow,
                     const CBTask& task, const CUser& initiator, const CString& account,
                     LONG right);
BOOL CanStart(int slot, Connection& conn, TaskServices& tasks, const CBWorkflow& workflow,
              const CString& account);
BOOL CanRead(int slot, Connection& conn, TaskServices& tasks, const CBWorkflow& workflow,
             const CString& account);
BOOL CanTrace(int slot, Connection& conn, TaskServices& tasks, const CBWorkflow& workflow,
              const CBTask& task, const CUser& initiator, const CString& account);
BOOL CanDelete(int slot, Connection& conn, TaskServices& tasks, const CBWorkflow& workflow,
               const CBTask& task, const CUser& initiator, const CString& account);
}  // namespace workflow

}  // namespace tessaron::server
