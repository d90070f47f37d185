#include "foundation/client/Workflow.h"

#include "foundation/client/BPConnection.h"
#include "foundation/client/Exchange.h"

using tessaron::Request;

namespace {

// A block that carries counts (the client marks them with block type 0).
CBlock Counts(std::initializer_list<LONG> counts) {
    CBlock block(0);
    for (LONG c : counts) block.m_Fields.Add(CField(c));
    return block;
}

// The number of blocks a count announces from block k: -1 stands for every block that remains.
int RunLength(const CPackage& reply, LONG count, int k) {
    return count == -1 ? tessaron::ReplyBlockCount(reply) - k : static_cast<int>(count);
}

// Appends `count` elements loaded from the blocks from k on, and moves k past them.
template <class List>
void AppendRun(List& list, const CPackage& reply, LONG count, int& k, LONG code) {
    const int n = RunLength(reply, count, k);
    for (int i = 0; i < n; ++i) {
        typename List::value_type element;
        element.LoadFromBlock(tessaron::ReplyBlock(reply, k++, code));
        list.Add(element);
    }
}

void ReplaceWithReply(CWorkflows* list, const CPackage& reply) {
    if (list != nullptr) tessaron::ReplaceFromReply(*list, reply);
}

}  // namespace

CAction::CAction(const CString& name, LONG gotoEndAsReject, LONG memo, LONG auth) {
    ACT_ActionName = name;
    ACT_GotoEndAsReject = gotoEndAsReject;
    ACT_Memo = memo;
    ACT_Auth = auth;
}

BOOL CAction::IsHQAction(CBPConnection connection) const {
    const CPackage reply = Request(0x102D01).Item(*this).Exchange(connection);
    return tessaron::ReplyCode(reply) == tessaron::kReplyTrue ? TRUE : FALSE;
}

CNode::CNode(LONG type, const CString& name, const CRect& rect) {
    NODE_NodeType = type;
    NODE_NodeName = name;
    NODE_Rect = rect;
}

CString CNode::GetFormFile(CBPConnection connection) const {
    return tessaron::ReplyText(Request(0x101A02).Item(*this).Exchange(connection), 0x101A02);
}

void CNode::GetActions(CBPConnection connection, CActions* actions) const {
    const CPackage reply = Request(0x102001).Item(*this).Exchange(connection);
    if (actions != nullptr) tessaron::ReplaceFromReply(*actions, reply);
}

CLink::CLink(const CString& fromNode, const CString& fromAction, const CString& toNode) {
    LINK_FromNodeName = fromNode;
    LINK_FromActionName = fromAction;
    LINK_ToNodeName = toNode;
    LINK_AutoPath = 1;
}

CWorkflow::CWorkflow(const CString& category, const CString& name) {
    WF_Cat = category;
    WF_Name = name;
}

void CWorkflow::SaveFlowDefine(const CBPConnection& connection, const CNodes& nodes,
                               const CLinks& links) const {
    Request request(0x100D02);
    request.Params({}).Item(*this);
    CPackage& package = request.Package();
    package.m_Blocks.Add(Counts({nodes.GetSize(), links.GetSize()}));
    for (const CNode& node : nodes) {
        request.Item(node);
        package.m_Blocks.Add(
            Counts({node.m_Actions.GetSize(), node.m_Receptors.GetSize(), node.m_MailTo.GetSize(),
                    node.m_MailCc.GetSize(), node.m_MailBcc.GetSize()}));
        request.Items(node.m_Actions).Items(node.m_Receptors).Items(node.m_MailTo);
        request.Items(node.m_MailCc).Items(node.m_MailBcc);
    }
    for (const CLink& link : links) {
        request.Item(link);
        package.m_Blocks.Add(Counts({link.m_InitiatorFilter.GetSize()}));
        request.Items(link.m_InitiatorFilter);
    }
    request.Exchange(connection);
}

