// Rows of the directory families: users (0x1001), user lists (0x1002, 0x100802), roles
// (0x1003, 0x1004), groups (0x1005, 0x1006, 0x1009, 0x100A) and system variables (0x1011).
#include <array>
#include <optional>

#include "foundation/protocol/ErrorCodes.h"
#include "foundation/protocol/RequestCodes.h"
#include "foundation/records/BPException.h"
#include "platform/mail/SmtpMail.h"
#include "server/definitions/PermissionFilter.h"
#include "server/directory/Group.h"
#include "server/directory/MemCaches.h"
#include "server/directory/Role.h"
#include "server/directory/TextTemplate.h"
#include "server/directory/User.h"
#include "server/directory/ValueLimits.h"
#include "server/dispatch/RequestTable.h"

namespace tessaron::server {

namespace {

using request::Int;
using request::Load;
using request::ReplyList;
using request::Text;

namespace reply = protocol::reply;

// Every block from `first` to the end, each one record; given a type, only the blocks of that
// type.
template <class List>
List LoadRun(const RequestCall& call, int first, std::optional<LONG> type = std::nullopt) {
    List list;
    for (int i = first; i < call.blocks.GetSize(); ++i) {
        if (type && call.blocks[i].m_nType != *type) continue;
        typename std::remove_cvref_t<decltype(list[0])> item;
        item.LoadFromBlock(call.blocks[i]);
        list.Add(item);
    }
    return list;
}

void ReplyUser(RequestCall& call, const CUser& user) {
    call.reply.m_nCode = reply::kUser;
    call.reply.m_Blocks.AddBPItem(user.ForReply());
}

void ReplyUsers(RequestCall& call, const CUsers& users) {
    call.reply.m_nCode = reply::kUsers;
    for (const CUser& user : users) call.reply.m_Blocks.AddBPItem(user.ForReply());
}

void ReplyBool(RequestCall& call, BOOL value) {
    call.reply.m_nCode = value ? kReplyTrue : kReplyFalse;
}

// After a change: reads the record back (its cache followed the rows written) and replies with it.
template <class Record>
void ReplyReloaded(RequestCall& call, Record& record, void (*reply)(RequestCall&, const Record&)) {
    record.Reload(call.slot, call.conn);
    reply(call, record);
}

// After a rename: replies with the record under its new name.
template <class Record>
void ReplyRenamed(RequestCall& call, const CString& newName,
                  void (*reply)(RequestCall&, const Record&)) {
    Record renamed;
    renamed.Open(call.slot, call.conn, newName);
    reply(call, renamed);
}

// ---- users ----

void UserOpen(RequestCall& call) {
    CUser user;
    user.Open(call.slot, call.conn, Text(call, 0, 0));
    user.USER_PWD.Empty();  // as ForReply, without another copy of the record
    call.reply.m_nCode = reply::kUser;
    call.reply.m_Blocks.AddBPItem(user);
}

// ---- who may change an account ----
// Only sa changes sa's record and password; an account grants only the administration rights it
// holds itself and changes no account holding one it lacks; a deputy is an existing account.
// The rules hold for every path that changes users, whatever client sent the request.

CUser Actor(const RequestCall& call) {
    CUser actor;
    actor.Open(call.slot, call.conn, call.account);
    return actor;
}

// The stored user the request names by its account exactly (no domain prefix added).
CUser StoredUser(const RequestCall& call, const CString& account) {
    return CMemUsers(call.slot, call.conn, FALSE).FindByAccount(account);
}

// Refuses a change of the stored account `account` by the session's account, and a change of an
// account that does not exist (it would change nothing and answer as if it had).
void CheckMayChange(const RequestCall& call, const CUser& actor, const CString& account) {
    const CUser target = StoredUser(call, account);
    if (!target.IsValid()) throw CBPException(tessaron::kErrUnknownAccount, account);
    if (actor.IsSa()) return;
    if (target.IsSa()) throw CBPException(tessaron::kErrOnlySaChangesSa);
    if ((RightsOf(target) & ~RightsOf(actor)) != 0)
        throw CBPException(tessaron::kErrTargetHoldsLackingRight, CString(target.USER_Account));
}

// Refuses a deputy that names no account.
void CheckDeputy(const RequestCall& call, const CString& deputy) {
    if (deputy.IsEmpty()) return;
    // A text no account could have is refused as too long, naming the column.
    CheckColumnText("SYS_BPS_USERS", "USER_Agent", deputy);
    CUser agent;
    agent.Open(call.slot, call.conn, deputy);
    if (!agent.IsValid()) throw CBPException(tessaron::kErrUnknownDeputy, deputy);
}

// An account is a name: empty or white space alone names nobody and could never log in.
void CheckAccountName(const CString& account) {
    for (int i = 0; i < account.GetLength(); ++i) {
        const char16_t c = account[i];
        if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n') return;
    }
    throw CBPException(tessaron::kErrAccountNameEmpty);
}

// Refuses a record to be stored (a new user, or a changed one) that has no account name, grants
// rights the session's account lacks, disables sa, names an unknown deputy or an e-mail value that
// is not one address; a deputy or e-mail value already stored is left as it is.
void CheckRecord(const RequestCall& call, const CUser& actor, const CUser& record) {
    CheckAccountName(record.USER_Account);
    if (record.IsSa() && !actor.IsSa()) throw CBPException(tessaron::kErrOnlySaChangesSa);
    // A disabled sa would leave the system without its one administrator who holds every right.
    if (record.IsSa() && record.USER_Delete != 0)
        throw CBPException(tessaron::kErrSaCannotBeDisabled);
    const CUser stored = StoredUser(call, record.USER_Account);
    if (!actor.IsSa() && !record.IsSa()) {
        const DWORD granted = static_cast<DWORD>(record.USER_DataAccess);
        if ((granted & ~RightsOf(actor)) != 0)
            throw CBPException(tessaron::kErrGrantsLackingRight, granted & ~RightsOf(actor));
    }
    if (!stored.IsValid() || !KeyEquals(stored.USER_Agent, record.USER_Agent))
        CheckDeputy(call, record.USER_Agent);
    // A notice from this user carries the value as its sender: it must be one address.
    const bool emailChanged = !stored.IsValid() || stored.USER_Email != record.USER_Email;
    if (emailChanged && !record.USER_Email.IsEmpty() && !mail::IsOneMailAddress(record.USER_Email))
        throw CBPException(tessaron::kErrNotOneMailAddress, CString(record.USER_Email));
}

void UserInsert(RequestCall& call) {
    CUser user = Load<CUser>(call, 1);
    CheckRecord(call, Actor(call), user);
    user.Insert(call.conn, request::Passwords(call));
    ReplyReloaded(call, user, ReplyUser);
}

void UserUpdate(RequestCall& call) {
    CUser user = Load<CUser>(call, 0);
    const CUser actor = Actor(call);
    CheckMayChange(call, actor, user.USER_Account);
    CheckRecord(call, actor, user);
    const CUser stored = StoredUser(call, user.USER_Account);
    user.Update(call.conn);
    // New rights, or the account disabled: its sessions end.
    if (stored.IsValid() && !stored.IsSa() &&
        (stored.USER_DataAccess != user.USER_DataAccess ||
         (stored.USER_Delete == 0 && user.USER_Delete != 0)))
        request::CredentialsChanged(call, stored.USER_Account);
    ReplyReloaded(call, user, ReplyUser);
}

void UserRename(RequestCall& call) {
    CUser user = Load<CUser>(call, 1);
    CheckMayChange(call, Actor(call), user.USER_Account);
    const CString newAccount = Text(call, 0, 0);
    CheckAccountName(newAccount);
    user.Rename(call.conn, newAccount);
    if (!KeyEquals(newAccount, user.USER_Account))
        request::CredentialsChanged(call, user.USER_Account);
    ReplyRenamed(call, newAccount, ReplyUser);
}

void UserSetPassword(RequestCall& call) {
    CUser user = Load<CUser>(call, 1);
    CheckMayChange(call, Actor(call), user.USER_Account);
    user.SetPassword(call.conn, Text(call, 0, 0), request::Passwords(call));
    request::CredentialsChanged(call, user.USER_Account);
    ReplyReloaded(call, user, ReplyUser);
}

void UserCheckPassword(RequestCall& call) {
    CUser user = Load<CUser>(call, 1);
    // Testing another account's password is as guarded as changing it: no guessing sa's.
    const bool own = KeyEquals(user.USER_Account, call.account);
    if (!own) CheckMayChange(call, Actor(call), user.USER_Account);
    // The session's own password guards the actions that demand it: wrong ones count as failed
    // logins, and while those hold the account back no check is made.
    if (own && call.ownPassword && call.ownPassword->Locked())
        throw CBPException(tessaron::kErrPasswordCheckLocked);
    const bool right =
        user.CheckPassword(call.slot, call.conn, Text(call, 0, 0), request::Passwords(call));
    if (own && call.ownPassword) {
        if (right)
            call.ownPassword->Passed();
        else
            call.ownPassword->Failed();
    }
    ReplyBool(call, right);
}

RuntimeRequests& Tasks(RequestCall& call) {
    if (call.tasks == nullptr) throw CBPException(kErrNotServed, static_cast<DWORD>(call.code));
    return *call.tasks;
}

void UserGetInitiator(RequestCall& call) {
    RuntimeRequests& tasks = Tasks(call);
    CBlock user;
    tasks.GetInitiator(call, call.blocks[0], &user);
    CUser initiator;
    initiator.LoadFromBlock(user);
    ReplyUser(call, initiator);
}

void TaskRightReply(RequestCall& call, RuntimeRequests::TaskRight right) {
    RuntimeRequests& tasks = Tasks(call);
    const CUser user = Load<CUser>(call, 1);
    // Sessions without the flow right learn their own rights only.
    CUser session;
    session.Open(call.slot, call.conn, call.account);
    const bool flowRight = HasRight(session, kRightFlow);
    const CString account = flowRight ? CString(user.USER_Account) : call.account;
    ReplyBool(call, tasks.CanAccessTask(call, right, Int(call, 0, 0), account));
}
void UserCanTrace(RequestCall& call) {
    TaskRightReply(call, RuntimeRequests::TaskRight::kTrace);
}
void UserCanDelete(RequestCall& call) {
    TaskRightReply(call, RuntimeRequests::TaskRight::kDelete);
}
void UserCanRead(RequestCall& call) {
    TaskRightReply(call, RuntimeRequests::TaskRight::kRead);
}

void UserGetSupervisors(RequestCall& call) {
    CUsers users;
    Load<CUser>(call, 0).GetSupervisors(call.slot, call.conn, users);
    ReplyUsers(call, users);
}

void UserGetMyTitles(RequestCall& call) {
    CGroupLeaders leaders;
    CGroupMembers members;
    Load<CUser>(call, 0).GetMyTitles(call.slot, call.conn, leaders, members);
    call.reply.m_nCode = reply::kTitles;
    CBlock counts;
    counts.m_Fields.Add(CField(static_cast<int>(leaders.GetSize())));
    counts.m_Fields.Add(CField(static_cast<int>(members.GetSize())));
    call.reply.m_Blocks.Add(counts);
    call.reply.m_Blocks.AddBPItems(leaders);
    call.reply.m_Blocks.AddBPItems(members);
}

void UserGetMyRoles(RequestCall& call) {
    CRoles roles;
    Load<CUser>(call, 0).GetMyRoles(call.slot, call.conn, roles);
    ReplyList(call, reply::kRoles, roles);
}

void UserGetPrimaryGroup(RequestCall& call) {
    const CGroup group = Load<CUser>(call, 0).GetPrimaryGroup(call.slot, call.conn);
    call.reply.m_nCode = reply::kGroup;
    call.reply.m_Blocks.AddBPItem(group);
}

void UserGetFilter(RequestCall& call) {
    const CString text =
        GetPermisionFilterString(call.slot, call.conn, Load<CUser>(call, 0), call.taskServices);
    call.reply.m_nCode = reply::kPermisionFilter;
    for (const CString& part : SplitFilterText(text)) {
        CBlock block;
        block.m_Fields.Add(CField(part));
        call.reply.m_Blocks.Add(block);
    }
}

void UserSetAgent(RequestCall& call) {
    CUser user = Load<CUser>(call, 1);
    CheckMayChange(call, Actor(call), user.USER_Account);
    CheckDeputy(call, Text(call, 0, 0));
    user.SetAgent(call.slot, call.conn, Text(call, 0, 0));
    ReplyUser(call, user);
}

// ---- user lists ----

void UsersOpen(RequestCall& call) {
    CUsers users;
    users.Open(call.slot, call.conn, Int(call, 0, 0));
    ReplyUsers(call, users);
}

void UsersInsert(RequestCall& call) {
    CUsers users = LoadRun<CUsers>(call, 1);
    const CUser actor = Actor(call);
    for (const CUser& user : users) CheckRecord(call, actor, user);
    users.Insert(call.conn, request::Passwords(call));
    call.reply.m_nCode = kReplyTrue;
}

void UsersDelete(RequestCall& call) {
    CUsers users = LoadRun<CUsers>(call, 0);
    const CUser actor = Actor(call);
    for (const CUser& user : users) CheckMayChange(call, actor, user.USER_Account);
    users.Delete(call.conn);
    for (const CUser& user : users) request::CredentialsChanged(call, user.USER_Account);
    call.reply.m_nCode = kReplyTrue;
}

void LeadersGetUsers(RequestCall& call) {
    CUsers users;
    LoadRun<CGroupLeaders>(call, 0).GetUsers(call.slot, call.conn, users);
    ReplyUsers(call, users);
}

void MembersGetUsers(RequestCall& call) {
    CUsers users;
    LoadRun<CGroupMembers>(call, 0).GetUsers(call.slot, call.conn, users);
    ReplyUsers(call, users);
}

void UsersGetMembers(RequestCall& call) {
    CGroupMembers members;
    LoadRun<CUsers>(call, 1).GetMembers(call.slot, call.conn, members);
    ReplyList(call, reply::kGroupMembers, members);
}

// ---- roles ----

void RolesOpen(RequestCall& call) {
    CRoles roles;
    roles.Open(call.slot, call.conn, Int(call, 0, 0));
    ReplyList(call, reply::kRoles, roles);
}

void RolesDelete(RequestCall& call) {
    LoadRun<CRoles>(call, 0).Delete(call.conn);
    call.reply.m_nCode = kReplyTrue;
}

void ReplyRole(RequestCall& call, const CRole& role) {
    call.reply.m_nCode = reply::kRole;
    call.reply.m_Blocks.AddBPItem(role);
}

void RoleInsert(RequestCall& call) {
    CRole role = Load<CRole>(call, 1);
    role.Insert(call.conn, LoadRun<CUsers>(call, 2), Int(call, 0, 0));
    ReplyReloaded(call, role, ReplyRole);
}

void RoleUpdate(RequestCall& call) {
    CRole role = Load<CRole>(call, 0);
    role.Update(call.conn, LoadRun<CUsers>(call, 1));
    ReplyReloaded(call, role, ReplyRole);
}

void RoleDelete(RequestCall& call) {
    Load<CRole>(call, 0).Delete(call.conn);
    call.reply.m_nCode = kReplyTrue;
}

void RoleRename(RequestCall& call) {
    CRole role = Load<CRole>(call, 1);
    const CString newName = Text(call, 0, 0);
    role.Rename(call.conn, newName, Int(call, 0, 1));
    ReplyRenamed(call, newName, ReplyRole);
}

void RoleGetUsers(RequestCall& call) {
    CUsers users;
    Load<CRole>(call, 0).GetUsers(call.slot, call.conn, call.taskServices, users);
    ReplyUsers(call, users);
}

// ---- groups ----

void ReplyGroup(RequestCall& call, const CGroup& group) {
    call.reply.m_nCode = reply::kGroup;
    call.reply.m_Blocks.AddBPItem(group);
}

void GroupsOpenRoot(RequestCall& call) {
    CGroups groups;
    groups.OpenRootGroups(call.slot, call.conn);
    ReplyList(call, reply::kGroups, groups);
}

void GroupGetChildGroups(RequestCall& call) {
    CGroups groups;
    Load<CGroup>(call, 1).GetChildGroups(call.slot, call.conn, groups, Int(call, 0, 0));
    ReplyList(call, reply::kGroups, groups);
}

void GroupGetLeaders(RequestCall& call) {
    CGroupLeaders leaders;
    Load<CGroup>(call, 0).GetLeaders(call.slot, call.conn, leaders);
    ReplyList(call, reply::kGroupLeaders, leaders);
}

void GroupGetMembers(RequestCall& call) {
    CGroupMembers members;
    Load<CGroup>(call, 0).GetMembers(call.slot, call.conn, members);
    ReplyList(call, reply::kGroupMembers, members);
}

void GroupGetLeaderTypes(RequestCall& call) {
    CGroupLeaderTypes types;
    Load<CGroup>(call, 0).GetLeaderTypes(call.slot, call.conn, types);
    ReplyList(call, reply::kGroupLeaderTypes, types);
}

void GroupsDelete(RequestCall& call) {
    LoadRun<CGroups>(call, 0).Delete(call.slot, call.conn, 1);
    call.reply.m_nCode = kReplyTrue;
}

void GroupOpen(RequestCall& call) {
    CGroup group;
    group.Open(call.slot, call.conn, Text(call, 0, 0));
    ReplyGroup(call, group);
}

void GroupInsert(RequestCall& call) {
    CGroup group = Load<CGroup>(call, 1);
    auto leaders = LoadRun<CGroupLeaders>(call, 2, 0x300201);
    auto members = LoadRun<CGroupMembers>(call, 2, 0x300202);
    group.Insert(call.slot, call.conn, leaders, members, Int(call, 0, 0));
    ReplyReloaded(call, group, ReplyGroup);
}

void GroupUpdate(RequestCall& call) {
    CGroup group = Load<CGroup>(call, 0);
    auto leaders = LoadRun<CGroupLeaders>(call, 1, 0x300201);
    auto members = LoadRun<CGroupMembers>(call, 1, 0x300202);
    group.Update(call.slot, call.conn, leaders, members);
    ReplyReloaded(call, group, ReplyGroup);
}

void GroupDelete(RequestCall& call) {
    Load<CGroup>(call, 0).Delete(call.slot, call.conn, TRUE);
    call.reply.m_nCode = kReplyTrue;
}

void GroupRename(RequestCall& call) {
    CGroup group = Load<CGroup>(call, 1);
    const CString newName = Text(call, 0, 0);
    group.Rename(call.slot, call.conn, newName, Int(call, 0, 1));
    ReplyRenamed(call, newName, ReplyGroup);
}

void GroupMoveTo(RequestCall& call) {
    CGroup group = Load<CGroup>(call, 1);
    group.MoveTo(call.slot, call.conn, Text(call, 0, 0));
    ReplyReloaded(call, group, ReplyGroup);
}

void GroupTypesOpen(RequestCall& call) {
    CGroupTypes types;
    types.Open(call.slot, call.conn);
    ReplyList(call, reply::kGroupTypes, types);
}

void LeaderTypesOpen(RequestCall& call) {
    CGroupLeaderTypes types;
    types.Open(call.slot, call.conn);
    ReplyList(call, reply::kGroupLeaderTypes, types);
}

// ---- system variables ----

void SysVariablesSupported(RequestCall& call) {
    CSysVariables variables;
    variables.GetSupportVariables();
    ReplyList(call, reply::kSysVariables, variables);
}

void SysVariablesOpen(RequestCall& call) {
    CUser user;
    user.Open(call.slot, call.conn, call.account);
    CSysVariables variables;
    variables.GetSupportVariables();
    variables.Open(call.slot, call.conn, &user);
    ReplyList(call, reply::kSysVariables, variables);
}

using S = SelfRule;
using A = RowAccess;
// Short reads that the worker may serve while a commit is in flight (besideCommit).
constexpr bool kOnWorker = false;
constexpr bool kBesideCommit = true;

// The rows name their codes from the request-code header.
using namespace protocol::request;

// code, operation, right, who may send it without the right, blocks read at least, marks
// and, for a self rule, the block of the record the operation acts on
constexpr RequestRow kRows[] = {
    {kUserOpen, UserOpen, kRightNone, S::kNone, 0, 0, 0, A::kRead, kOnWorker, kBesideCommit},
    {kUserInsert, UserInsert, kRightUser, S::kNone, 2, 0},
    {kUserUpdate, UserUpdate, kRightUser, S::kOwnAccountSameRights, 1, 0, 0},
    {kUserRename, UserRename, kRightUser, S::kNone, 2, 0},
    {kUserSetPassword, UserSetPassword, kRightUser, S::kOwnAccount, 2, 0, 1},
    {kUserCheckPassword, UserCheckPassword, kRightUser, S::kOwnAccount, 2, 0, 1, A::kRead},
    ReadsTask({kTaskGetInitiator, UserGetInitiator, kRightNone, S::kNone, 1, 0},
              TaskRead::kTaskRecord),
    {kUserCanTrace, UserCanTrace, kRightNone, S::kNone, 2, 0},
    {kUserGetSupervisors, UserGetSupervisors, kRightNone, S::kNone, 1, 0},
    {kUserGetMyTitles, UserGetMyTitles, kRightNone, S::kNone, 1, 0},
    {kUserGetMyRoles, UserGetMyRoles, kRightNone, S::kNone, 1, 0},
    {kUserGetPrimaryGroup, UserGetPrimaryGroup, kRightNone, S::kNone, 1, 0},
    {kUserCanDelete, UserCanDelete, kRightNone, S::kNone, 2, 0},
    {kUserGetPermisionFilterString, UserGetFilter, kRightNone, S::kNone, 1, 0},
    {kUserCanRead, UserCanRead, kRightNone, S::kNone, 2, 0},
    {kUserSetAgent, UserSetAgent, kRightUser, S::kOwnAccount, 2, 0, 1},

    {kUsersOpen, UsersOpen, kRightNone, S::kNone, 0, 0, 0, A::kRead, kOnWorker, kBesideCommit},
    {kUsersInsert, UsersInsert, kRightUser, S::kNone, 0, 0},
    {kUsersDelete, UsersDelete, kRightUser, S::kNone, 0, 0},
    {kGroupLeadersGetUsers, LeadersGetUsers, kRightNone, S::kNone, 0, 0},
    {kGroupMembersGetUsers, MembersGetUsers, kRightNone, S::kNone, 0, 0},
    {kUsersGetMembers, UsersGetMembers, kRightNone, S::kNone, 1, 0},

    {kRolesOpen, RolesOpen, kRightNone, S::kNone, 0, 0, 0, A::kRead, kOnWorker, kBesideCommit},
    {kRolesDelete, RolesDelete, kRightRole, S::kNone, 0, 0},
    {kRoleInsert, RoleInsert, kRightRole, S::kNone, 2, 0},
    {kRoleUpdate, RoleUpdate, kRightRole, S::kNone, 1, 0},
    {kRoleDelete, RoleDelete, kRightRole, S::kNone, 1, 0},
    {kRoleRename, RoleRename, kRightRole, S::kNone, 2, 0},
    {kRoleGetUsers, RoleGetUsers, kRightNone, S::kNone, 1, 0, 0, A::kRead},

    {kGroupsOpenRootGroups, GroupsOpenRoot, kRightNone, S::kNone, 0, 0, 0, A::kRead, kOnWorker,
     kBesideCommit},
    {kGroupGetChildGroups, GroupGetChildGroups, kRightNone, S::kNone, 2, 0, 0, A::kRead, kOnWorker,
     kBesideCommit},
    {kGroupGetLeaders, GroupGetLeaders, kRightNone, S::kNone, 1, 0, 0, A::kRead, kOnWorker,
     kBesideCommit},
    {kGroupGetMembers, GroupGetMembers, kRightNone, S::kNone, 1, 0, 0, A::kRead, kOnWorker,
     kBesideCommit},
    {kGroupGetLeaderTypes, GroupGetLeaderTypes, kRightNone, S::kNone, 1, 0, 0, A::kRead},
    {kGroupsDelete, GroupsDelete, kRightOrg, S::kNone, 0, 0},
    {kGroupOpen, GroupOpen, kRightNone, S::kNone, 0, 0, 0, A::kRead, kOnWorker, kBesideCommit},
    {kGroupInsert, GroupInsert, kRightOrg, S::kNone, 2, 0},
    {kGroupUpdate, GroupUpdate, kRightOrg, S::kNone, 1, 0},
    {kGroupDelete, GroupDelete, kRightOrg, S::kNone, 1, 0},
    {kGroupRename, GroupRename, kRightOrg, S::kNone, 2, 0},
    {kGroupMoveTo, GroupMoveTo, kRightOrg, S::kNone, 2, 0},
    {kGroupTypesOpen, GroupTypesOpen, kRightNone, S::kNone, 0, 0, 0, A::kRead},
    {kGroupLeaderTypesOpen, LeaderTypesOpen, kRightNone, S::kNone, 0, 0, 0, A::kRead},

    {kSysVariablesGetSupportVariables, SysVariablesSupported, kRightNone, S::kNone, 0, 0, 0,
     A::kRead},
    {kSysVariablesOpen, SysVariablesOpen, kRightNone, S::kNone, 0, 0, 0, A::kRead},
};

}  // namespace

std::span<const RequestRow> DirectoryRequestRows() {
    return kRows;
}

}  // namespace tessaron::server
