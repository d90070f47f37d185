/*
 * Serves lookups over the definition tables from copies in memory, each held by one TableCache
 * that is created on first use and shared by the whole process. An accessor's constructor calls
 * EnsureLoaded for its worker slot and its lookups then read under the same slot, so a table is
 * loaded before it is searched. A lookup takes the whole table, the rows under one key or group,
 * or the partition of one workflow narrowed by a predicate. Rows are copied out while the cache's
 * callback runs; a record that is not found comes back default-built, or as version -1 for form
 * publishing.
 */
#include "server/definitions/DefinitionCaches.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "server/store/CacheReads.h"

namespace tessaron::server {
namespace {

// The caches live until the process ends and are never destroyed: the timer thread may still
// read them while the program exits.
TableCache<CWorkflowCat>& WorkflowCats() {
    // The static pointer is set by the first call, and C++ runs that initialisation once even when
    // several threads arrive together.
    static auto* c = new TableCache<CWorkflowCat>(
        CacheId::WorkflowCats,
        CacheRows<CWorkflowCat>{
            u"SYS_BPS_WFCATS",
            nullptr,
            u"WFCAT_Order,WFCAT_Name",
            1,
            {{u"WFCAT_Name", [](const CWorkflowCat& w) { return CString(w.WFCAT_Name); }}},
            nullptr,
            nullptr,
            u"WFCAT_Order"});
    return *c;
}
// Workflows by category and name, and by category; in the order they were created.
TableCache<CWorkflow>& Workflows() {
    // The last lambda spells out its return type because a deduced one would be a CString by
    // value; this way it hands out a reference to the row's own WF_Cat.
    static auto* c = new TableCache<CWorkflow>(
        CacheId::Workflows,
        CacheRows<CWorkflow>{u"SYS_BPS_WFS",
                             nullptr,
                             u"WF_Created,WF_Cat,WF_Name",
                             2,
                             {{u"WF_Cat", [](const CWorkflow& w) { return CString(w.WF_Cat); }},
                              {u"WF_Name", [](const CWorkflow& w) { return CString(w.WF_Name); }}},
                             u"WF_Cat",
                             nullptr,
                             u"WF_Created"},
        [](const CWorkflow& w) -> const CString& { return w.WF_Cat; });
    return *c;
}
// Nodes, links and actions stand by workflow (category and name).
TableCache<CNode>& Nodes() {
    // AppendOfWorkflow and FirstOfWorkflow pass Partition a category and then a name, so these two
    // columns must stay first and in this order. The form category is a further column that the
    // lookups here do not pass.
    static auto* c = new TableCache<CNode>(
        CacheId::Nodes,
        CacheRows<CNode>{
            u"SYS_BPS_NODES",
            nullptr,
            u"NODE_WfCatName,NODE_WfName,NODE_NodeName",
            2,
            {{u"NODE_WfCatName", [](const CNode& n) { return CString(n.NODE_WfCatName); }},
             {u"NODE_WfName", [](const CNode& n) { return CString(n.NODE_WfName); }},
             {u"NODE_FormCatName", [](const CNode& n) { return CString(n.NODE_FormCatName); }}}});
    return *c;
}
TableCache<CLink>& Links() {
    // Within a workflow the load order keeps the links of one action together, sorted by
    // LINK_Order; the target node's name only settles ties.
    static auto* c = new TableCache<CLink>(
        CacheId::Links,
        CacheRows<CLink>{
            u"SYS_BPS_LINKS",
            nullptr,
            u"LINK_WfCatName,LINK_WfName,LINK_FromNodeName,LINK_FromActionName,LINK_Order,"
            u"LINK_ToNodeName",
            2,
            {{u"LINK_WfCatName", [](const CLink& l) { return CString(l.LINK_WfCatName); }},
             {u"LINK_WfName", [](const CLink& l) { return CString(l.LINK_WfName); }}}});
    return *c;
}
TableCache<CAction>& Actions() {
    // Sorting by node and then ACT_Order means that GetActionsOfNode can pick one node's rows out
    // of the partition and still return them in ACT_Order, without sorting again.
    static auto* c = new TableCache<CAction>(
        CacheId::Actions,
        CacheRows<CAction>{
            u"SYS_BPS_ACTIONS",
            nullptr,
            u"ACT_WfCatName,ACT_WfName,ACT_NodeName,ACT_Order,ACT_ActionName",
            2,
            {{u"ACT_WfCatName", [](const CAction& a) { return CString(a.ACT_WfCatName); }},
             {u"ACT_WfName", [](const CAction& a) { return CString(a.ACT_WfName); }}}});
    return *c;
}
TableCache<CSchema>& Schemas() {
    static auto* c = new TableCache<CSchema>(
        CacheId::Schemas,
        CacheRows<CSchema>{
            u"SYS_BPS_SCHEMAS", nullptr, u"SCHEMA_Name", 1, {{u"SCHEMA_Name", [](const CSchema& s) {
                                                                  return CString(s.SCHEMA_Name);
                                                              }}}});
    return *c;
}
TableCache<CFormPublish>& FormPublish() {
    // The form name alone is the key; the active version is the value looked up and serves only as
    // the second sort column.
    static auto* c = new TableCache<CFormPublish>(
        CacheId::FormPublish,
        CacheRows<CFormPublish>{
            u"SYS_BPS_FORMPUBLISH",
            nullptr,
            u"PUBLISH_Form,PUBLISH_ActiveVer",
            1,
            {{u"PUBLISH_Form", [](const CFormPublish& p) { return CString(p.PUBLISH_Form); }}}});
    return *c;
}

// The rows of one workflow (a partition of category and name) that match `pred`, in load order.
template <class Rec, class List, class Pred>
void AppendOfWorkflow(const TableCache<Rec>& cache, int slot, const CString& category,
                      const CString& name, List& out, Pred pred) {
    // The view is used only inside this callback. Matching rows are added to `out` as records, so
    // the list does not lean on the cache once the call returns. The list is not emptied here; a
    // caller that wants only these rows does that first.
    cache.ReadIndexed(slot, [&](const typename TableCache<Rec>::View& view) {
        const auto& rows = view.Partition({category.View(), name.View()});
        // Room is made for the whole partition, the most that `pred` can let through. Taking at
        // least twice the old capacity keeps repeated appends to one list cheap: with 10 entries
        // in a capacity of 10 and 3 rows to come, it reserves max(13, 20) = 20, so the next few
        // calls need no reallocation.
        if (out.Vector().capacity() - out.Vector().size() < rows.size())
            out.Vector().reserve(
                std::max(out.Vector().size() + rows.size(), out.Vector().capacity() * 2));
        for (const auto& r : rows)
            if (pred(*r)) out.Add(*r);
    });
}
// The first of them, or an empty record.
template <class Rec, class Pred>
Rec FirstOfWorkflow(const TableCache<Rec>& cache, int slot, const CString& category,
                    const CString& name, Pred pred) {
    // Both returns in the lambda give a Rec by value, so the copy is complete before the callback
    // ends.
    return cache.ReadIndexed(slot, [&](const typename TableCache<Rec>::View& view) {
        // The loop stops at the first match in load order, so the sort columns decide which row
        // wins when several would do.
        for (const auto& r : view.Partition({category.View(), name.View()}))
            if (pred(*r)) return *r;
        // An unknown workflow and a partition without a match end here alike; the caller tells
        // them from a hit by looking at the record.
        return Rec();
    });
}

}  // namespace

CMemWorkflowCats::CMemWorkflowCats(int slot, tessaron::Connection& conn, BOOL force)
    : m_slot(slot) {
    server::WorkflowCats().EnsureLoaded(slot, conn, force);
}

void CMemWorkflowCats::GetAll(CWorkflowCats& out) const {
    // The caller's list is replaced, not extended.
    out.RemoveAll();
    server::AppendAll(server::WorkflowCats(), m_slot, out,
                      [](const CWorkflowCat&) { return true; });
}

// The callback receives null when no category has the name and turns that into a default-built
// record, so callers never handle a pointer.
CWorkflowCat CMemWorkflowCats::FindByName(const CString& name) const {
    return server::WorkflowCats().ReadByKey(
        m_slot, name, [](const CWorkflowCat* c) { return c ? *c : CWorkflowCat(); });
}

CMemWorkflows::CMemWorkflows(int slot, tessaron::Connection& conn, BOOL force) : m_slot(slot) {
    server::Workflows().EnsureLoaded(slot, conn, force);
}

void CMemWorkflows::GetAll(CWorkflows& out) const {
    out.RemoveAll();
    server::AppendAll(server::Workflows(), m_slot, out, [](const CWorkflow&) { return true; });
}

// Category and name together pick the partition, so the predicate has nothing left to decide and
// the first row is the answer.
CWorkflow CMemWorkflows::FindWorkflow(const CString& category, const CString& name) const {
    return server::FirstOfWorkflow<CWorkflow>(server::Workflows(), m_slot, category, name,
                                              [](const CWorkflow&) { return true; });
}

// The list is not emptied here, unlike in GetAll, and the result is the size of the whole list.
// Entries that the caller left in it are counted too.
int CMemWorkflows::GetWorkflowsOfCategory(const CBWorkflowCat& category, CWorkflows& out) const {
    server::AppendGroup(server::Workflows(), m_slot, category.WFCAT_Name, out,
                        [](const CWorkflow&) { return true; });
    return out.GetSize();
}

// --- nodes, links, actions ---------------------------------------------------------------------

CMemNodes::CMemNodes(int slot, tessaron::Connection& conn, BOOL force) : m_slot(slot) {
    server::Nodes().EnsureLoaded(slot, conn, force);
}

void CMemNodes::GetNodesOfWorkflow(CNodes& out, const CBWorkflow& workflow) const {
    out.RemoveAll();
    server::AppendOfWorkflow(server::Nodes(), m_slot, workflow.WF_Cat, workflow.WF_Name, out,
                             [](const CNode&) { return true; });
}

// Nodes load by name, so of several start nodes the one whose name sorts first is returned.
CNode CMemNodes::GetStartNode(const CBWorkflow& workflow) const {
    return server::FirstOfWorkflow<CNode>(server::Nodes(), m_slot, workflow.WF_Cat,
                                          workflow.WF_Name,
                                          [](const CNode& n) { return n.IsStartNode(); });
}

// The node name is not part of the partition key, so the nodes of the workflow are compared one
// after another.
CNode CMemNodes::GetNode(const CBWorkflow& workflow, const CString& name) const {
    return server::FirstOfWorkflow<CNode>(
        server::Nodes(), m_slot, workflow.WF_Cat, workflow.WF_Name,
        [&](const CNode& n) { return KeyEquals(n.NODE_NodeName, name); });
}

CMemLinks::CMemLinks(int slot, tessaron::Connection& conn, BOOL force) : m_slot(slot) {
    server::Links().EnsureLoaded(slot, conn, force);
}

void CMemLinks::GetLinksOfWorkflow(CLinks& out, const CBWorkflow& workflow) const {
    out.RemoveAll();
    server::AppendOfWorkflow(server::Links(), m_slot, workflow.WF_Cat, workflow.WF_Name, out,
                             [](const CLink&) { return true; });
}

CMemActions::CMemActions(int slot, tessaron::Connection& conn, BOOL force) : m_slot(slot) {
    server::Actions().EnsureLoaded(slot, conn, force);
}

// Adds to `out` without emptying it, so the actions of several nodes can be gathered in one list.
// The workflow is taken from the node itself, which must therefore carry its category and workflow
// name as well as its own name.
void CMemActions::GetActionsOfNode(CActions& out, const CBNode& node) const {
    server::AppendOfWorkflow(
        server::Actions(), m_slot, node.NODE_WfCatName, node.NODE_WfName, out,
        [&](const CAction& a) { return KeyEquals(a.ACT_NodeName, node.NODE_NodeName); });
}

// --- schedules and form publishing -------------------------------------------------------------

CMemSchemas::CMemSchemas(int slot, tessaron::Connection& conn, BOOL force) : m_slot(slot) {
    server::Schemas().EnsureLoaded(slot, conn, force);
}

void CMemSchemas::GetAll(CSchemas& out) const {
    out.RemoveAll();
    server::AppendAll(server::Schemas(), m_slot, out, [](const CSchema&) { return true; });
}

// As with the categories, a null row becomes a default-built schedule.
CSchema CMemSchemas::FindByName(const CString& name) const {
    return server::Schemas().ReadByKey(m_slot, name,
                                       [](const CSchema* s) { return s ? *s : CSchema(); });
}

CMemFormPublish::CMemFormPublish(int slot, tessaron::Connection& conn, BOOL force) : m_slot(slot) {
    server::FormPublish().EnsureLoaded(slot, conn, force);
}

// A form without a row and a form with one take the same path; only the number differs. With a row
// (Invoice, 4) the result is 4, and for a form that has no row it is -1.
CBVersion CMemFormPublish::GetActiveVersion(const CString& formCategory) const {
    return server::FormPublish().ReadByKey(m_slot, formCategory, [](const CFormPublish* p) {
        CBVersion v;
        v.Version = p ? p->PUBLISH_ActiveVer : -1;
        return v;
    });
}

}  // namespace tessaron::server
