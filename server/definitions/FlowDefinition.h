// A workflow's definition graph in the tables SYS_BPS_NODES, SYS_BPS_ACTIONS and SYS_BPS_LINKS:
// writing its rows, the table operations by workflow and by category, loading and saving the
// whole graph, the node operations the runtime uses, the HQ question and the path container.
//
// The records (CNode, CAction, CLink and their lists) are those the table caches hold
// (server/definitions/DefinitionRows.h); the definition store reads rows only through the caches
// and writes only to the tables. Every statement runs on the request's connection, inside its
// transaction; a database failure is the server's CBPException with the statement (logged).
#pragma once

#include <filesystem>

#include "foundation/protocol/ErrorCodes.h"
#include "platform/db/Database.h"
#include "server/definitions/DefinitionRows.h"
#include "server/directory/User.h"

namespace tessaron::server {

class CForm;

// The three definition tables, for the operations they share.
enum class FlowTable { kNodes, kActions, kLinks };
inline constexpr FlowTable kFlowTables[] = {FlowTable::kNodes, FlowTable::kLinks,
                                            FlowTable::kActions};

// Rows of one table by workflow and by category. A rename or a move first deletes the rows that
// already carry the target key.
void DeleteWorkflowRows(Connection& conn, FlowTable table, const CBWorkflow& workflow);
void DeleteCategoryRows(Connection& conn, FlowTable table, const CString& category);
void RenameCategoryRows(Connection& conn, FlowTable table, const CString& category,
                        const CString& newName);
void RenameWorkflowRows(Connection& conn, FlowTable table, const CBWorkflow& workflow,
                        const CString& newName);
void MoveWorkflowRows(Connection& conn, FlowTable table, const CBWorkflow& workflow,
                      const CString& newCategory, const CString& newName);

namespace action {
// Stores the node's actions in list order, positions 0, 1, 2 ...
void Insert(Connection& conn, CActions& actions, const CBNode& node);
void InsertRow(Connection& conn, const CAction& action, int order);
// Whether following the action reaches an HQ (vote) step before any other person's step.
BOOL IsHQAction(int slot, Connection& conn, const CBAction& action);
}  // namespace action

namespace link {
// Stores each link under the workflow, with its initiator filter.
void Insert(Connection& conn, CLinks& links, const CBWorkflow& workflow);
void InsertRow(Connection& conn, CLink& link);
// The link's initiator filter from the user-element cache.
void LoadInitiatorFilter(int slot, Connection& conn, CLink& link);
// The initiator filter of the link test: passes when the filter is not in use, or when the
// user is named by an included element and by no excluded one (everyone counts).
BOOL PassesInitiatorFilter(int slot, Connection& conn, TaskServices& tasks, const CLink& link,
                           const CUser& user, const CBTask& task);
// The node of the loaded workflow that the link leaves; an empty node when there is none.
CNode GetFromNode(const CLink& link, const CWorkflow& workflow);
}  // namespace link

namespace node {
// Stores each node under the workflow, with its actions and its four user-element lists.
void Insert(Connection& conn, CNodes& nodes, const CBWorkflow& workflow);
void InsertRow(Connection& conn, const CNode& node);
// Sets NODE_FormCatName to the new name wherever it names the old one.
void RenameFormCategoryRows(Connection& conn, const CString& formCategory, const CString& newName);

// The node's actions from the actions cache, in their stored order.
void GetActions(int slot, Connection& conn, CNode& node);
// Actions, receivers and mail recipients from the caches.
void LoadDetails(int slot, Connection& conn, CNode& node);
// The form the node shows (its category's current version); an empty form when it has none.
CForm GetCurForm(int slot, Connection& conn, const std::filesystem::path& home, const CBNode& node);
// The file name of that form, or an empty text.
CString GetFormFile(int slot, Connection& conn, const std::filesystem::path& home,
                    const CBNode& node);
// The receivers of a new step at the node under its receiver policy (1 one, 2 the first present,
// 3 all), resolved for the user and task.
void ChooseReceptors(int slot, Connection& conn, TaskServices& tasks, const CNode& node,
                     const CUser& user, const CBTask& task, CUsers& users);
// Appends the links of the loaded workflow that lead to the node.
void GetIncomingLinks(const CBNode& node, const CWorkflow& workflow, CLinks& links);
// Index of the first node of that name (without regard to case), -1 when none.
int Find(const CNodes& nodes, const CString& name);
// Makes `node` a copy of the workflow's node of that name; leaves it unchanged when none.
void CopyFromWorkflow(CNode& node, const CWorkflow& workflow, const CString& name);
}  // namespace node

namespace workflow {
// Replaces the workflow's stored graph (not its row nor its permissions) with the given one;
// every row is stored under the workflow's category and name.
void SaveFlowDefine(Connection& conn, const CBWorkflow& workflow, CNodes& nodes, CLinks& links);
// The workflow's nodes and links from the caches (either list may be null); no actions or
// user elements.
void LoadFlowDefine(int slot, Connection& conn, const CBWorkflow& workflow, CNodes* nodes,
                    CLinks* links);
// The whole graph into the workflow's lists: nodes with actions and user elements, links with
// their filters.
void LoadFullFlowDefine(int slot, Connection& conn, CWorkflow& workflow);
// The nodes that following the action leads to: the workflow's end node when the action goes
// to the end, else the to-nodes of the links that leave the action, in link order.
void GetNextNodes(const CWorkflow& workflow, const CBAction& action, CNodes& nodes);
}  // namespace workflow

// A path through a definition graph: a node list and a link list kept in step.
class CFlowPath : public CBPItem {
public:
    void Append(const CNode& node, const CLink& link);
    // Inserts at the position, growing both lists with empty entries up to it when needed.
    void InsertAt(int position, const CNode& node, const CLink& link);
    int FindNode(const CBNode& node) const;

    CNodes m_Nodes;
    CLinks m_Links;
};
class CFlowPaths : public CArray<CFlowPath> {};

}  // namespace tessaron::server
