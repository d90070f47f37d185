// Workflow categories (SYS_BPS_WFCATS) and the lists of workflows: every definition row carries
// its category's name, so deleting or renaming a category cascades over all definition tables.
// Workflows are copied and moved between categories whole: row, permissions and graph.
#pragma once

#include <filesystem>

#include "foundation/protocol/ErrorCodes.h"
#include "platform/db/Database.h"
#include "server/definitions/DefinitionRows.h"

namespace tessaron::server {

namespace workflowcat {
// The category as the cache spells it; an empty name when there is none.
CWorkflowCat Open(int slot, Connection& conn, const CString& name);
void InsertRow(Connection& conn, const CBWorkflowCat& category);
void DeleteRow(Connection& conn, const CBWorkflowCat& category);
void RenameRow(Connection& conn, const CBWorkflowCat& category, const CString& newName);
// Workflows, graphs and user elements of the category's workflows.
void DeleteDependentRows(Connection& conn, const CBWorkflowCat& category);
void Insert(Connection& conn, const CBWorkflowCat& category, int unused);
void Delete(Connection& conn, const CBWorkflowCat& category);
// Nothing when the new name equals the current one without regard to case.
void Rename(Connection& conn, const CBWorkflowCat& category, const CString& newName, int unused);
// Appends the cached workflows of the category (creation order).
void GetChildWorkflows(int slot, Connection& conn, const CBWorkflowCat& category,
                       CWorkflows& workflows);
}  // namespace workflowcat

namespace workflows {
void OpenCategories(int slot, Connection& conn, CWorkflowCats& categories);
void Open(int slot, Connection& conn, CWorkflows& workflows);
void Delete(Connection& conn, const CWorkflows& workflows);
// Copies each workflow (permissions and whole graph) into the target category under its own
// name and appends the new workflow to `created`; with `move`, deletes each source after its
// copy is stored. A name taken in the target fails with kErrWorkflowInUse. Adapter passwords
// are stored sealed with the key of the server home.
void CopyTo(int slot, Connection& conn, const std::filesystem::path& home,
            const CWorkflows& sources, const CString& targetCategory, int unused, bool move,
            CWorkflows& created);
}  // namespace workflows

}  // namespace tessaron::server
