// Rows of the definition-store families: workflow definitions (0x100D), workflow categories
// and lists (0x1016, 0x1017, 0x1019), nodes and actions (0x101A, 0x1020, 0x102D), forms (0x100B,
// 0x1013 to 0x1015, 0x1022, 0x1025), reports (0x102E to 0x1032) and schedules (0x1034, 0x1035).
//
// Every changing request needs its family's administration right (the rows say which). The
// passwords in adapter nodes go out opened only to sessions that hold the flow right, blank to
// everyone else.
#include <cstdint>
#include <filesystem>

#include "foundation/protocol/RequestCodes.h"
#include "foundation/records/BPException.h"
#include "foundation/records/BPItem.h"
#include "server/definitions/AdapterCredentials.h"
#include "server/definitions/FlowDefinition.h"
#include "server/definitions/FormFiles.h"
#include "server/definitions/Reports.h"
#include "server/definitions/Schedules.h"
#include "server/definitions/Workflow.h"
#include "server/definitions/WorkflowCategory.h"
#include "server/directory/User.h"
#include "server/directory/UserElement.h"
#include "server/dispatch/RequestTable.h"

namespace tessaron::server {

namespace {

using request::Int;
using request::Load;
using request::LoadRest;
using request::LoadRun;
using request::ReplyList;
using request::Text;

namespace reply = protocol::reply;

const std::filesystem::path& Home(const RequestCall& call) {
    return call.folders.home;
}

// A false answer is still a served request: the handler returns normally, so its unit of work ends
// as for a true one. Only a thrown failure gives the error reply.
void ReplyBool(RequestCall& call, BOOL value) {
    call.reply.m_nCode = value ? kReplyTrue : kReplyFalse;
}

// Sets the code and appends one block, leaving blocks already in the reply where they are. A
// handler that answers more than one block therefore has to call in wire order.
void ReplyItem(RequestCall& call, LONG code, const CBPItem& item) {
    call.reply.m_nCode = code;
    call.reply.m_Blocks.AddBPItem(item);
}

// Builds a block of numbers in the order given. The definition stream depends on that order, since
// the reader picks each count by its field index.
CBlock ParamBlock(std::initializer_list<LONG> values) {
    CBlock block;
    tessaron::record::PutValues(block.m_Fields, values);
    return block;
}

// Whether the session's user holds an administration right ("sa" holds every one).
bool SessionHasRight(const RequestCall& call, DWORD right) {
    // Reads the session's own user on the request's connection at each call, so a handler that
    // needs the answer repeatedly keeps it in a local. It serves rows open to everyone, where the
    // right changes what is answered and not whether the request is admitted.
    CUser user;
    user.Open(call.slot, call.conn, call.account);
    return HasRight(user, right);
}

// A client copy's last-write time, high part then low part, from the first parameter block.
std::uint64_t ClientFileTime(const RequestCall& call) {
    // Both parts arrive as signed LONGs. The cast to DWORD before widening keeps a low part with
    // its top bit set from sign-extending over the high part: high 1 and low -1 give 0x1FFFFFFFF,
    // where a direct widening would give all ones. Missing fields read as zero, so a request
    // without them compares against time 0.
    return (static_cast<std::uint64_t>(static_cast<DWORD>(Int(call, 0, 0))) << 32) |
           static_cast<DWORD>(Int(call, 0, 1));
}

// ---- workflow definitions ----

// Reads the definition stream from block `k`: counts, then each node's record, counts and lists,
// then each link's record, count and filter. Counts are trusted only as far as blocks arrived.
void ReadDefinition(const RequestCall& call, int k, CNodes& nodes, CLinks& links) {
    // Int reads a missing block as zero, so without this check a stream that lacks its counts
    // block would pass as a definition with no nodes and no links.
    request::CheckRun(call, k, 1);
    const LONG nodeCount = Int(call, k, 0), linkCount = Int(call, k, 1);
    // A run of -2 is how a negative count gets refused, as in LoadRun. Without it the loops below
    // would simply not run and the definition would be taken as empty. The -1 that means "to the
    // end" for the inner lists is not accepted here.
    if (nodeCount < 0 || linkCount < 0) request::CheckRun(call, k, -2);
    // From here k is the next unread block: first the first node's record, then whatever follows
    // the part just read.
    ++k;
    // Loads the run whose count is field `index` of the counts block `countsBlock`, from block k.
    auto run = [&](auto& list, int countsBlock, int index) {
        using List = std::remove_cvref_t<decltype(list)>;
        // The count is read from its own block, not from k, because k has moved on by the time the
        // second list of a node is loaded.
        const LONG count = Int(call, countsBlock, index);
        // -1: every block to the end.
        list = count == -1 ? LoadRest<List>(call, k) : LoadRun<List>(call, k, count);
        // Advances by what was loaded and not by the count, which may be -1. After such a run k
        // stands at the end of the request, so a further node or link fails its check for two
        // blocks.
        k += list.GetSize();
    };
    // With the stream starting at block 2, the first node's record is block 3 and its counts block
    // 4. Counts of 2, 1, 0, 0, 0 make blocks 5 and 6 its actions and block 7 its receptor, so the
    // next node starts at block 8. An inflated node count ends at the first node whose blocks did
    // not arrive; nothing is sized from it.
    for (LONG i = 0; i < nodeCount; ++i) {
        // The record and its counts block must both be there. A missing counts block would read as
        // five zeros, and the node would be saved without its lists.
        request::CheckRun(call, k, 2);
        CNode n = Load<CNode>(call, k);
        // Fixed before k moves, since each run below advances k while all five still read their
        // count from this block.
        const int counts = k + 1;
        k += 2;
        // The lists lie in the stream one after another without markers, so these five calls must
        // keep the order of the counts and the order in which WorkflowLoadFlowDefine writes them.
        run(n.m_Actions, counts, 0);
        run(n.m_Receptors, counts, 1);
        run(n.m_MailTo, counts, 2);
        run(n.m_MailCc, counts, 3);
        run(n.m_MailBcc, counts, 4);
        nodes.Add(n);
    }
    // Links follow the last node directly and have the same shape, a record and a counts block,
    // but with a single list. A link with two filter entries takes four blocks.
    for (LONG i = 0; i < linkCount; ++i) {
        request::CheckRun(call, k, 2);
        CLink l = Load<CLink>(call, k);
        const int counts = k + 1;
        k += 2;
        run(l.m_InitiatorFilter, counts, 0);
        links.Add(l);
    }
}

// The workflow is block 1 and the stream starts at block 2, which is why the row asks for three
// blocks; block 0 is not read. The whole stream is read before anything is stored, so a malformed
// one is refused before the definition is touched.
void WorkflowSaveFlowDefine(RequestCall& call) {
    const CWorkflow wf = Load<CWorkflow>(call, 1);
    CNodes nodes;
    CLinks links;
    ReadDefinition(call, 2, nodes, links);
    // Sealing has to come before SaveFlowDefine, because the nodes are stored as they stand at
    // that call.
    for (CNode& n : nodes) SealCredentials(Home(call), n);
    workflow::SaveFlowDefine(call.conn, wf, nodes, links);
    call.reply.m_nCode = kReplyTrue;
}

// The row asks for no right, so sessions without the flow right load definitions too; the right
// decides only how the adapter credentials go out. The reply uses the layout ReadDefinition reads,
// so a change to one needs the same change in the other.
void WorkflowLoadFlowDefine(RequestCall& call) {
    CWorkflow wf = Load<CWorkflow>(call, 1);
    workflow::LoadFullFlowDefine(call.slot, call.conn, wf);
    // Looked up once here, since each lookup opens the user and the answer is the same for every
    // node.
    const bool flowRight = SessionHasRight(call, kRightFlow);
    CBlocks& out = call.reply.m_Blocks;
    call.reply.m_nCode = reply::kFlowDefine;
    // Counts ahead the blocks the loops below add: one for the header, two for each node or link,
    // and one for each list entry. One node with two actions and one receptor, plus one link
    // without a filter, make 1 + 5 + 2 = 8. A block added to the layout must be counted here as
    // well.
    int blocks = out.GetSize() + 1;
    for (const CNode& n : wf.m_Nodes)
        blocks += 2 + n.m_Actions.GetSize() + n.m_Receptors.GetSize() + n.m_MailTo.GetSize() +
                  n.m_MailCc.GetSize() + n.m_MailBcc.GetSize();
    for (const CLink& l : wf.m_Links) blocks += 2 + l.m_InitiatorFilter.GetSize();
    out.Reserve(blocks);
    // The header ReadDefinition expects first: the node count in field 0, the link count in field
    // 1.
    out.Add(ParamBlock({wf.m_Nodes.GetSize(), wf.m_Links.GetSize()}));
    // The loop takes nodes by non-const reference because CredentialsForSession works on the node
    // itself. It must run before AddBPItem puts the node into the reply, or the credentials would
    // go out as loaded.
    for (CNode& n : wf.m_Nodes) {
        CredentialsForSession(Home(call), n, flowRight);
        out.AddBPItem(n);
        // Field order here is the index order 0 to 4 that ReadDefinition passes to its runs, and
        // the lists below follow in the same order.
        out.Add(ParamBlock({n.m_Actions.GetSize(), n.m_Receptors.GetSize(), n.m_MailTo.GetSize(),
                            n.m_MailCc.GetSize(), n.m_MailBcc.GetSize()}));
        out.AddBPItems(n.m_Actions);
        out.AddBPItems(n.m_Receptors);
        out.AddBPItems(n.m_MailTo);
        out.AddBPItems(n.m_MailCc);
        out.AddBPItems(n.m_MailBcc);
    }
    for (const CLink& l : wf.m_Links) {
        out.AddBPItem(l);
        out.Add(ParamBlock({l.m_InitiatorFilter.GetSize()}));
        out.AddBPItems(l.m_InitiatorFilter);
    }
}

// The call leaves its result in the workflow's m_UserElements, and that list alone is answered,
// not the workflow.
void WorkflowGetUESInitiatorFilter(RequestCall& call) {
    CWorkflow wf = Load<CWorkflow>(call, 0);
    workflow::GetUESInitiatorFilter(call.slot, call.conn, wf);
    ReplyList(call, reply::kUserElements, wf.m_UserElements);
}

// Answers with the workflow read back on the request's own connection, so the client gets what is
// stored after the change and not an echo of what it sent.
void ReplyWorkflow(RequestCall& call, const CString& category, const CString& name) {
    const CWorkflow stored = workflow::Open(call.slot, call.conn, category, name);
    ReplyItem(call, reply::kWorkflow, static_cast<const CBWorkflow&>(stored));
}

void WorkflowUpdate(RequestCall& call) {
    CWorkflow wf = Load<CWorkflow>(call, 0);
    // Overwrites whatever modifier the client put into the record, so a session can record a
    // change under its own account only. WorkflowInsert does the same with the creator.
    wf.WF_Modifier = call.account;
    // Every block after the workflow is a permission. The row asks for one block only, so a
    // request without permissions reaches Update with an empty list.
    CUserElements permissions = LoadRest<CUserElements>(call, 1);
    workflow::Update(call.conn, wf, permissions);
    ReplyWorkflow(call, wf.WF_Cat, wf.WF_Name);
}

// Block 0 holds the parameter handed on to Insert, block 1 the workflow, and the blocks from 2 on
// its permissions, so everything stands one block later than in WorkflowUpdate.
void WorkflowInsert(RequestCall& call) {
    CWorkflow wf = Load<CWorkflow>(call, 1);
    wf.WF_Creator = call.account;
    CUserElements permissions = LoadRest<CUserElements>(call, 2);
    workflow::Insert(call.conn, wf, permissions, Int(call, 0, 0));
    ReplyWorkflow(call, wf.WF_Cat, wf.WF_Name);
}

void WorkflowRename(RequestCall& call) {
    const CWorkflow wf = Load<CWorkflow>(call, 1);
    const CString newName = Text(call, 0, 0);
    workflow::Rename(call.conn, wf, newName, Int(call, 0, 1));
    // The read-back needs the new name, as wf still holds the name the client sent.
    ReplyWorkflow(call, wf.WF_Cat, newName);
}

// A session without the flow right that names another account is not refused: the name is dropped
// and the answer is about the session's own account.
void WorkflowCanStart(RequestCall& call) {
    // Sessions without the flow right learn their own rights only.
    const CString account = SessionHasRight(call, kRightFlow) ? Text(call, 0, 0) : call.account;
    ReplyBool(call, workflow::CanStart(call.slot, call.conn, call.taskServices,
                                       Load<CWorkflow>(call, 1), account));
}

void WorkflowDelete(RequestCall& call) {
    workflow::Delete(call.conn, Load<CWorkflow>(call, 0));
    call.reply.m_nCode = kReplyTrue;
}

// ---- categories and lists ----

void ReplyWorkflowRecords(RequestCall& call, const CWorkflows& list) {
    call.reply.m_nCode = reply::kWorkflows;
    for (const CWorkflow& wf : list)
        call.reply.m_Blocks.AddBPItem(static_cast<const CBWorkflow&>(wf));
}

void CategoriesOpen(RequestCall& call) {
    CWorkflowCats categories;
    workflows::OpenCategories(call.slot, call.conn, categories);
    ReplyList(call, reply::kWorkflowCats, categories);
}

void CategoryGetChildWorkflows(RequestCall& call) {
    CWorkflows list;
    workflowcat::GetChildWorkflows(call.slot, call.conn, Load<CWorkflowCat>(call, 0), list);
    ReplyWorkflowRecords(call, list);
}

// The row asks for no blocks, so an empty request reaches Delete with an empty list.
void WorkflowsDelete(RequestCall& call) {
    workflows::Delete(call.conn, LoadRest<CWorkflows>(call, 0));
    call.reply.m_nCode = kReplyTrue;
}

// Copy and move differ only in the flag. Block 0 holds the two parameters and the workflows start
// at block 1; the answer lists what CopyTo put into `created`, not the workflows the client named.
void WorkflowsCopy(RequestCall& call, bool move) {
    CWorkflows created;
    workflows::CopyTo(call.slot, call.conn, Home(call), LoadRest<CWorkflows>(call, 1),
                      Text(call, 0, 0), Int(call, 0, 1), move, created);
    ReplyWorkflowRecords(call, created);
}
// A request row holds a plain function pointer that takes only the call, so the flag needs one
// wrapper for each code.
void WorkflowsCopyTo(RequestCall& call) {
    WorkflowsCopy(call, false);
}
void WorkflowsMoveTo(RequestCall& call) {
    WorkflowsCopy(call, true);
}

void WorkflowsOpen(RequestCall& call) {
    CWorkflows list;
    workflows::Open(call.slot, call.conn, list);
    ReplyWorkflowRecords(call, list);
}

void CategoryInsert(RequestCall& call) {
    const CWorkflowCat category = Load<CWorkflowCat>(call, 1);
    workflowcat::Insert(call.conn, category, Int(call, 0, 0));
    // Read back by name inside the same transaction, so the row just written is visible before it
    // is committed.
    ReplyItem(call, reply::kWorkflowCat,
              workflowcat::Open(call.slot, call.conn, category.WFCAT_Name));
}

void CategoryDelete(RequestCall& call) {
    workflowcat::Delete(call.conn, Load<CWorkflowCat>(call, 0));
    call.reply.m_nCode = kReplyTrue;
}

void CategoryRename(RequestCall& call) {
    const CString newName = Text(call, 0, 0);
    workflowcat::Rename(call.conn, Load<CWorkflowCat>(call, 1), newName, Int(call, 0, 1));
    ReplyItem(call, reply::kWorkflow, workflowcat::Open(call.slot, call.conn, newName));
}

// ---- nodes and actions ----

void WorkflowGetStartNode(RequestCall& call) {
    CNode start = workflow::GetStartNode(call.slot, call.conn, Load<CWorkflow>(call, 0));
    // A start node can carry adapter credentials like any other node, so it gets the same
    // treatment as in WorkflowLoadFlowDefine before it goes out. Any new reply that sends a node
    // needs this step too.
    CredentialsForSession(Home(call), start, SessionHasRight(call, kRightFlow));
    ReplyItem(call, reply::kNode, start);
}

// Answers one block with one field, the form file that the node in block 0 resolves to. The node
// itself is not sent, so no credentials have to be handled.
void NodeGetFormFile(RequestCall& call) {
    call.reply.m_nCode = reply::kFormFile;
    CBlock block;
    block.m_Fields.Add(
        CField(node::GetFormFile(call.slot, call.conn, Home(call), Load<CNode>(call, 0))));
    call.reply.m_Blocks.Add(block);
}

void NodeGetActions(RequestCall& call) {
    CNode n = Load<CNode>(call, 0);
    node::GetActions(call.slot, call.conn, n);
    ReplyList(call, reply::kActions, n.m_Actions);
}

void ActionIsHQAction(RequestCall& call) {
    ReplyBool(call, action::IsHQAction(call.slot, call.conn, Load<CAction>(call, 0)));
}

// ---- forms ----

CForm FormOfBlocks(const RequestCall& call, int first) {
    return CForm(Load<CFormCat>(call, first).Name, Load<CVersion>(call, first + 1).Version,
                 Load<CFormShape>(call, first + 2).Name);
}

void FormCatsOpen(RequestCall& call) {
    CFormCats categories;
    categories.Open(Home(call));
    ReplyList(call, reply::kFormCats, categories);
}

void FormCatsDelete(RequestCall& call) {
    LoadRest<CFormCats>(call, 0).Delete(Home(call));
    call.reply.m_nCode = reply::kFormCats;
}

void FormCatGetVersions(RequestCall& call) {
    CVersions versions;
    Load<CFormCat>(call, 0).GetVersions(Home(call), versions);
    ReplyList(call, reply::kVersions, versions);
}

void FormCatGetCurVersion(RequestCall& call) {
    ReplyItem(call, reply::kCurVersion,
              Load<CFormCat>(call, 0).GetCurVersion(call.slot, call.conn, Home(call)));
}

// Category first, then version; FormCatSetCurVersion takes them the other way round.
void FormCatGetShapes(RequestCall& call) {
    CFormShapes shapes;
    Load<CFormCat>(call, 0).GetShapes(Home(call), Load<CVersion>(call, 1), shapes);
    ReplyList(call, reply::kFormShapes, shapes);
}

void FormSourceLoad(RequestCall& call) {
    CFormSource source;
    source.LoadFormFile(Home(call), FormOfBlocks(call, 0));
    ReplyItem(call, reply::kFormSource, source);
}

// Blocks 0 to 2 name the form and block 3 holds its source, so the row asks for four blocks. With
// fewer, the source would load as an empty record and be saved as such.
void FormSourceSave(RequestCall& call) {
    Load<CFormSource>(call, 3).SaveFormFile(Home(call), FormOfBlocks(call, 0));
    call.reply.m_nCode = kReplyTrue;
}

void FormNew(RequestCall& call) {
    FormOfBlocks(call, 0).New(Home(call));
    // The answer is a freshly constructed source, not one read back from the form just made.
    ReplyItem(call, reply::kFormSource, CFormSource());
}

// Here the form comes as one record in block 0, unlike FormNew, which takes it in three blocks.
void FormDelete(RequestCall& call) {
    Load<CForm>(call, 0).Delete(Home(call));
    call.reply.m_nCode = kReplyTrue;
}

void FormRenameShape(RequestCall& call) {
    CForm form = Load<CForm>(call, 1);
    form.RenameShape(Home(call), Text(call, 0, 0));
    // The form is answered as it stands after RenameShape, under the plain true code instead of a
    // code of its own.
    ReplyItem(call, kReplyTrue, form);
}

// Block 0 holds the client copy's time and block 1 the form. The answer is the true or false code
// plus one block with the `exists` flag.
void FormIsNeedUpdate(RequestCall& call) {
    int exists = 0;
    // IsNeedUpdate sets `exists` through the pointer, so this must run before the flag is put into
    // the reply below. The flag stays 0 if the call leaves it alone.
    ReplyBool(call, Load<CForm>(call, 1).IsNeedUpdate(Home(call), ClientFileTime(call), &exists));
    call.reply.m_Blocks.Add(ParamBlock({exists}));
}

void FormExists(RequestCall& call) {
    ReplyBool(call, Load<CForm>(call, 0).Exists(Home(call)));
}

void FormCatInsert(RequestCall& call) {
    const CFormCat category = Load<CFormCat>(call, 0);
    category.Insert(call.conn, Home(call));
    // Sends back the record as the client gave it; unlike the workflow inserts, nothing is read
    // back.
    ReplyItem(call, reply::kFormCat, category);
}

void FormCatDelete(RequestCall& call) {
    Load<CFormCat>(call, 0).Delete(Home(call));
    call.reply.m_nCode = kReplyTrue;
}

void FormCatRename(RequestCall& call) {
    CFormCat category = Load<CFormCat>(call, 1);
    category.Rename(call.conn, Home(call), Text(call, 0, 0));
    ReplyItem(call, reply::kFormCat, category);
}

void FormCatIsCurVersionUseLast(RequestCall& call) {
    ReplyBool(call, Load<CFormCat>(call, 0).IsCurVersionUseLast(call.slot, call.conn));
}

void FormCatSetCurVersionUseLast(RequestCall& call) {
    Load<CFormCat>(call, 0).SetCurVersionUseLast(call.conn);
    call.reply.m_nCode = kReplyTrue;
}

void FormCatSetCurVersion(RequestCall& call) {
    // The version comes first, then the category.
    Load<CFormCat>(call, 1).SetCurVersion(call.conn, Load<CVersion>(call, 0));
    call.reply.m_nCode = kReplyTrue;
}

// ---- reports ----

void ReportCatsOpen(RequestCall& call) {
    CReportCats categories;
    categories.Open(Home(call));
    ReplyList(call, reply::kReportCats, categories);
}

// The category is a plain name in field 0, not a record. The row asks for no blocks, and without
// one the name is empty and is handed on like that.
void ReportsOpen(RequestCall& call) {
    CReports reports;
    CReportCat(Text(call, 0, 0)).GetChildReports(Home(call), reports);
    ReplyList(call, reply::kReports, reports);
}

// Takes the same blocks as FormIsNeedUpdate but answers the code alone, without an `exists` block.
void ReportIsNeedUpdate(RequestCall& call) {
    ReplyBool(call, Load<CReport>(call, 1).IsNeedUpdate(Home(call), ClientFileTime(call)));
}

void ReportCatInsert(RequestCall& call) {
    const CReportCat category = Load<CReportCat>(call, 0);
    category.Insert(Home(call));
    ReplyItem(call, reply::kReportCat, category);
}

void ReportCatRename(RequestCall& call) {
    CReportCat category = Load<CReportCat>(call, 1);
    category.Rename(Home(call), Text(call, 0, 0));
    ReplyItem(call, reply::kReportCat, category);
}

void ReportCatDelete(RequestCall& call) {
    Load<CReportCat>(call, 0).Delete(Home(call));
    call.reply.m_nCode = kReplyTrue;
}

void ReportDelete(RequestCall& call) {
    Load<CReport>(call, 0).Delete(Home(call));
    call.reply.m_nCode = kReplyTrue;
}

// ---- schedules ----

void ReplySchedule(RequestCall& call, const CString& name) {
    ReplyItem(call, reply::kSchema, schema::Open(call.slot, call.conn, name));
}

void ScheduleInsert(RequestCall& call) {
    CSchema schedule = Load<CSchema>(call, 1);
    CUserElements receivers = LoadRest<CUserElements>(call, 2);
    schema::Insert(call.conn, schedule, receivers, Int(call, 0, 0));
    ReplySchedule(call, schedule.SCHEMA_Name);
}

// The blocks after the schedule are its receivers. Update takes them by pointer, and here that
// pointer is never null: a request without receivers passes an empty list.
void ScheduleUpdate(RequestCall& call) {
    CSchema schedule = Load<CSchema>(call, 0);
    CUserElements receivers = LoadRest<CUserElements>(call, 1);
    schema::Update(call.conn, schedule, &receivers);
    ReplySchedule(call, schedule.SCHEMA_Name);
}

void ScheduleDelete(RequestCall& call) {
    schema::Delete(call.conn, Load<CSchema>(call, 0));
    call.reply.m_nCode = kReplyTrue;
}

void ScheduleRename(RequestCall& call) {
    const CString newName = Text(call, 0, 0);
    schema::Rename(call.conn, Load<CSchema>(call, 1), newName, Int(call, 0, 1));
    ReplySchedule(call, newName);
}

void ScheduleGetUserElements(RequestCall& call) {
    CUserElements receivers;
    schema::GetUserElements(call.slot, call.conn, Load<CSchema>(call, 0), receivers);
    ReplyList(call, reply::kUserElements, receivers);
}

void SchedulesOpen(RequestCall& call) {
    CSchemas schedules;
    schemas::Open(call.slot, call.conn, schedules);
    ReplyList(call, reply::kSchemas, schedules);
}

void SchedulesDelete(RequestCall& call) {
    schemas::Delete(call.conn, LoadRest<CSchemas>(call, 0));
    call.reply.m_nCode = kReplyTrue;
}

using S = SelfRule;

// The rows name their codes from the request-code header.
using namespace protocol::request;

// code, operation, right, who may send it without the right, blocks read at least, marks
constexpr RequestRow kRows[] = {
    {kWorkflowSaveFlowDefine, WorkflowSaveFlowDefine, kRightFlow, S::kNone, 3, 0},
    {kWorkflowLoadFlowDefine, WorkflowLoadFlowDefine, kRightNone, S::kNone, 2, 0},
    {kWorkflowGetUESInitiatorFilter, WorkflowGetUESInitiatorFilter, kRightNone, S::kNone, 1, 0},
    {kWorkflowUpdate, WorkflowUpdate, kRightFlow, S::kNone, 1, 0},
    {kWorkflowInsert, WorkflowInsert, kRightFlow, S::kNone, 2, 0},
    {kWorkflowRename, WorkflowRename, kRightFlow, S::kNone, 2, 0},
    {kWorkflowCanStart, WorkflowCanStart, kRightNone, S::kNone, 2, 0},
    {kWorkflowDelete, WorkflowDelete, kRightFlow, S::kNone, 1, 0},

    {kWorkflowCatsOpen, CategoriesOpen, kRightNone, S::kNone, 0, 0},
    {kWorkflowCatGetChildWorkflows, CategoryGetChildWorkflows, kRightNone, S::kNone, 1, 0},
    {kWorkflowsDelete, WorkflowsDelete, kRightFlow, S::kNone, 0, 0},
    {kWorkflowsCopyTo, WorkflowsCopyTo, kRightFlow, S::kNone, 1, 0},
    {kWorkflowsMoveTo, WorkflowsMoveTo, kRightFlow, S::kNone, 1, 0},
    {kWorkflowsOpen, WorkflowsOpen, kRightNone, S::kNone, 0, 0},
    {kWorkflowCatInsert, CategoryInsert, kRightFlow, S::kNone, 2, 0},
    {kWorkflowCatDelete, CategoryDelete, kRightFlow, S::kNone, 1, 0},
    {kWorkflowCatRename, CategoryRename, kRightFlow, S::kNone, 2, 0},

    {kWorkflowGetStartNode, WorkflowGetStartNode, kRightNone, S::kNone, 1, 0},
    {kNodeGetFormFile, NodeGetFormFile, kRightNone, S::kNone, 1, 0},
    {kNodeGetActions, NodeGetActions, kRightNone, S::kNone, 1, 0},
    {kActionIsHQAction, ActionIsHQAction, kRightNone, S::kNone, 1, 0},

    {kFormCatsOpen, FormCatsOpen, kRightNone, S::kNone, 0, 0},
    {kFormCatsDelete, FormCatsDelete, kRightForm, S::kNone, 0, 0},
    {kFormCatGetVersions, FormCatGetVersions, kRightNone, S::kNone, 1, 0},
    {kFormCatGetCurVersion, FormCatGetCurVersion, kRightNone, S::kNone, 1, 0},
    {kFormCatGetShapes, FormCatGetShapes, kRightNone, S::kNone, 2, 0},
    {kFormSourceLoadFormFile, FormSourceLoad, kRightNone, S::kNone, 3, 0},
    {kFormSourceSaveFormFile, FormSourceSave, kRightForm, S::kNone, 4, 0},
    {kFormNew, FormNew, kRightForm, S::kNone, 3, 0},
    {kFormDelete, FormDelete, kRightForm, S::kNone, 1, 0},
    {kFormRenameShape, FormRenameShape, kRightForm, S::kNone, 2, 0},
    {kFormIsNeedUpdate, FormIsNeedUpdate, kRightNone, S::kNone, 2, 0},
    {kFormExists, FormExists, kRightNone, S::kNone, 1, 0},
    {kFormCatInsert, FormCatInsert, kRightForm, S::kNone, 1, 0},
    {kFormCatDelete, FormCatDelete, kRightForm, S::kNone, 1, 0},
    {kFormCatRename, FormCatRename, kRightForm, S::kNone, 2, 0},
    {kFormCatIsCurVersionUseLast, FormCatIsCurVersionUseLast, kRightNone, S::kNone, 1, 0},
    {kFormCatSetCurVersionUseLast, FormCatSetCurVersionUseLast, kRightForm, S::kNone, 1, 0},
    {kFormCatSetCurVersion, FormCatSetCurVersion, kRightForm, S::kNone, 2, 0},

    {kReportCatsOpen, ReportCatsOpen, kRightNone, S::kNone, 0, 0},
    {kReportsOpen, ReportsOpen, kRightNone, S::kNone, 0, 0},
    {kReportIsNeedUpdate, ReportIsNeedUpdate, kRightNone, S::kNone, 2, 0},
    {kReportCatInsert, ReportCatInsert, kRightReport, S::kNone, 1, 0},
    {kReportCatRename, ReportCatRename, kRightReport, S::kNone, 2, 0},
    {kReportCatDelete, ReportCatDelete, kRightReport, S::kNone, 1, 0},
    {kReportDelete, ReportDelete, kRightReport, S::kNone, 1, 0},

    {kSchemaInsert, ScheduleInsert, kRightSchema, S::kNone, 2, 0},
    {kSchemaUpdate, ScheduleUpdate, kRightSchema, S::kNone, 1, 0},
    {kSchemaDelete, ScheduleDelete, kRightSchema, S::kNone, 1, 0},
    {kSchemaRename, ScheduleRename, kRightSchema, S::kNone, 2, 0},
    {kSchemaGetUserElements, ScheduleGetUserElements, kRightNone, S::kNone, 1, 0},
    {kSchemasOpen, SchedulesOpen, kRightNone, S::kNone, 0, 0},
    {kSchemasDelete, SchedulesDelete, kRightSchema, S::kNone, 0, 0},
};

}  // namespace

// The span views a constant array of static storage, so it stays valid as long as the server runs.
// The rows set only their first six fields: all of them, the reading ones too, run as kWrite on
// the worker and name no task to check. Block counts must cover the highest block an operation
// needs, because the helpers read a missing block as zero or empty.
std::span<const RequestRow> DefinitionRequestRows() {
    return kRows;
}

}  // namespace tessaron::server
