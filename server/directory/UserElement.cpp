#include "server/directory/UserElement.h"

#include <unordered_set>

#include "foundation/records/BPException.h"
#include "server/directory/DirectorySql.h"
#include "server/directory/Group.h"
#include "server/directory/MemCaches.h"
#include "server/directory/Role.h"
#include "server/directory/TableCache.h"
#include "server/directory/TaskServices.h"
#include "server/directory/User.h"
#include "server/directory/ValueLimits.h"

namespace tessaron::server {

using tessaron::Connection;

namespace {

// The user types whose users depend on a task (and values outside the table).
bool DependsOnTask(LONG userType) {
    return userType == 1 || userType == 4 || userType == 5 || userType == 9 || userType < 0 ||
           userType > 10;
}

CString CatName(int category) {
    return CBUserElement::CatIDToType(category);
}

// Opens the user of an account and appends it when valid.
void AddUser(int slot, Connection& conn, const CString& account, CUsers& list) {
    CUser u;
    u.Open(slot, conn, account);
    if (u.IsValid()) list.Add(u);
}

}  // namespace

CUserElement::CUserElement(const tessaron::Recordset& row) {
    CString category;
    server::ReadText(row, u"UE_Cat", category);
    UE_Cat = CatTypeToID(category);
    server::ReadText(row, u"UE_CatSPM1", UE_CatSPM1);
    server::ReadText(row, u"UE_CatSPM2", UE_CatSPM2);
    server::ReadText(row, u"UE_CatSPM3", UE_CatSPM3);
    server::ReadText(row, u"UE_CatSPM4", UE_CatSPM4);
    server::ReadInt(row, u"UE_UserType", UE_UserType);
    server::ReadText(row, u"UE_SPM1", UE_SPM1);
    server::ReadText(row, u"UE_SPM2", UE_SPM2);
    server::ReadText(row, u"UE_SPM3", UE_SPM3);
    server::ReadInt(row, u"UE_RelType", UE_RelType);
    server::ReadText(row, u"UE_RelSPM1", UE_RelSPM1);
    server::ReadInt(row, u"UE_Flag", UE_Flag);
    // A start has no task yet: elements that need one neither grant nor refuse it.
    if (DependsOnTask(UE_UserType)) UE_Flag &= ~static_cast<LONG>(0x00010001);
}

void CUserElement::Insert(Connection& conn, int order) {
    server::CheckRecordText("SYS_BPS_USERELEMENTS", *this);
    CString sql;
    sql.Format(
        u"INSERT INTO SYS_BPS_USERELEMENTS (UE_Cat,UE_CatSPM1,UE_CatSPM2,UE_CatSPM3,UE_CatSPM4,"
        u"UE_UserType,UE_SPM1,UE_SPM2,UE_SPM3,UE_RelType,UE_RelSPM1,UE_Flag,UE_Ord) "
        u"VALUES (%s,%s,%s,%s,%s,%d,%s,%s,%s,%d,%s,%d,%d)",
        SqlText(CatName(UE_Cat)), SqlText(UE_CatSPM1), SqlText(UE_CatSPM2), SqlText(UE_CatSPM3),
        SqlText(UE_CatSPM4), UE_UserType, SqlText(UE_SPM1), SqlText(UE_SPM2), SqlText(UE_SPM3),
        UE_RelType, SqlText(UE_RelSPM1), UE_Flag, order);
    ExecSql(conn, sql);
}

namespace {
void FileUnder(CUserElement& e, int category, const CString& k1, const CString& k2,
               const CString& k3) {
    e.UE_Cat = category;
    e.UE_CatSPM1 = k1;
    e.UE_CatSPM2 = k2;
    e.UE_CatSPM3 = k3;
    e.UE_CatSPM4.Empty();
}
}  // namespace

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
void CUserElement::InsertAsLinkInitiatorFilter(Connection& conn, const CBLink& l, int order) {
    const CString key = FormatString(CString(u"%s\\%s\\%s"), l.LINK_FromNodeName,
                                     l.LINK_FromActionName, l.LINK_ToNodeName);
    FileUnder(*this, server::kUeLinkInitiatorFilter, l.LINK_WfCatName, l.LINK_WfName, key);
    Insert(conn, order);
}
void CUserElement::InsertAsPermision(Connection& conn, const CBWorkflow& w, int order) {
    FileUnder(*this, server::kUePermision, w.WF_Cat, w.WF_Name, CString());
    Insert(conn, order);
}
void CUserElement::InsertAsRole(Connection& conn, const CBRole& r, int order) {
    FileUnder(*this, server::kUeRole, r.ROLE_NAME, CString(), CString());
    Insert(conn, order);
}
void CUserElement::InsertAsSchema(Connection& conn, const CBSchema& s, int order) {
    FileUnder(*this, server::kUeSchema, s.SCHEMA_Name, CString(), CString());
    Insert(conn, order);
}

void CUserElement::GetUsers(int slot, Connection& conn, const CUser& context, const CBTask& task,
                            CUsers& result) const {
    CUsers w;  // base users the relation applies to
    const bool hasTask = task.TASK_ID != -1;
    switch (UE_UserType) {
        case 0:
            AddUser(slot, conn, UE_SPM1, w);
            break;
        case 1:
            if (context.IsValid()) w.Add(context);
            break;
        case 2: {
            CGroup g;
            g.Open(slot, conn, UE_SPM1);
            if (g.IsValid()) {
                CGroupLeaders leaders;
                g.GetLeadersByTitle(slot, conn, leaders, UE_SPM2);
                leaders.GetValidUsers(slot, conn, result);
            }
            return;
        }
        case 3: {
            CRole r;
            r.Open(slot, conn, UE_SPM1);
            if (r.IsValid()) r.GetUsers(slot, conn, result);
            return;
        }
        case 4:
            if (hasTask) {
                const CString handler =
                    server::GetTaskServices().LastHandlerAtNode(conn, task.TASK_ID, UE_SPM1);
                if (!handler.IsEmpty()) AddUser(slot, conn, handler, w);
            }
            break;
        case 5: {
            const CString name = FormatString(CString(u"%s.%s"), UE_SPM1, UE_SPM2);
            CComVariant value;
            server::GetTaskServices().FormFieldValue(conn, task.TASK_ID, UE_SPM1, UE_SPM2, value);
            if (value.vt != VT_BSTR) throw CBPException(server::kErrFormFieldNotText, name);
            CString text = value.bstrVal;
            text.TrimRight();
            int start = 0;
            while (start <= text.GetLength()) {
                int end = text.Find(u';', start);
                if (end < 0) end = text.GetLength();
                CString piece = text.Mid(start, end - start);
                piece.Trim();
                if (!piece.IsEmpty()) AddUser(slot, conn, piece, w);
                start = end + 1;
            }
            break;
        }
        case 6:
        case 7: {
            CGroup g;
            g.Open(slot, conn, UE_SPM1);
            if (g.IsValid()) {
                CGroupLeaders leaders;
                g.GetAllLeaders(slot, conn, leaders);
                if (UE_UserType == 7) {
                    CGroupLeaders titled;
                    for (const CGroupLeader& l : leaders)
                        if (KeyEquals(l.GPLD_JobTitle, UE_SPM2)) titled.Add(l);
                    leaders = titled;
                }
                leaders.GetValidUsers(slot, conn, result);
            }
            return;
        }
        case 8: {
            CGroup g;
            g.Open(slot, conn, UE_SPM1);
            if (g.IsValid()) {
                CGroupMembers members;
                g.GetAllMembers(slot, conn, members);
                members.GetValidUsers(slot, conn, result);
            }
            return;
        }
        case 9:
            if (hasTask) {
                for (const CString& handler :
                     server::GetTaskServices().StepHandlers(conn, task.TASK_ID)) {
                    if (handler.IsEmpty() || w.FindByAccount(handler) >= 0) continue;
                    AddUser(slot, conn, handler, w);
                }
            }
            break;
        case 10:
            w.Open(slot, conn, 4);
            break;
        default:
            return;
    }
    switch (UE_RelType) {
        case 0:
            result.Append(w);
            break;
        case 1:
            for (const CUser& u : w) u.GetSupervisors(slot, conn, result);
            break;
        case 2:
            for (const CUser& u : w) u.GetLeaders(slot, conn, UE_RelSPM1, result);
            break;
        case 3:
            for (const CUser& u : w) u.GetCoWorkers(slot, conn, UE_RelSPM1, result);
            break;
        default:
            break;
    }
}

BOOL CUserElement::IncludesUser(int slot, Connection& conn, const CUser& context,
                                const CBTask& task, const CBUser& user) const {
    if (IsEveryOneUE()) return TRUE;
    CUsers users;
    GetUsers(slot, conn, context, task, users);
    return users.FindByAccount(user.USER_Account) >= 0 ? TRUE : FALSE;
}

// --- CUserElements -----------------------------------------------------------------------------

CUserElements::CUserElements(const CUsers& users) {
    for (const CUser& u : users) {
        CUserElement e;
        e.UE_UserType = 0;
        e.UE_RelType = 0;
        e.UE_SPM1 = u.USER_Account;
        Add(e);
    }
}

void CUserElements::OpenOfOwner(int slot, Connection& conn, int category, const CString& key1,
                                const CString& key2, const CString& key3, const CString& key4,
                                int mask) {
    CMemUserElements(slot, conn, FALSE).Select(*this, category, key1, key2, key3, key4, mask);
}

void CUserElements::OpenOfRole(int slot, Connection& conn, const CString& roleName) {
    OpenOfOwner(slot, conn, server::kUeRole, roleName, CString(), CString(), CString(), 0);
}

void CUserElements::OpenOfSchema(int slot, Connection& conn, const CString& schemaName) {
    OpenOfOwner(slot, conn, server::kUeSchema, schemaName, CString(), CString(), CString(), 0);
}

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

void CUserElements::GetUsers(int slot, Connection& conn, const CUser& context, const CBTask& task,
                             CUsers& result) const {
    for (const CUserElement& e : *this) e.GetUsers(slot, conn, context, task, result);
}

void CUserElements::GetUsers(int slot, Connection& conn, CUsers& result) const {
    GetUsers(slot, conn, CUser(), CBTask(), result);
}

BOOL CUserElements::IncludesUser(int slot, Connection& conn, const CUser& context,
                                 const CBTask& task, const CBUser& user) const {
    if (HasEveryOne()) return TRUE;
    for (const CUserElement& e : *this)
        if (e.IncludesUser(slot, conn, context, task, user)) return TRUE;
    return FALSE;
}

BOOL CUserElements::HasEveryOne() const {
    for (const CUserElement& e : *this)
        if (e.IsEveryOneUE()) return TRUE;
    return FALSE;
}

void CUserElements::GetIncluded(CUserElements& out) const {
    for (const CUserElement& e : *this)
        if (!e.IsExcludeFlagSeted()) out.Add(e);
}

void CUserElements::GetExcluded(CUserElements& out) const {
    for (const CUserElement& e : *this)
        if (e.IsExcludeFlagSeted()) out.Add(e);
}

void CUserElements::GetReceptors(int slot, Connection& conn, const CUser& context,
                                 const CBTask& task, CUsers& result) const {
    CUserElements included, excluded;
    GetIncluded(included);
    GetExcluded(excluded);
    CUsers in, out;
    included.GetUsers(slot, conn, context, task, in);
    excluded.GetUsers(slot, conn, context, task, out);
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
    CString sql;
    sql.Format(u"DELETE FROM SYS_BPS_USERELEMENTS WHERE UE_Cat=%s AND UE_CatSPM1=%s",
               SqlText(CatName(category)), SqlText(key1));
    ExecSql(conn, sql);
}

void DeleteUserElementsOfKeys(Connection& conn, int category, const CString& key1,
                              const CString& key2) {
    CString sql;
    sql.Format(
        u"DELETE FROM SYS_BPS_USERELEMENTS WHERE UE_Cat=%s AND UE_CatSPM1=%s AND UE_CatSPM2=%s",
        SqlText(CatName(category)), SqlText(key1), SqlText(key2));
    ExecSql(conn, sql);
}

void RenameUserElementsKey(Connection& conn, int category, const CString& oldKey1,
                           const CString& newKey1) {
    DeleteUserElementsOfKey(conn, category, newKey1);
    CString sql;
    sql.Format(u"UPDATE SYS_BPS_USERELEMENTS SET UE_CatSPM1=%s WHERE UE_Cat=%s AND UE_CatSPM1=%s",
               SqlText(newKey1), SqlText(CatName(category)), SqlText(oldKey1));
    ExecSql(conn, sql);
}

void RenameUserElementsKeys(Connection& conn, int category, const CString& oldKey1,
                            const CString& oldKey2, const CString& newKey1,
                            const CString& newKey2) {
    DeleteUserElementsOfKeys(conn, category, newKey1, newKey2);
    CString sql;
    sql.Format(
        u"UPDATE SYS_BPS_USERELEMENTS SET UE_CatSPM1=%s,UE_CatSPM2=%s WHERE UE_Cat=%s AND "
        u"UE_CatSPM1=%s "
        u"AND UE_CatSPM2=%s",
        SqlText(newKey1), SqlText(newKey2), SqlText(CatName(category)), SqlText(oldKey1),
        SqlText(oldKey2));
    ExecSql(conn, sql);
}

namespace {
// The categories filed under a workflow's definition, and with its permissions.
constexpr int kFlowCategories[] = {server::kUeReceptor, server::kUeTo, server::kUeCc,
                                   server::kUeBcc, server::kUeLinkInitiatorFilter};
constexpr int kWorkflowCategories[] = {server::kUePermision, server::kUeReceptor,
                                       server::kUeTo,        server::kUeCc,
                                       server::kUeBcc,       server::kUeLinkInitiatorFilter};
}  // namespace

void DeleteFlowDefineUserElements(Connection& conn, const CBWorkflow& workflow) {
    for (int c : kFlowCategories)
        DeleteUserElementsOfKeys(conn, c, workflow.WF_Cat, workflow.WF_Name);
}

void DeleteWorkflowPermissions(Connection& conn, const CBWorkflow& workflow) {
    DeleteUserElementsOfKeys(conn, server::kUePermision, workflow.WF_Cat, workflow.WF_Name);
}

void DeleteWorkflowCatUserElements(Connection& conn, const CString& category) {
    for (int c : kWorkflowCategories) DeleteUserElementsOfKey(conn, c, category);
}

void RenameWorkflowCatInUserElements(Connection& conn, const CString& category,
                                     const CString& newName) {
    DeleteWorkflowCatUserElements(conn, newName);
    for (int c : kWorkflowCategories) {
        CString sql;
        sql.Format(
            u"UPDATE SYS_BPS_USERELEMENTS SET UE_CatSPM1=%s WHERE UE_Cat=%s AND UE_CatSPM1=%s",
            SqlText(newName), SqlText(CatName(c)), SqlText(category));
        ExecSql(conn, sql);
    }
}

void RenameWorkflowInUserElements(Connection& conn, const CBWorkflow& workflow,
                                  const CString& newName) {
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

void DeleteRoleUserElements(Connection& conn, const CString& role) {
    DeleteUserElementsOfKey(conn, server::kUeRole, role);
}

void RenameRoleInUserElements(Connection& conn, const CString& oldName, const CString& newName) {
    RenameUserElementsKey(conn, server::kUeRole, oldName, newName);
}

void DeleteAccountUserElements(Connection& conn, const CString& account) {
    CString sql;
    sql.Format(u"DELETE FROM SYS_BPS_USERELEMENTS WHERE UE_UserType=0 AND UE_SPM1=%s",
               SqlText(account));
    ExecSql(conn, sql);
}

void RenameAccountInUserElements(Connection& conn, const CString& oldAccount,
                                 const CString& newAccount) {
    CString sql;
    sql.Format(u"UPDATE SYS_BPS_USERELEMENTS SET UE_SPM1=%s WHERE UE_UserType=0 AND UE_SPM1=%s",
               SqlText(newAccount), SqlText(oldAccount));
    ExecSql(conn, sql);
}

void RenameGroupInUserElements(Connection&, const CString&, const CString&) {
    // Elements that name a group keep its old name, as stored rules have always done.
}

}  // namespace tessaron::server