void CWorkflow::LoadFlowDefine(const CBPConnection& connection, CNodes* nodes, CLinks* links) {
    constexpr LONG kCode = 0x100D03;
    const CPackage reply = Request(kCode).Params({}).Item(*this).Exchange(connection);
    // Built aside, so that a short reply leaves the caller's lists as they were.
    CNodes newNodes = nodes != nullptr ? *nodes : CNodes();
    CLinks newLinks = links != nullptr ? *links : CLinks();
    const CBlock counts = tessaron::ReplyBlock(reply, 0, kCode);
    const LONG nodeCount = tessaron::FieldLong(counts, 0),
               linkCount = tessaron::FieldLong(counts, 1);
    if (nodeCount < 0 || linkCount < 0) throw CBPException(tessaron::kErrShortReply, kCode);
    int k = 1;
    newNodes.SetSize(nodeCount);
    for (CNode& node : newNodes) {
        node.LoadFromBlock(tessaron::ReplyBlock(reply, k, kCode));
        const CBlock c = tessaron::ReplyBlock(reply, k + 1, kCode);
        k += 2;
        AppendRun(node.m_Actions, reply, tessaron::FieldLong(c, 0), k, kCode);
        AppendRun(node.m_Receptors, reply, tessaron::FieldLong(c, 1), k, kCode);
        AppendRun(node.m_MailTo, reply, tessaron::FieldLong(c, 2), k, kCode);
        AppendRun(node.m_MailCc, reply, tessaron::FieldLong(c, 3), k, kCode);
        AppendRun(node.m_MailBcc, reply, tessaron::FieldLong(c, 4), k, kCode);
    }
    newLinks.SetSize(linkCount);
    for (CLink& link : newLinks) {
        link.LoadFromBlock(tessaron::ReplyBlock(reply, k, kCode));
        const CBlock c = tessaron::ReplyBlock(reply, k + 1, kCode);
        k += 2;
        AppendRun(link.m_InitiatorFilter, reply, tessaron::FieldLong(c, 0), k, kCode);
    }
    if (nodes != nullptr) *nodes = std::move(newNodes);
    if (links != nullptr) *links = std::move(newLinks);
}

void CWorkflow::GetUESInitiatorFilter(const CBPConnection& connection, CUserElements* elements) {
    const CPackage reply = Request(0x100D04).Item(*this).Exchange(connection);
    if (elements != nullptr) tessaron::ReplaceFromReply(*elements, reply);
}

void CWorkflow::Update(const CBPConnection& connection, const CUserElements& permissions) {
    const CPackage reply = Request(0x100D05).Item(*this).Items(permissions).Exchange(connection);
    tessaron::LoadRecord(*this, reply, 0x100D05);
}

void CWorkflow::Insert(const CBPConnection& connection, const CUserElements& permissions,
                       int option) {
    const CPackage reply =
        Request(0x100D06).Params({option}).Item(*this).Items(permissions).Exchange(connection);
    tessaron::LoadRecord(*this, reply, 0x100D06);
}

void CWorkflow::Rename(const CBPConnection& connection, const CString& newName, int option) {
    const CPackage reply =
        Request(0x100D07).Params({newName, option}).Item(*this).Exchange(connection);
    tessaron::LoadRecord(*this, reply, 0x100D07);
}

BOOL CWorkflow::CanStart(const CBPConnection& connection, const CString& account) {
    const CPackage reply = Request(0x100D08).Params({account}).Item(*this).Exchange(connection);
    return tessaron::ReplyCode(reply) == tessaron::kReplyTrue ? TRUE : FALSE;
}

void CWorkflow::Delete(const CBPConnection& connection) {
    Request(0x100D09).Item(*this).Exchange(connection);
}

CNode CWorkflow::GetStartNode(const CBPConnection& connection) {
    const CPackage reply = Request(0x101A01).Item(*this).Exchange(connection);
    CNode node;
    tessaron::LoadRecord(node, reply, 0x101A01);
    return node;
}

void CWorkflows::Delete(const CBPConnection& connection) {
    Request(0x101702).Items(*this).Exchange(connection);
    RemoveAll();
}

void CWorkflows::CopyTo(const CBPConnection& connection, const CString& category, int option,
                        CWorkflows* result) {
    ReplaceWithReply(
        result, Request(0x101703).Params({category, option}).Items(*this).Exchange(connection));
}

void CWorkflows::MoveTo(const CBPConnection& connection, const CString& category, int option,
                        CWorkflows* result) {
    ReplaceWithReply(
        result, Request(0x101704).Params({category, option}).Items(*this).Exchange(connection));
}

void CWorkflows::Open(const CBPConnection& connection, int option) {
    tessaron::ReplaceFromReply(*this, Request(0x101705).Params({option}).Exchange(connection));
}

void CWorkflowCat::GetChildWorkflows(const CBPConnection& connection, CWorkflows* workflows) const {
    ReplaceWithReply(workflows, Request(0x101701).Item(*this).Exchange(connection));
}

void CWorkflowCat::Insert(const CBPConnection& connection, int option) {
    const CPackage reply = Request(0x101901).Params({option}).Item(*this).Exchange(connection);
    tessaron::LoadRecord(*this, reply, 0x101901);
}

void CWorkflowCat::Delete(const CBPConnection& connection) {
    Request(0x101902).Item(*this).Exchange(connection);
}

void CWorkflowCat::Rename(const CBPConnection& connection, const CString& newName, int option) {
    const CPackage reply =
        Request(0x101903).Params({newName, option}).Item(*this).Exchange(connection);
    tessaron::LoadRecord(*this, reply, 0x101903);
}

void CWorkflowCats::Open(const CBPConnection& connection, int option) {
    tessaron::ReplaceFromReply(*this, Request(0x101601).Params({option}).Exchange(connection));
}
