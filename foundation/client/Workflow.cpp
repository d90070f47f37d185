/*
 * Turns operations on workflows, categories, nodes and actions into request packages and reads the
 * replies back into the same objects. A method names its request code, puts parameters before
 * records, and calls Exchange. The reply then becomes a BOOL, a text, a refreshed record or a
 * replaced list. The graph of a workflow takes a longer path: its nodes and links travel as one
 * flat run of blocks, where count blocks tell how many elements follow, so the saving and the
 * loading method must agree on the order of blocks.
 */
#include "foundation/client/Workflow.h"

#include "foundation/client/BPConnection.h"
#include "foundation/client/Exchange.h"

using namespace tessaron::protocol;

namespace tessaron::client {

namespace {

// A block that carries counts (the client marks them with block type 0).
CBlock Counts(std::initializer_list<LONG> counts) {
    // The fields stand in the order of the arguments, and the reader picks them by index, so a new
    // count belongs at the end.
    CBlock block(0);
    for (LONG c : counts) block.m_Fields.Add(CField(c));
    return block;
}

// The number of blocks a count announces from block k: -1 stands for every block that remains.
int RunLength(const CPackage& reply, LONG count, int k) {
    // With 10 blocks in the reply and k at 7, a count of -1 gives 3 elements: blocks 7, 8 and 9.
    // Such a run uses up the reply, so it fits only where no further record follows.
    return count == -1 ? ReplyBlockCount(reply) - k : static_cast<int>(count);
}

// Appends `count` elements loaded from the blocks from k on, and moves k past them.
template <class List>
void AppendRun(List& list, const CPackage& reply, LONG count, int& k, LONG code) {
    // The length is fixed before the loop because k moves with each element. A zero count leaves
    // both the list and k alone, and so does a count below -1.
    const int n = RunLength(reply, count, k);
    for (int i = 0; i < n; ++i) {
        typename List::value_type element;
        // Elements join the list only once loaded, so a throw here adds no half-filled one, though
        // those already appended stay.
        element.LoadFromBlock(ReplyBlock(reply, k++, code));
        list.Add(element);
    }
}

// The reply is an argument, so the exchange has already run when the pointer is tested: a null
// list drops the result but not the operation on the server.
void ReplaceWithReply(CWorkflows* list, const CPackage& reply) {
    if (list != nullptr) ReplaceFromReply(*list, reply);
}

}  // namespace

// All three flags are LONG, so swapped arguments still compile. Here memo comes before auth,
// unlike the order in the record.
CAction::CAction(const CString& name, LONG gotoEndAsReject, LONG memo, LONG auth) {
    ACT_ActionName = name;
    ACT_GotoEndAsReject = gotoEndAsReject;
    ACT_Memo = memo;
    ACT_Auth = auth;
}

BOOL CAction::IsHQAction(CBPConnection connection) const {
    const CPackage reply = Request(request::kActionIsHQAction).Item(*this).Exchange(connection);
    // Any code other than kReplyTrue counts as no.
    return ReplyCode(reply) == kReplyTrue ? TRUE : FALSE;
}

CNode::CNode(LONG type, const CString& name, const CRect& rect) {
    NODE_NodeType = type;
    NODE_NodeName = name;
    NODE_Rect = rect;
}

CString CNode::GetFormFile(CBPConnection connection) const {
    return ReplyText(Request(request::kNodeGetFormFile).Item(*this).Exchange(connection),
                     request::kNodeGetFormFile);
}

void CNode::GetActions(CBPConnection connection, CActions* actions) const {
    const CPackage reply = Request(request::kNodeGetActions).Item(*this).Exchange(connection);
    if (actions != nullptr) ReplaceFromReply(*actions, reply);
}

CLink::CLink(const CString& fromNode, const CString& fromAction, const CString& toNode) {
    LINK_FromNodeName = fromNode;
    LINK_FromActionName = fromAction;
    LINK_ToNodeName = toNode;
    // Only this constructor sets the flag here; a default-constructed link keeps what its base
    // record gives it.
    LINK_AutoPath = 1;
}

CWorkflow::CWorkflow(const CString& category, const CString& name) {
    WF_Cat = category;
    WF_Name = name;
}

// Sends the graph passed in, not m_Nodes and m_Links, which a caller has to hand over itself.
// After the workflow record comes a block with the node and link counts, then each node as record,
// five counts and its lists, then each link as record, one count and its filter.
void CWorkflow::SaveFlowDefine(const CBPConnection& connection, const CNodes& nodes,
                               const CLinks& links) const {
    Request request(request::kWorkflowSaveFlowDefine);
    request.Params({}).Item(*this);
    // Bound by reference, so count blocks added directly fall between the records that Item and
    // Items append to the same package.
    CPackage& package = request.Package();
    package.m_Blocks.Add(Counts({nodes.GetSize(), links.GetSize()}));
    for (const CNode& node : nodes) {
        request.Item(node);
        package.m_Blocks.Add(
            Counts({node.m_Actions.GetSize(), node.m_Receptors.GetSize(), node.m_MailTo.GetSize(),
                    node.m_MailCc.GetSize(), node.m_MailBcc.GetSize()}));
        // These lists must follow the order of the five counts above and of the reads in
        // LoadFlowDefine; a swap would load elements into the wrong list.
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

// Walks the reply with one cursor, k. If the first node has counts 1, 1, 0, 0, 0, its record is
// block 1, its counts block 2, its action block 3 and its receptor block 4, so the next node
// starts at block 5.
void CWorkflow::LoadFlowDefine(const CBPConnection& connection, CNodes* nodes, CLinks* links) {
    constexpr LONG kCode = request::kWorkflowLoadFlowDefine;
    const CPackage reply = Request(kCode).Params({}).Item(*this).Exchange(connection);
    // Built aside, so that a short reply leaves the caller's lists as they were.
    CNodes newNodes = nodes != nullptr ? *nodes : CNodes();
    CLinks newLinks = links != nullptr ? *links : CLinks();
    const CBlock counts = ReplyBlock(reply, 0, kCode);
    const LONG nodeCount = FieldLong(counts, 0), linkCount = FieldLong(counts, 1);
    // The -1 form is refused here: a node or link spans a varying number of blocks, so the blocks
    // left over don't tell how many there are.
    if (nodeCount < 0 || linkCount < 0) throw CBPException(kErrShortReply, kCode);
    int k = 1;
    // The nodes are read even when the caller passed null for them, because the links begin only
    // where the last node's lists end. Nodes already in a passed list keep their inner lists, and
    // the runs below append to those.
    newNodes.SetSize(nodeCount);
    for (CNode& node : newNodes) {
        node.LoadFromBlock(ReplyBlock(reply, k, kCode));
        const CBlock c = ReplyBlock(reply, k + 1, kCode);
        k += 2;
        AppendRun(node.m_Actions, reply, FieldLong(c, 0), k, kCode);
        AppendRun(node.m_Receptors, reply, FieldLong(c, 1), k, kCode);
        AppendRun(node.m_MailTo, reply, FieldLong(c, 2), k, kCode);
        AppendRun(node.m_MailCc, reply, FieldLong(c, 3), k, kCode);
        AppendRun(node.m_MailBcc, reply, FieldLong(c, 4), k, kCode);
    }
    newLinks.SetSize(linkCount);
    for (CLink& link : newLinks) {
        link.LoadFromBlock(ReplyBlock(reply, k, kCode));
        const CBlock c = ReplyBlock(reply, k + 1, kCode);
        k += 2;
        AppendRun(link.m_InitiatorFilter, reply, FieldLong(c, 0), k, kCode);
    }
    if (nodes != nullptr) *nodes = std::move(newNodes);
    if (links != nullptr) *links = std::move(newLinks);
}

void CWorkflow::GetUESInitiatorFilter(const CBPConnection& connection, CUserElements* elements) {
    const CPackage reply =
        Request(request::kWorkflowGetUESInitiatorFilter).Item(*this).Exchange(connection);
    if (elements != nullptr) ReplaceFromReply(*elements, reply);
}

void CWorkflow::Update(const CBPConnection& connection, const CUserElements& permissions) {
    const CPackage reply =
        Request(request::kWorkflowUpdate).Item(*this).Items(permissions).Exchange(connection);
    // The record in the reply overwrites this object, so it ends up holding what the server
    // returned rather than what was sent.
    LoadRecord(*this, reply, request::kWorkflowUpdate);
}

void CWorkflow::Insert(const CBPConnection& connection, const CUserElements& permissions,
                       int option) {
    const CPackage reply = Request(request::kWorkflowInsert)
                               .Params({option})
                               .Item(*this)
                               .Items(permissions)
                               .Exchange(connection);
    LoadRecord(*this, reply, request::kWorkflowInsert);
}

// The new name travels as a parameter while the record still carries the old one; this object
// changes only when the reply is loaded.
void CWorkflow::Rename(const CBPConnection& connection, const CString& newName, int option) {
    const CPackage reply = Request(request::kWorkflowRename)
                               .Params({newName, option})
                               .Item(*this)
                               .Exchange(connection);
    LoadRecord(*this, reply, request::kWorkflowRename);
}

BOOL CWorkflow::CanStart(const CBPConnection& connection, const CString& account) {
    const CPackage reply =
        Request(request::kWorkflowCanStart).Params({account}).Item(*this).Exchange(connection);
    return ReplyCode(reply) == kReplyTrue ? TRUE : FALSE;
}

// Only the server's side is deleted; this object keeps its fields.
void CWorkflow::Delete(const CBPConnection& connection) {
    Request(request::kWorkflowDelete).Item(*this).Exchange(connection);
}

CNode CWorkflow::GetStartNode(const CBPConnection& connection) {
    const CPackage reply = Request(request::kWorkflowGetStartNode).Item(*this).Exchange(connection);
    CNode node;
    LoadRecord(node, reply, request::kWorkflowGetStartNode);
    return node;
}

void CWorkflows::Delete(const CBPConnection& connection) {
    Request(request::kWorkflowsDelete).Items(*this).Exchange(connection);
    // Reached only when Exchange returned, so a throw leaves the list intact.
    RemoveAll();
}

// The request is built from this list and answered before `result` is touched, so `result` may be
// this same list.
void CWorkflows::CopyTo(const CBPConnection& connection, const CString& category, int option,
                        CWorkflows* result) {
    ReplaceWithReply(result, Request(request::kWorkflowsCopyTo)
                                 .Params({category, option})
                                 .Items(*this)
                                 .Exchange(connection));
}

void CWorkflows::MoveTo(const CBPConnection& connection, const CString& category, int option,
                        CWorkflows* result) {
    ReplaceWithReply(result, Request(request::kWorkflowsMoveTo)
                                 .Params({category, option})
                                 .Items(*this)
                                 .Exchange(connection));
}

// The current contents are not sent; the option alone goes with the request.
void CWorkflows::Open(const CBPConnection& connection, int option) {
    ReplaceFromReply(*this, Request(request::kWorkflowsOpen).Params({option}).Exchange(connection));
}

// The workflows go to the list passed in; m_Workflows is filled only if the caller passes its
// address.
void CWorkflowCat::GetChildWorkflows(const CBPConnection& connection, CWorkflows* workflows) const {
    ReplaceWithReply(
        workflows,
        Request(request::kWorkflowCatGetChildWorkflows).Item(*this).Exchange(connection));
}

void CWorkflowCat::Insert(const CBPConnection& connection, int option) {
    const CPackage reply =
        Request(request::kWorkflowCatInsert).Params({option}).Item(*this).Exchange(connection);
    LoadRecord(*this, reply, request::kWorkflowCatInsert);
}

void CWorkflowCat::Delete(const CBPConnection& connection) {
    Request(request::kWorkflowCatDelete).Item(*this).Exchange(connection);
}

// Sends the old record with the new name beside it, as the rename of a workflow does, and takes
// the returned record as its own.
void CWorkflowCat::Rename(const CBPConnection& connection, const CString& newName, int option) {
    const CPackage reply = Request(request::kWorkflowCatRename)
                               .Params({newName, option})
                               .Item(*this)
                               .Exchange(connection);
    LoadRecord(*this, reply, request::kWorkflowCatRename);
}

void CWorkflowCats::Open(const CBPConnection& connection, int option) {
    ReplaceFromReply(*this,
                     Request(request::kWorkflowCatsOpen).Params({option}).Exchange(connection));
}

}  // namespace tessaron::client
