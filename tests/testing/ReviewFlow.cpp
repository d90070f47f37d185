/*
 * Builds a three-node workflow in memory and saves it through the client library: first the
 * category, then the flow with its permissions, last its nodes and links. The links refer to nodes
 * and actions by the same text the nodes were built with, so a renamed node or action must be
 * changed in both places.
 */
#include "tests/testing/ReviewFlow.h"

namespace tessaron::testing {

namespace {

using namespace tessaron::client;

constexpr LONG kUserAccount = 0, kInitiator = 1, kEveryone = 10;
constexpr LONG kStartReadTrace = 0x7;

CUserElement Element(LONG userType, const CString& account, LONG flag = 0) {
    CUserElement e;
    e.UE_UserType = userType;
    e.UE_SPM1 = account;
    e.UE_RelType = 0;
    e.UE_Flag = flag;
    return e;
}

CNode Node(LONG type, const char16_t* name, const char16_t* action) {
    CNode node(type, CString(name), CRect(0, 0, 80, 40));
    node.NODE_RecpPolicy = 1;
    // A null action leaves the node without one, as for End, which no link leaves.
    if (action != nullptr) node.m_Actions.Add(CAction(CString(action), 0, 0, 0));
    return node;
}

}  // namespace

CWorkflow SaveReviewFlow(const CBPConnection& sa, const CString& category, const CString& name,
                         const CString& reviewer) {
    CWorkflowCat(category).Insert(sa, 0);
    CNodes nodes;
    CNode start = Node(1, u"Start", u"Submit");
    start.m_Receptors.Add(Element(kInitiator, CString()));
    nodes.Add(start);
    CNode review = Node(2, u"Review", u"Approve");
    review.m_Receptors.Add(Element(kUserAccount, reviewer));
    review.SetFlagAllowForward(1);
    review.SetFlagAllowRecedeBack(1);
    nodes.Add(review);
    nodes.Add(Node(8, u"End", nullptr));
    CLinks links;
    links.Add(CLink(u"Start", u"Submit", u"Review"));
    links.Add(CLink(u"Review", u"Approve", u"End"));
    CUserElements permissions;
    permissions.Add(Element(kEveryone, CString(), kStartReadTrace));
    CWorkflow flow(category, name);
    // The flow goes in before its definition: SaveFlowDefine is called on the object inserted
    // here.
    flow.Insert(sa, permissions, 0);
    flow.SaveFlowDefine(sa, nodes, links);
    return flow;
}

}  // namespace tessaron::testing
