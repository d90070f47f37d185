// Every write row of the request tables against the table caches: the row's operation runs in a
// unit of work that is rolled back (as a parked request is, before it runs again) and then runs
// again and commits. After each end every cache that follows written rows holds what a load of
// its table holds, and was not marked for a reload of the whole table.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/protocol/RequestCodes.h"
#include "server/directory/DirectoryFixture.h"
#include "server/directory/Group.h"
#include "server/directory/MemCaches.h"
#include "server/directory/Role.h"
#include "server/directory/TaskServices.h"
#include "server/directory/User.h"
#include "server/dispatch/RequestTable.h"
#include "server/dispatch/RequestTransaction.h"

namespace tessaron::server {
namespace {

namespace rq = protocol::request;

CBlock Params(std::initializer_list<CField> fields) {
    CBlock block;
    for (const CField& f : fields) block.m_Fields.Add(f);
    return block;
}
CBlock Text(const char16_t* text) {
    return Params({CField(CString(text))});
}
CBlock Zero() {
    return Params({CField(0)});
}
CBlock BlockOf(const CBPItem& record) {
    CBlock block;
    record.GetBlock(&block);
    return block;
}
CBlock UserBlock(const char16_t* account, const char16_t* name = u"") {
    CUser user{CString(account)};
    user.USER_DspName = CString(name);
    return BlockOf(user);
}
CBlock RoleBlock(const char16_t* name) {
    return BlockOf(CRole(CString(name)));
}
CBlock GroupBlock(const char16_t* name, const char16_t* parent, const char16_t* type = u"Dept") {
    CGroup group{CString(name)};
    group.GROUP_Parent = CString(parent);
    group.GROUP_Type = CString(type);
    return BlockOf(group);
}
CBlock LeaderBlock(const char16_t* user, const char16_t* title, int primary) {
    CGroupLeader leader;
    leader.GPLD_User = CString(user);
    leader.GPLD_JobTitle = CString(title);
    leader.GPLD_IsPrimTitle = primary;
    return BlockOf(leader);
}
CBlock MemberBlock(const char16_t* user, int primary) {
    return BlockOf(CGroupMember(CString(), CString(user), primary));
}

// The blocks each write row of the directory's table is sent with, over the organisation of the
// directory's fixture.
const std::map<DWORD, std::vector<CBlock>>& DirectoryCases() {
    static const std::map<DWORD, std::vector<CBlock>> kCases = {
        {rq::kUserInsert, {Zero(), UserBlock(u"zed", u"Zed")}},
        {rq::kUserUpdate, {UserBlock(u"bob", u"Robert")}},
        {rq::kUserRename, {Text(u"bobby"), UserBlock(u"bob")}},
        {rq::kUserSetPassword, {Text(u"secret-1"), UserBlock(u"bob")}},
        {rq::kTaskGetInitiator, {Params({CField(7)})}},
        {rq::kUserCanTrace, {Params({CField(7)}), UserBlock(u"bob")}},
        {rq::kUserGetSupervisors, {UserBlock(u"alice")}},
        {rq::kUserGetMyTitles, {UserBlock(u"carol")}},
        {rq::kUserGetMyRoles, {UserBlock(u"carol")}},
        {rq::kUserGetPrimaryGroup, {UserBlock(u"alice")}},
        {rq::kUserCanDelete, {Params({CField(7)}), UserBlock(u"bob")}},
        {rq::kUserGetPermisionFilterString, {UserBlock(u"alice")}},
        {rq::kUserCanRead, {Params({CField(7)}), UserBlock(u"bob")}},
        {rq::kUserSetAgent, {Text(u"erin"), UserBlock(u"bob")}},
        {rq::kUsersInsert, {Zero(), UserBlock(u"yan"), UserBlock(u"Abe")}},
        {rq::kUsersDelete, {UserBlock(u"dave"), UserBlock(u"carol")}},
        {rq::kGroupLeadersGetUsers, {LeaderBlock(u"carol", u"Deputy", 0)}},
        {rq::kGroupMembersGetUsers, {MemberBlock(u"alice", 1)}},
        {rq::kUsersGetMembers, {Zero(), UserBlock(u"alice")}},
        {rq::kRolesDelete, {RoleBlock(u"Auditors"), RoleBlock(u"Approvers")}},
        {rq::kRoleInsert, {Zero(), RoleBlock(u"Checkers"), UserBlock(u"alice"), UserBlock(u"bob")}},
        {rq::kRoleUpdate, {RoleBlock(u"Approvers"), UserBlock(u"carol")}},
        {rq::kRoleDelete, {RoleBlock(u"Approvers")}},
        {rq::kRoleRename,
         {Params({CField(CString(u"Signers")), CField(0)}), RoleBlock(u"Approvers")}},
        {rq::kGroupsDelete, {GroupBlock(u"Sales", u"Corp")}},
        {rq::kGroupInsert,
         {Zero(), GroupBlock(u"Ops", u"Corp"), LeaderBlock(u"dave", u"Lead", 1),
          MemberBlock(u"erin", 0), MemberBlock(u"bob", 0)}},
        {rq::kGroupUpdate,
         {GroupBlock(u"IT", u"Corp", u"Division"), LeaderBlock(u"erin", u"Manager", 1),
          MemberBlock(u"frank", 1), MemberBlock(u"alice", 0)}},
        {rq::kGroupDelete, {GroupBlock(u"IT", u"Corp")}},
        {rq::kGroupRename,
         {Params({CField(CString(u"Tech")), CField(0)}), GroupBlock(u"IT", u"Corp")}},
        {rq::kGroupMoveTo, {Text(u"Sales"), GroupBlock(u"Helpdesk", u"IT")}},
    };
    return kCases;
}

constexpr CacheId kFollowing[] = {CacheId::Users,        CacheId::Groups, CacheId::GroupLeaders,
                                  CacheId::GroupMembers, CacheId::Roles,  CacheId::UserElements};

// Loads one cache from its table, mark or not.
void Load(CacheId id, Connection& c) {
    switch (id) {
        case CacheId::Users:
            CMemUsers(0, c, TRUE);
            break;
        case CacheId::Groups:
            CMemGroups(0, c, TRUE);
            break;
        case CacheId::GroupLeaders:
            CMemGroupLeaders(0, c, TRUE);
            break;
        case CacheId::GroupMembers:
            CMemGroupMembers(0, c, TRUE);
            break;
        case CacheId::Roles:
            CMemRoles(0, c, TRUE);
            break;
        default:
            CMemUserElements(0, c, TRUE);
            break;
    }
}

class CachesFollowWritesTest : public ::testing::TestWithParam<DbBackend> {
protected:
    void SetUp() override {
        if (testing::UsableBackend(GetParam()) != GetParam())
            GTEST_SKIP() << testing::PgSkipReason();
    }
    // A fresh database holding the organisation, with the caches loaded from it.
    void Fresh() {
        db_.reset();
        db_ = std::make_unique<testing::DirectoryDatabase>(GetParam());
        db_->LoadOrganisation();
        for (CacheId id : kFollowing) Load(id, db_->Conn());
    }

