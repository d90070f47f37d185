// The definition graph as routing reads it (a workflow with its full definition loaded): actions,
// the end and start nodes, links between an action and a node, the link test (initiator filter
// and condition), the next nodes an action may reach, and whether one node can still reach
// another. Also where conditions and hour settings read a task's form fields.
#pragma once

#include <filesystem>

#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "server/definitions/DefinitionRows.h"
#include "server/definitions/FormFiles.h"
#include "server/directory/User.h"
#include "server/runtime/ExprEvaluator.h"

namespace tessaron::server {

// The task's form fields "table.column", each read from its data row when asked for and turned
// into text; lookup errors (no such table or field) are thrown.
class TaskFieldSource : public FieldValueSource {
public:
    TaskFieldSource(Connection& conn, LONG taskId) : m_conn(conn), m_taskId(taskId) {}
    CString GetFieldText(const CString& name) override;

private:
    Connection& m_conn;
    LONG m_taskId;
};

namespace flow {

// The named action of the named node; an empty action when either is missing.
CAction GetAction(const CWorkflow& workflow, const CString& node, const CString& action);
// The first node of a type in node-list order, with its details; an empty node when none.
CNode GetEndNode(const CWorkflow& workflow);
CNode GetStartNode(const CWorkflow& workflow);
// Whether the workflow has an and-join: only there do links of its tasks wait, marked with the
// join's name.
bool HasAndJoin(const CWorkflow& workflow);
// The node of that name with its details; an empty node when none.
CNode FindNode(const CWorkflow& workflow, const CString& name);
// The first link from the action's node and action to the node; an empty link when none.
CLink FindLink(const CWorkflow& workflow, const CBAction& action, const CBNode& node);
// The link test: the initiator filter, then the condition over the task's form data.
BOOL CanPass(int slot, Connection& conn, TaskServices& tasks, const CLink& link, const CBTask& task,
             const CUser& user);
// The nodes the action leads to whose links pass, in link order, up to the first passing link
// that breaks; every candidate unchecked for an action that goes to the end as rejected.
void GetPassableNextNodes(int slot, Connection& conn, TaskServices& tasks,
                          const CWorkflow& workflow, const CBAction& action, const CBTask& task,
                          const CUser& initiator, CNodes& nodes);
// Whether some path of links leads from one node to the other without passing a start node on
// the way (the from node may be one). Each node is visited once, so the walk ends on any graph.
bool CanReach(const CWorkflow& workflow, const CString& from, const CString& to);
// The current forms of the nodes a person handles, one per category and state.
void GetNodeForms(int slot, Connection& conn, const std::filesystem::path& home,
                  const CWorkflow& workflow, CForms& forms);

}  // namespace flow
}  // namespace tessaron::server
