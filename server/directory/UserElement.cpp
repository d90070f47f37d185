/*
 * Stores rules that describe users (an account, a group's leaders, a role, a form field) and
 * resolves them to lists of users. A rule is filed under its owner by a category and up to four
 * keys, which the InsertAs methods set before Insert writes the row. For reading, OpenOfOwner
 * selects rules from the user elements cache, and GetUsers finds the base users of each and
 * applies its relation to them. GetReceptors also takes out excluded users and duplicates. The
 * functions at the end delete or rename rows when an owner, account, role or group changes, and
 * report each write through ElementsWritten.
 */
#include "server/directory/UserElement.h"

#include <iterator>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "foundation/records/BPException.h"
#include "server/directory/DirectorySql.h"
#include "server/directory/Group.h"
#include "server/directory/MemCaches.h"
#include "server/directory/Role.h"
#include "server/directory/TaskServices.h"
#include "server/directory/User.h"
#include "server/directory/ValueLimits.h"
#include "server/store/RecordRows.h"
#include "server/store/TableCache.h"

namespace tessaron::server {

using server::BoundText;
using server::ColumnRule;
using server::ExecSql;
using server::KeyEquals;
using tessaron::Connection;

namespace {

// The user types whose users depend on a task (and values outside the table).
bool DependsOnTask(LONG userType) {
    // Values below zero or above kLastUserType count as dependent, so the row constructor clears
    // their two start bits as well.
    return userType == tessaron::kUserTypeInitiator || userType == tessaron::kUserTypeStepHandler ||
           userType == tessaron::kUserTypeFormField ||
           userType == tessaron::kUserTypeParticipants || userType < 0 ||
           userType > tessaron::kLastUserType;
}

// The table holds the category as this text while the code works with its number, so statements
// that filter on UE_Cat must pass the number through here.
CString CatName(int category) {
    return CBUserElement::CatIDToType(category);
}

// SYS_BPS_USERELEMENTS (and UE_Ord), one column per field; the category is kept by its name.
constexpr server::Column<CBUserElement> kElementColumns[] = {
    {"UE_Cat", ColumnRule::kOwn, u"UE_Cat",
     [](const server::Row& row, const char16_t* column, CBUserElement& e) {
         CString category;
         server::ReadText(row, column, category);
         e.UE_Cat = CBUserElement::CatTypeToID(category);
     },
     [](const CBUserElement& e, const char16_t* column, RowValues& values) {
         values.Add(column, server::BoundText(CatName(e.UE_Cat)));
     }},
    {"UE_CatSPM1"},
    {"UE_CatSPM2"},
    {"UE_CatSPM3"},
    {"UE_CatSPM4"},
    {"UE_UserType"},
    {"UE_SPM1"},
    {"UE_SPM2"},
    {"UE_SPM3"},
    {"UE_RelType"},
    {"UE_RelSPM1"},
    {"UE_Flag"},
};
// Fails the build if a field of CBUserElement has no entry above. UE_Ord is not a field of the
// record, which is why Insert adds it by hand.
static_assert(server::CoversFields(kElementColumns));

// Each entry gives a column with its value before and after the write. Deletes and inserts repeat
// the same value, renames give the old and the new one, so that rows under both keys are covered.
void ElementsWritten(Connection& conn, std::vector<server::WrittenRows> where) {
    server::RowsWritten(conn, server::CacheId::UserElements, std::move(where));
}

// Opens the user of an account and appends it when valid.
void AddUser(int slot, Connection& conn, const CString& account, CUsers& list) {
    // An account that matches no user is dropped without an error, so a rule naming a user who is
    // gone adds nobody. Open also tries the domain prefix, so the account added can differ from
    // the text given.
    CUser u;
    u.Open(slot, conn, account);
    if (u.IsValid()) list.Add(u);
}

// The accounts in a task's form field `form`.`field`, separated by semicolons.
void AddFormFieldUsers(int slot, Connection& conn, server::TaskServices& tasks, const CBTask& task,
                       const CString& form, const CString& field, CUsers& list) {
    // Built up front because the error below names the field as "form.field".
    const CString name = FormatString(CString(u"%s.%s"), form, field);
    CComVariant value;
    tasks.FormFieldValue(conn, task.TASK_ID, form, field, value);
    // Anything but text is an error, an empty variant included; an empty text passes and simply
    // yields no users.
    if (value.vt != VT_BSTR) throw CBPException(kErrFormFieldNotText, name);
    CString text = value.bstrVal;
    text.TrimRight();
    int start = 0;
    // The test is <= so that the piece after the last semicolon is handled too. "u1; u2;" has
    // length 7: the pieces are "u1", " u2" (trimmed to "u2") and an empty one at start 7, which is
    // skipped; start then becomes 8 and the loop ends.
    while (start <= text.GetLength()) {
        int end = text.Find(u';', start);
        if (end < 0) end = text.GetLength();
        CString piece = text.Mid(start, end - start);
        piece.Trim();
        if (!piece.IsEmpty()) AddUser(slot, conn, piece, list);
        start = end + 1;
    }
}

// Which leaders of a group: the group's own with a job title, those of the group and the groups
// below, or those of them with the job title.
enum class LeadersOf { kThisGroupTitled, kTree, kTreeTitled };

// Adds the valid users among the chosen leaders to `list`; an unknown group adds nobody. `title`
// has no effect with kTree.
void AddGroupLeaders(int slot, Connection& conn, const CString& group, LeadersOf which,
                     const CString& title, CUsers& list) {
    CGroup g;
    g.Open(slot, conn, group);
    if (!g.IsValid()) return;
    CGroupLeaders leaders;
    if (which == LeadersOf::kThisGroupTitled) {
        g.GetLeadersByTitle(slot, conn, leaders, title);
    } else {
        g.GetAllLeaders(slot, conn, leaders);
    }
    // GetAllLeaders takes no title, so the leaders of the whole tree are fetched first and
    // filtered here. If a tree has three leaders and one has the title, that one remains.
    if (which == LeadersOf::kTreeTitled) {
        CGroupLeaders withTitle;
        for (const CGroupLeader& l : leaders)
            if (KeyEquals(l.GPLD_JobTitle, title)) withTitle.Add(l);
        leaders = withTitle;
    }
    leaders.GetValidUsers(slot, conn, list);
}

// The members of a group and the groups below.
void AddGroupMembers(int slot, Connection& conn, const CString& group, CUsers& list) {
    // As with leaders, a group that cannot be opened adds nobody and raises no error.
    CGroup g;
    g.Open(slot, conn, group);
    if (!g.IsValid()) return;
    CGroupMembers members;
    g.GetAllMembers(slot, conn, members);
    members.GetValidUsers(slot, conn, list);
}

// The users related to each of `base` by the relation (self: the users themselves).
void AddRelated(int slot, Connection& conn, LONG relation, const CString& title, const CUsers& base,
                CUsers& list) {
    // `title` changes its meaning with the relation: for leaders it is a job title, for co-workers
    // the group type that GetCoWorkers filters on. Results are appended per base user, so two
    // users with the same supervisor can yield that supervisor twice. An unknown relation adds
    // nobody.
    switch (relation) {
        case tessaron::kRelationSelf:
            list.Append(base);
            break;
        case tessaron::kRelationSupervisors:
            for (const CUser& u : base) u.GetSupervisors(slot, conn, list);
            break;
        case tessaron::kRelationLeaders:
            for (const CUser& u : base) u.GetLeaders(slot, conn, title, list);
            break;
        case tessaron::kRelationCoWorkers:
            for (const CUser& u : base) u.GetCoWorkers(slot, conn, title, list);
            break;
        default:
            break;
    }
}

}  // namespace

// The mask depends on UE_UserType, so it can be applied only after the row is read. It clears the
// lowest bit and bit 16: a flag of 0x00010003 becomes 0x00000002. This affects elements built from
// a row, not those a caller fills in by itself.
CUserElement::CUserElement(const tessaron::server::Row& row) {
    server::ReadRow(row, *this, kElementColumns);
    // A start has no task yet: elements that need one neither grant nor refuse it.
    if (DependsOnTask(UE_UserType)) UE_Flag &= ~static_cast<LONG>(0x00010001);
}

// Expects the owner keys to be set already, as the InsertAs methods do through FileUnder. `order`
// goes to UE_Ord and is not kept in the element.
void CUserElement::Insert(Connection& conn, int order) {
    server::CheckRecordText("SYS_BPS_USERELEMENTS", *this);
    RowValues row = server::WriteRow(*this, kElementColumns);
    row.Add(u"UE_Ord", CComVariant(order));
    ExecSql(conn, row.InsertInto(u"SYS_BPS_USERELEMENTS"));
    const CString cat = CatName(UE_Cat);
    // Names the category and the first two keys, the columns by which the deletes and renames
    // below find an owner's rows.
    ElementsWritten(conn, {{u"UE_Cat", cat, cat},
                           {u"UE_CatSPM1", UE_CatSPM1, UE_CatSPM1},
                           {u"UE_CatSPM2", UE_CatSPM2, UE_CatSPM2}});
}

namespace {
// Sets all four keys, including those an owner does not use, so an element that was filed under
// another owner before carries nothing over from it.
void FileUnder(CUserElement& e, int category, const CString& k1, const CString& k2,
               const CString& k3) {
    e.UE_Cat = category;
    e.UE_CatSPM1 = k1;
    e.UE_CatSPM2 = k2;
    e.UE_CatSPM3 = k3;
    e.UE_CatSPM4.Empty();
}
}  // namespace

CString LinkFilterKey(const CBLink& link) {
    // "from node\action\to node", built in one allocation: a definition read makes one per link.
    const std::u16string_view parts[] = {link.LINK_FromNodeName.View(),
                                         link.LINK_FromActionName.View(),
                                         link.LINK_ToNodeName.View()};
    std::u16string key;
    // The 2 is for the two backslashes: "A", "Submit" and "B" give "A\Submit\B", 1 + 6 + 1 + 2 =
    // 10 characters.
    key.reserve(parts[0].size() + parts[1].size() + parts[2].size() + 2);
    for (std::size_t i = 0; i < std::size(parts); ++i) {
        if (i > 0) key += u'\\';
        key += parts[i];
    }
    return CString(std::move(key));
}

// A node's elements are filed by workflow category, workflow name and node name; the To, Cc and
// Bcc variants differ just in the category. The calls change the owner fields of this element
// before writing it.
void CUserElement::InsertAsReceptor(Connection& conn, const CBNode& n, int order) {
    FileUnder(*this, server::kUeReceptor, n.NODE_WfCatName, n.NODE_WfName, n.NODE_NodeName);
    Insert(conn, order);
}
void CUserElement::InsertAsTo(Connection& conn, const CBNode& n, int order) {
    FileUnder(*this, server::kUeTo, n.NODE_WfCatName, n.NODE_WfName, n.NODE_NodeName);
    Insert(conn, order);
}
void CUserElement::InsertAsCc(Connection& conn, const CBNode& n, int order) {
    FileUnder(*this, server::kUeCc, n.NODE_WfCatName, n.NODE_WfName, n.NODE_NodeName);
    Insert(conn, order);
}
void CUserElement::InsertAsBcc(Connection& conn, const CBNode& n, int order) {
    FileUnder(*this, server::kUeBcc, n.NODE_WfCatName, n.NODE_WfName, n.NODE_NodeName);
    Insert(conn, order);
}
// Uses the same first two keys as a node's elements, so the deletes and renames by workflow reach
// link filters as well. The third key tells the links of one workflow apart.
void CUserElement::InsertAsLinkInitiatorFilter(Connection& conn, const CBLink& l, int order) {
    FileUnder(*this, server::kUeLinkInitiatorFilter, l.LINK_WfCatName, l.LINK_WfName,
              LinkFilterKey(l));
    Insert(conn, order);
}
// A permission belongs to the workflow as a whole, so the third key stays empty.
void CUserElement::InsertAsPermision(Connection& conn, const CBWorkflow& w, int order) {
    FileUnder(*this, server::kUePermision, w.WF_Cat, w.WF_Name, CString());
    Insert(conn, order);
}
// The role name alone is the key, which is why roles, like schemas, are deleted and renamed by the
// functions that take one key.
void CUserElement::InsertAsRole(Connection& conn, const CBRole& r, int order) {
    FileUnder(*this, server::kUeRole, r.ROLE_NAME, CString(), CString());
    Insert(conn, order);
}
void CUserElement::InsertAsSchema(Connection& conn, const CBSchema& s, int order) {
    FileUnder(*this, server::kUeSchema, s.SCHEMA_Name, CString(), CString());
    Insert(conn, order);
}

// Appends to `result` and removes no duplicates. There are two paths: types that name a single
// user, the task's people or everyone fill `w`, and the relation is applied to them at the end;
// leader, role and group types write straight to `result` and return, so UE_RelType has no effect
// on them.
void CUserElement::GetUsers(int slot, Connection& conn, server::TaskServices& tasks,
                            const CUser& context, const CBTask& task, CUsers& result) const {
    CUsers w;  // base users the relation applies to
    // A TASK_ID of -1 means there is no task; the step handler and participant types then find no
    // base users.
    const bool hasTask = task.TASK_ID != -1;
    using namespace tessaron;
    switch (UE_UserType) {
        case kUserTypeAccount:
            AddUser(slot, conn, UE_SPM1, w);
            break;
        case kUserTypeInitiator:
            // The initiator is the `context` the caller passes in, not something read from the
            // task; an empty context yields nobody.
            if (context.IsValid()) w.Add(context);
            break;
        case kUserTypeLeader:
            AddGroupLeaders(slot, conn, UE_SPM1, LeadersOf::kThisGroupTitled, UE_SPM2, result);
            return;
        // A role is itself a set of rules, so its own GetUsers resolves it; no context or task is
        // passed on to it.
        case kUserTypeRole: {
            CRole r;
            r.Open(slot, conn, UE_SPM1);
            if (r.IsValid()) r.GetUsers(slot, conn, tasks, result);
            return;
        }
        case kUserTypeStepHandler:
            if (hasTask) {
                const CString handler = tasks.LastHandlerAtNode(conn, task.TASK_ID, UE_SPM1);
                if (!handler.IsEmpty()) AddUser(slot, conn, handler, w);
            }
            break;
        case kUserTypeFormField:
            // Called without testing hasTask, unlike the step handler and participant types, so
            // the TASK_ID is passed on as it is.
            AddFormFieldUsers(slot, conn, tasks, task, UE_SPM1, UE_SPM2, w);
            break;
        case kUserTypeGroupLeaders:
        case kUserTypeGroupLeadersWithTitle:
            AddGroupLeaders(slot, conn, UE_SPM1,
                            UE_UserType == kUserTypeGroupLeadersWithTitle ? LeadersOf::kTreeTitled
                                                                          : LeadersOf::kTree,
                            UE_SPM2, result);
            return;
        case kUserTypeGroupMembers:
            AddGroupMembers(slot, conn, UE_SPM1, result);
            return;
        case kUserTypeParticipants:
            if (hasTask) {
                for (const CString& handler : tasks.StepHandlers(conn, task.TASK_ID)) {
                    // One person may have handled several steps; skipping those already in `w`
                    // keeps the relation from being applied to them again.
                    if (handler.IsEmpty() || w.FindByAccount(handler) >= 0) continue;
                    AddUser(slot, conn, handler, w);
                }
            }
            break;
        case kUserTypeEveryone:
            // Users marked deleted are left out by the flag.
            w.Open(slot, conn, kUsersNotDeleted);
            break;
        default:
            return;
    }
    AddRelated(slot, conn, UE_RelType, UE_RelSPM1, w, result);
}

// An element for everyone is answered without building the user list; other elements are resolved
// in full and searched by account. The exclude flag is not tested here: a match on an excluding
// element is also TRUE, so callers that care must split the list with GetIncluded and GetExcluded
// first.
BOOL CUserElement::IncludesUser(int slot, Connection& conn, server::TaskServices& tasks,
                                const CUser& context, const CBTask& task,
                                const CBUser& user) const {
    if (IsEveryOneUE()) return TRUE;
    CUsers users;
    GetUsers(slot, conn, tasks, context, task, users);
    return users.FindByAccount(user.USER_Account) >= 0 ? TRUE : FALSE;
}

// --- CUserElements -----------------------------------------------------------------------------

CUserElements::CUserElements(const CUsers& users) {
    // Makes one element per user, in list order, that resolves to just that user. The account is
    // copied without a check, so one that is unknown by the time of GetUsers adds nobody.
    for (const CUser& u : users) {
        CUserElement e;
        e.UE_UserType = tessaron::kUserTypeAccount;
        e.UE_RelType = tessaron::kRelationSelf;
        e.UE_SPM1 = u.USER_Account;
        Add(e);
    }
}

void CUserElements::OpenOfOwner(int slot, Connection& conn, int category, const CString& key1,
                                const CString& key2, const CString& key3, const CString& key4,
                                int mask) {
    // Reads from the cache rather than the table; the Select call gets the category as a number,
    // not as the name the table holds.
    CMemUserElements(slot, conn, FALSE).Select(*this, category, key1, key2, key3, key4, mask);
}

void CUserElements::OpenOfRole(int slot, Connection& conn, const CString& roleName) {
    // The unused keys are passed empty, matching what InsertAsRole stored through FileUnder.
    // OpenOfSchema works the same way.
    OpenOfOwner(slot, conn, server::kUeRole, roleName, CString(), CString(), CString(), 0);
}

void CUserElements::OpenOfSchema(int slot, Connection& conn, const CString& schemaName) {
    OpenOfOwner(slot, conn, server::kUeSchema, schemaName, CString(), CString(), CString(), 0);
}

// The list index becomes the stored order, counted from 0, so three elements get 0, 1 and 2. The
// other list inserts below number their rows in the same way. Rows already filed under the owner
// are not removed first, so replacing a set takes a delete before this call.
void CUserElements::InsertAsReceptor(Connection& conn, const CBNode& node) {
    for (int i = 0; i < GetSize(); ++i) (*this)[i].InsertAsReceptor(conn, node, i);
}
void CUserElements::InsertAsTo(Connection& conn, const CBNode& node) {
    for (int i = 0; i < GetSize(); ++i) (*this)[i].InsertAsTo(conn, node, i);
}
void CUserElements::InsertAsCc(Connection& conn, const CBNode& node) {
    for (int i = 0; i < GetSize(); ++i) (*this)[i].InsertAsCc(conn, node, i);
}
void CUserElements::InsertAsBcc(Connection& conn, const CBNode& node) {
    for (int i = 0; i < GetSize(); ++i) (*this)[i].InsertAsBcc(conn, node, i);
}
void CUserElements::InsertAsLinkInitiatorFilter(Connection& conn, const CBLink& link) {
    for (int i = 0; i < GetSize(); ++i) (*this)[i].InsertAsLinkInitiatorFilter(conn, link, i);
}
void CUserElements::InsertAsPermision(Connection& conn, const CBWorkflow& workflow) {
    for (int i = 0; i < GetSize(); ++i) (*this)[i].InsertAsPermision(conn, workflow, i);
}
void CUserElements::InsertAsRole(Connection& conn, const CBRole& role) {
    for (int i = 0; i < GetSize(); ++i) (*this)[i].InsertAsRole(conn, role, i);
}
void CUserElements::InsertAsSchema(Connection& conn, const CBSchema& schema) {
    for (int i = 0; i < GetSize(); ++i) (*this)[i].InsertAsSchema(conn, schema, i);
}

// Collects the users of each element in turn, whether or not it has the exclude flag; GetReceptors
// is the method that subtracts the excluded ones.
void CUserElements::GetUsers(int slot, Connection& conn, server::TaskServices& tasks,
                             const CUser& context, const CBTask& task, CUsers& result) const {
    for (const CUserElement& e : *this) e.GetUsers(slot, conn, tasks, context, task, result);
}

void CUserElements::GetUsers(int slot, Connection& conn, server::TaskServices& tasks,
                             CUsers& result) const {
    // For callers with neither initiator nor task: the empty CUser makes initiator elements yield
    // nobody.
    GetUsers(slot, conn, tasks, CUser(), CBTask(), result);
}

BOOL CUserElements::IncludesUser(int slot, Connection& conn, server::TaskServices& tasks,
                                 const CUser& context, const CBTask& task,
                                 const CBUser& user) const {
    // Asked for the whole list first, so an element for everyone at the end spares resolving those
    // before it. After that the loop stops at the first match.
    if (HasEveryOne()) return TRUE;
    for (const CUserElement& e : *this)
        if (e.IncludesUser(slot, conn, tasks, context, task, user)) return TRUE;
    return FALSE;
}

BOOL CUserElements::HasEveryOne() const {
    for (const CUserElement& e : *this)
        if (e.IsEveryOneUE()) return TRUE;
    return FALSE;
}

// Together with GetExcluded this splits the list in two: each element lands in exactly one of
// them, in its original order. Both append to `out`.
void CUserElements::GetIncluded(CUserElements& out) const {
    for (const CUserElement& e : *this)
        if (!e.IsExcludeFlagSeted()) out.Add(e);
}

void CUserElements::GetExcluded(CUserElements& out) const {
    for (const CUserElement& e : *this)
        if (e.IsExcludeFlagSeted()) out.Add(e);
}

// Exclusion wins wherever the excluding element stands in the list, because both sides are
// resolved in full before they are compared. The task and context are the same for both.
void CUserElements::GetReceptors(int slot, Connection& conn, server::TaskServices& tasks,
                                 const CUser& context, const CBTask& task, CUsers& result) const {
    CUserElements included, excluded;
    GetIncluded(included);
    GetExcluded(excluded);
    CUsers in, out;
    included.GetUsers(slot, conn, tasks, context, task, in);
    excluded.GetUsers(slot, conn, tasks, context, task, out);
    // One set serves two ends: it starts with the excluded accounts and then takes in each account
    // as it is added. With A, B, A included and B excluded, the first A goes in, B is refused as
    // excluded and the second A as seen, leaving A. FoldKey makes the texts comparable as keys.
    std::unordered_set<std::u16string> skip;
    for (const CUser& u : out) skip.insert(server::FoldKey(u.USER_Account));
    for (const CUser& u : in) {
        if (!u.IsValid() || !skip.insert(server::FoldKey(u.USER_Account)).second)
            continue;  // excluded or seen
        result.Add(u);
    }
}

// --- cascades ----------------------------------------------------------------------------------

void DeleteUserElementsOfKey(Connection& conn, int category, const CString& key1) {
    // Matches on the first key alone, so for a category of workflow rows it removes those of all
    // workflows under that key.
    ExecSql(conn, CString(u"DELETE FROM SYS_BPS_USERELEMENTS WHERE UE_Cat=?1 AND UE_CatSPM1=?2"),
            {BoundText(CatName(category)), BoundText(key1)});
    const CString cat = CatName(category);
    ElementsWritten(conn, {{u"UE_Cat", cat, cat}, {u"UE_CatSPM1", key1, key1}});
}

void DeleteUserElementsOfKeys(Connection& conn, int category, const CString& key1,
                              const CString& key2) {
    // Needs both keys to match, which limits the delete to one workflow while others in the same
    // workflow category keep their rows.
    ExecSql(conn,
            CString(u"DELETE FROM SYS_BPS_USERELEMENTS WHERE UE_Cat=?1 AND UE_CatSPM1=?2 AND "
                    u"UE_CatSPM2=?3"),
            {BoundText(CatName(category)), BoundText(key1), BoundText(key2)});
    const CString cat = CatName(category);
    ElementsWritten(
        conn, {{u"UE_Cat", cat, cat}, {u"UE_CatSPM1", key1, key1}, {u"UE_CatSPM2", key2, key2}});
}

void RenameUserElementsKey(Connection& conn, int category, const CString& oldKey1,
                           const CString& newKey1) {
    // Clears rows left under the new key, which would otherwise mix with the renamed ones and
    // repeat their order numbers. The new key must differ from the old one, or this delete removes
    // the very rows that are to be renamed.
    DeleteUserElementsOfKey(conn, category, newKey1);
    ExecSql(conn,
            CString(u"UPDATE SYS_BPS_USERELEMENTS SET UE_CatSPM1=?1 WHERE UE_Cat=?2 AND "
                    u"UE_CatSPM1=?3"),
            {BoundText(newKey1), BoundText(CatName(category)), BoundText(oldKey1)});
    const CString cat = CatName(category);
    // Gives the old and the new key together, as the update moves rows from one to the other.
    ElementsWritten(conn, {{u"UE_Cat", cat, cat}, {u"UE_CatSPM1", oldKey1, newKey1}});
}

void RenameUserElementsKeys(Connection& conn, int category, const CString& oldKey1,
                            const CString& oldKey2, const CString& newKey1,
                            const CString& newKey2) {
    // The target pair is emptied first for the same reason as in RenameUserElementsKey, and here
    // too the new pair must differ from the old. One of the two keys may stay the same, as when a
    // workflow is renamed within its category.
    DeleteUserElementsOfKeys(conn, category, newKey1, newKey2);
    ExecSql(conn,
            CString(u"UPDATE SYS_BPS_USERELEMENTS SET UE_CatSPM1=?1,UE_CatSPM2=?2 WHERE UE_Cat=?3 "
                    u"AND UE_CatSPM1=?4 AND UE_CatSPM2=?5"),
            {BoundText(newKey1), BoundText(newKey2), BoundText(CatName(category)),
             BoundText(oldKey1), BoundText(oldKey2)});
    const CString cat = CatName(category);
    ElementsWritten(conn, {{u"UE_Cat", cat, cat},
                           {u"UE_CatSPM1", oldKey1, newKey1},
                           {u"UE_CatSPM2", oldKey2, newKey2}});
}

namespace {
// The categories filed under a workflow's definition, and with its permissions.
constexpr int kFlowCategories[] = {server::kUeReceptor, server::kUeTo, server::kUeCc,
                                   server::kUeBcc, server::kUeLinkInitiatorFilter};
// Has to hold each entry of kFlowCategories plus the permissions; a category missing here would
// keep its rows under the old name when a workflow or its category is renamed.
constexpr int kWorkflowCategories[] = {server::kUePermision, server::kUeReceptor,
                                       server::kUeTo,        server::kUeCc,
                                       server::kUeBcc,       server::kUeLinkInitiatorFilter};
}  // namespace

// Leaves the permissions in place, so a definition can be written anew without losing who may use
// the workflow; DeleteWorkflowPermissions removes those separately.
void DeleteFlowDefineUserElements(Connection& conn, const CBWorkflow& workflow) {
    for (int c : kFlowCategories)
        DeleteUserElementsOfKeys(conn, c, workflow.WF_Cat, workflow.WF_Name);
}

void DeleteWorkflowPermissions(Connection& conn, const CBWorkflow& workflow) {
    DeleteUserElementsOfKeys(conn, server::kUePermision, workflow.WF_Cat, workflow.WF_Name);
}

// Covers permissions and definition rows of every workflow in the category, since just the first
// key is compared.
void DeleteWorkflowCatUserElements(Connection& conn, const CString& category) {
    for (int c : kWorkflowCategories) DeleteUserElementsOfKey(conn, c, category);
}

void RenameWorkflowCatInUserElements(Connection& conn, const CString& category,
                                     const CString& newName) {
    // Empties the new name for all six categories up front, so the loop has only updates to do.
    // The new name must differ from the old, or the rows to be moved are deleted here.
    DeleteWorkflowCatUserElements(conn, newName);
    for (int c : kWorkflowCategories) {
        ExecSql(conn,
                CString(u"UPDATE SYS_BPS_USERELEMENTS SET UE_CatSPM1=?1 WHERE UE_Cat=?2 AND "
                        u"UE_CatSPM1=?3"),
                {BoundText(newName), BoundText(CatName(c)), BoundText(category)});
        const CString cat = CatName(c);
        ElementsWritten(conn, {{u"UE_Cat", cat, cat}, {u"UE_CatSPM1", category, newName}});
    }
}

void RenameWorkflowInUserElements(Connection& conn, const CBWorkflow& workflow,
                                  const CString& newName) {
    // The workflow category is passed unchanged as old and new first key; only the second key, the
    // workflow's name, moves.
    for (int c : kWorkflowCategories)
        RenameUserElementsKeys(conn, c, workflow.WF_Cat, workflow.WF_Name, workflow.WF_Cat,
                               newName);
}

void DeleteSchemaUserElements(Connection& conn, const CString& schema) {
    DeleteUserElementsOfKey(conn, server::kUeSchema, schema);
}

void RenameSchemaInUserElements(Connection& conn, const CString& oldName, const CString& newName) {
    RenameUserElementsKey(conn, server::kUeSchema, oldName, newName);
}

// Removes the rows filed under the role, which are the rules that make up its members.
void DeleteRoleUserElements(Connection& conn, const CString& role) {
    DeleteUserElementsOfKey(conn, server::kUeRole, role);
}

void RenameRoleInUserElements(Connection& conn, const CString& oldName, const CString& newName) {
    // First moves the rows the role owns, keyed by UE_CatSPM1. The statement after it handles a
    // different column, UE_SPM1, where rules of other owners name the role.
    RenameUserElementsKey(conn, server::kUeRole, oldName, newName);
    // Rules of other owners that name the role follow it too: left with the old name they would
    // name nobody, and grant or refuse nothing without a word.
    ExecSql(conn,
            CString(u"UPDATE SYS_BPS_USERELEMENTS SET UE_SPM1=?1 WHERE UE_UserType=?2 AND "
                    u"UE_SPM1=?3"),
            {BoundText(newName), CComVariant(tessaron::kUserTypeRole), BoundText(oldName)});
    // A second report is needed because RenameUserElementsKey reported just the owner key, and
    // this update touched rows of other owners.
    ElementsWritten(conn, {{u"UE_SPM1", oldName, newName}});
}

// The user type in the condition matters: UE_SPM1 also holds role, group, node and form names, and
// a role with the same text as the account must keep its rules. Rows are removed whoever owns
// them, be it a node, a role or a schema.
void DeleteAccountUserElements(Connection& conn, const CString& account) {
    ExecSql(conn, CString(u"DELETE FROM SYS_BPS_USERELEMENTS WHERE UE_UserType=?1 AND UE_SPM1=?2"),
            {CComVariant(tessaron::kUserTypeAccount), BoundText(account)});
    ElementsWritten(conn, {{u"UE_SPM1", account, account}});
}

// Changes what the rules point to and not who owns them, so nothing is deleted under the new
// account first, unlike in the renames by owner key. If an owner already had a rule for the new
// account, it ends up with two.
void RenameAccountInUserElements(Connection& conn, const CString& oldAccount,
                                 const CString& newAccount) {
    ExecSql(
        conn,
        CString(u"UPDATE SYS_BPS_USERELEMENTS SET UE_SPM1=?1 WHERE UE_UserType=?2 AND "
                u"UE_SPM1=?3"),
        {BoundText(newAccount), CComVariant(tessaron::kUserTypeAccount), BoundText(oldAccount)});
    ElementsWritten(conn, {{u"UE_SPM1", oldAccount, newAccount}});
}

void RenameGroupInUserElements(Connection& conn, const CString& oldName, const CString& newName) {
    // Rules that name the group (its leaders, leaders with a title, members) follow it to the new
    // name, as those naming an account do: left with the old name they would name nobody, and a
    // start right would be lost without a word.
    ExecSql(
        conn,
        CString(u"UPDATE SYS_BPS_USERELEMENTS SET UE_SPM1=?1 WHERE UE_UserType IN (?2,?3,?4,?5) "
                u"AND UE_SPM1=?6"),
        {BoundText(newName), CComVariant(tessaron::kUserTypeLeader),
         CComVariant(tessaron::kUserTypeGroupLeaders),
         CComVariant(tessaron::kUserTypeGroupLeadersWithTitle),
         CComVariant(tessaron::kUserTypeGroupMembers), BoundText(oldName)});
    // Reports by UE_SPM1 alone, without the user type, so the description covers more rows than
    // the statement changed and none fewer.
    ElementsWritten(conn, {{u"UE_SPM1", oldName, newName}});
}

}  // namespace tessaron::server