    // Every cache that follows rows equals a load of its table and was not marked.
    void ExpectCachesAsTables(const std::string& when) {
        for (CacheId id : kFollowing) {
            ASSERT_TRUE(CacheFollowsRows(id));
            EXPECT_FALSE(IsCacheMarkedForReload(id))
                << when << ": cache " << static_cast<int>(id) << " was marked for a reload";
            const std::vector<std::string> held = CacheContents(id);
            Load(id, db_->Conn());
            EXPECT_EQ(held, CacheContents(id))
                << when << ": cache " << static_cast<int>(id) << " differs from its table";
        }
    }

    // Runs the row's operation in a unit of work as the dispatcher's: the caches it touches are
    // noted with their undo and settled when it commits or rolls back. True when it failed.
    bool RunRow(const RequestRow& row, const std::vector<CBlock>& blocks, bool commit) {
        Connection& c = db_->Conn();
        CBlocks request;
        for (const CBlock& b : blocks) request.Add(b);
        CPackage reply;
        std::vector<std::function<void()>> afterCommit;
        CacheTouches touches;
        bool failed = false;
        {
            CacheTouchScope scope(0, touches, &c);
            c.BeginTrans(TransactionStart::kDeferred);
            RequestCall call{0,
                             c,
                             account_,
                             request,
                             reply,
                             folders_,
                             nullptr,
                             taskServices_,
                             static_cast<LONG>(row.code),
                             row.marks,
                             nullptr,
                             &afterCommit};
            try {
                row.handler(call);
            } catch (const CBPException&) {
                failed = true;
            }
        }
        if (commit && !failed) {
            c.CommitTrans();
            MarkCachesAtCommit(touches, false);
        } else {
            RollbackAll(c);
            MarkCachesAtRollback(touches);
        }
        return failed;
    }

    std::unique_ptr<testing::DirectoryDatabase> db_;
    const CString account_{u"sa"};
    ServerFolders folders_;
    SqlTaskServices taskServices_;
};

TEST_P(CachesFollowWritesTest, DirectoryWritesRolledBackAndRunAgain) {
    for (const RequestRow& row : DirectoryRequestRows()) {
        if (row.access != RowAccess::kWrite) continue;
        const auto it = DirectoryCases().find(row.code);
        ASSERT_NE(it, DirectoryCases().end())
            << "no case for the write row 0x" << std::hex << row.code;
        SCOPED_TRACE(::testing::Message() << "row 0x" << std::hex << row.code);
        Fresh();
        const bool failedFirst = RunRow(row, it->second, false);
        ExpectCachesAsTables("after the rollback");
        const bool failedAgain = RunRow(row, it->second, true);
        EXPECT_EQ(failedFirst, failedAgain);
        ExpectCachesAsTables(failedAgain ? "after the failed run" : "after the commit");
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, CachesFollowWritesTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace
}  // namespace tessaron::server
