// The client's workflow definitions: CWorkflowCat and CWorkflow with their lists, and the graph
// of a workflow: CNode (with its actions and receiver and mail lists), CLink (with its initiator
// filter) and CAction. Each operation is one request exchange on a CBPConnection.
//
// A list filled from a reply is replaced only after the reply came back without error.
#pragma once

#include "foundation/client/Collections.h"
#include "foundation/client/UserElement.h"
#include "foundation/records/DefinitionRecords.h"
#include "foundation/records/Node.h"
#include "platform/containers/Geometry.h"
#include "platform/text/String.h"

namespace tessaron::client {

class CBPConnection;

class CAction : public CBAction {
public:
    CAction() = default;
    // The record holds the flags in the order GotoEndAsReject, Auth, Memo.
    CAction(const CString& name, LONG gotoEndAsReject, LONG memo, LONG auth);

    // Whether following this action reaches a vote (HQ) step.
    BOOL IsHQAction(CBPConnection connection) const;
};
class CActions : public Collection<CAction> {};

class CNode : public CBNode {
public:
    CNode() = default;
    CNode(LONG type, const CString& name, const CRect& rect);

    // The file name of the node's current form; empty when it has none.
    CString GetFormFile(CBPConnection connection) const;
    // Replaces the list with the node's actions.
    void GetActions(CBPConnection connection, CActions* actions) const;

    CActions m_Actions;
    CUserElements m_Receptors;
    CUserElements m_MailTo;
    CUserElements m_MailCc;
    CUserElements m_MailBcc;
};
class CNodes : public Collection<CNode> {};

class CLink : public CBLink {
public:
    CLink() = default;
    CLink(const CString& fromNode, const CString& fromAction, const CString& toNode);

    CUserElements m_InitiatorFilter;
};
class CLinks : public Collection<CLink> {};

class CWorkflow : public CBWorkflow {
public:
    CWorkflow() = default;
    CWorkflow(const CString& category, const CString& name);

    // Replaces the stored graph with these nodes and links.
    void SaveFlowDefine(const CBPConnection& connection, const CNodes& nodes,
                        const CLinks& links) const;
    // Sizes the lists to the stored graph; each node and link loads its record and appends its
    // lists (callers pass fresh lists).
    void LoadFlowDefine(const CBPConnection& connection, CNodes* nodes, CLinks* links);
    // Replaces the list with the workflow's permission elements.
    void GetUESInitiatorFilter(const CBPConnection& connection, CUserElements* elements);
    void Update(const CBPConnection& connection, const CUserElements& permissions);
    void Insert(const CBPConnection& connection, const CUserElements& permissions, int option);
    void Rename(const CBPConnection& connection, const CString& newName, int option);
    BOOL CanStart(const CBPConnection& connection, const CString& account);
    void Delete(const CBPConnection& connection);
    // The start node's record; its lists stay empty.
    CNode GetStartNode(const CBPConnection& connection);

    CNodes m_Nodes;
    CLinks m_Links;
};

class CWorkflows : public Collection<CWorkflow> {
public:
    // Deletes every workflow of the list on the server, then empties the list.
    void Delete(const CBPConnection& connection);
    // Copies (moves) the workflows into the target category; the copies replace `result` when
    // it is given.
    void CopyTo(const CBPConnection& connection, const CString& category, int option,
                CWorkflows* result);
    void MoveTo(const CBPConnection& connection, const CString& category, int option,
                CWorkflows* result);
    // Replaces the list with every workflow.
    void Open(const CBPConnection& connection, int option);
};

class CWorkflowCat : public CBWorkflowCat {
public:
    CWorkflowCat() = default;
    explicit CWorkflowCat(const CString& name) { WFCAT_Name = name; }

    void GetChildWorkflows(const CBPConnection& connection, CWorkflows* workflows) const;
    void Insert(const CBPConnection& connection, int option);
    void Delete(const CBPConnection& connection);
    void Rename(const CBPConnection& connection, const CString& newName, int option);

    CWorkflows m_Workflows;
};

class CWorkflowCats : public Collection<CWorkflowCat> {
public:
    void Open(const CBPConnection& connection, int option);
};

}  // namespace tessaron::client
