// Every write row of the request tables against the table caches: the row's operation runs in a
// unit of work that is rolled back (as a parked request is, before it runs again) and then runs
// again and commits. After each end every cache that follows written rows holds what a load of
// its table holds, and was not marked for a reload of the whole table. Another slot sees none of
// the unit's rows before its commit, nor after its rollback, and a thread reading the caches on
// that slot while the unit runs never does either.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/protocol/RequestCodes.h"
#include "platform/fs/testing/TempFolder.h"
#include "server/definitions/DefinitionCaches.h"
#include "server/definitions/DefinitionsTestSupport.h"
#include "server/definitions/FlowDefinition.h"
#include "server/definitions/Workflow.h"
#include "server/definitions/WorkflowCategory.h"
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

CBlock WorkflowBlock(const char16_t* category, const char16_t* name, LONG active = 1) {
    CBWorkflow wf;
    wf.WF_Cat = CString(category);
    wf.WF_Name = CString(name);
    wf.WF_Active = active;
    return BlockOf(wf);
}
CBlock CategoryBlock(const char16_t* name) {
    return BlockOf(CWorkflowCat(CString(name)));
}
CBlock ScheduleBlock(const char16_t* name) {
    CBSchema schedule;
    schedule.SCHEMA_Name = CString(name);
    schedule.SCHEMA_WFCat = CString(u"Sales");
    schedule.SCHEMA_WFName = CString(u"Order");
    return BlockOf(schedule);
}
CBlock NodeBlock(const char16_t* node) {
    CBNode n;
    n.NODE_WfCatName = CString(u"Sales");
    n.NODE_WfName = CString(u"Order");
    n.NODE_NodeName = CString(node);
    return BlockOf(n);
}
CBlock Rename(const char16_t* name) {
    return Params({CField(CString(name)), CField(0)});
}

// The blocks of each write row of the definitions' table, over the workflow Sales\Order (the
// fixture workflow with every node type) and the category Purchasing; `definition` is that
// workflow's definition as a load sends it (and a save takes it). Rows that only read run as
// well: they load caches inside the unit.
std::map<DWORD, std::vector<CBlock>> DefinitionCases(const CBlocks& definition) {
    std::vector<CBlock> save = {Zero(), WorkflowBlock(u"Sales", u"Order")};
    for (const CBlock& b : definition) save.push_back(b);
    const std::vector<CBlock> some = {Zero(), Zero(), Zero(), Zero()};
    return {
        {rq::kWorkflowSaveFlowDefine, save},
        {rq::kWorkflowLoadFlowDefine, {Zero(), WorkflowBlock(u"Sales", u"Order")}},
        {rq::kWorkflowGetUESInitiatorFilter, {WorkflowBlock(u"Sales", u"Order")}},
        {rq::kWorkflowUpdate, {WorkflowBlock(u"Sales", u"Order", 0)}},
        {rq::kWorkflowInsert, {Zero(), WorkflowBlock(u"Sales", u"Quote")}},
        {rq::kWorkflowRename, {Rename(u"Order2"), WorkflowBlock(u"Sales", u"Order")}},
        {rq::kWorkflowCanStart, {Text(u"alice"), WorkflowBlock(u"Sales", u"Order")}},
        {rq::kWorkflowDelete, {WorkflowBlock(u"Sales", u"Order")}},
        {rq::kWorkflowCatsOpen, {}},
        {rq::kWorkflowCatGetChildWorkflows, {CategoryBlock(u"Sales")}},
        {rq::kWorkflowsDelete, {WorkflowBlock(u"Sales", u"Order")}},
        {rq::kWorkflowsCopyTo, {Rename(u"Purchasing"), WorkflowBlock(u"Sales", u"Order")}},
        {rq::kWorkflowsMoveTo, {Rename(u"Purchasing"), WorkflowBlock(u"Sales", u"Order")}},
        {rq::kWorkflowsOpen, {}},
        {rq::kWorkflowCatInsert, {Zero(), CategoryBlock(u"Travel")}},
        {rq::kWorkflowCatDelete, {CategoryBlock(u"Sales")}},
        {rq::kWorkflowCatRename, {Rename(u"Trade"), CategoryBlock(u"Sales")}},
        {rq::kWorkflowGetStartNode, {WorkflowBlock(u"Sales", u"Order")}},
        {rq::kNodeGetFormFile, {NodeBlock(u"Start")}},
        {rq::kNodeGetActions, {NodeBlock(u"Start")}},
        {rq::kActionIsHQAction, some},
        {rq::kFormCatsOpen, {}},
        {rq::kFormCatsDelete, {}},
        {rq::kFormCatGetVersions, {Text(u"Invoice")}},
        {rq::kFormCatGetCurVersion, {Text(u"Invoice")}},
        {rq::kFormCatGetShapes, some},
        {rq::kFormSourceLoadFormFile, some},
        {rq::kFormSourceSaveFormFile, some},
        {rq::kFormNew, some},
        {rq::kFormDelete, some},
        {rq::kFormRenameShape, some},
        {rq::kFormIsNeedUpdate, some},
        {rq::kFormExists, some},
        {rq::kFormCatInsert, {Text(u"Invoice")}},
        {rq::kFormCatDelete, {Text(u"Invoice")}},
        {rq::kFormCatRename, {Text(u"Bill"), Text(u"Invoice")}},
        {rq::kFormCatIsCurVersionUseLast, {Text(u"Invoice")}},
        {rq::kFormCatSetCurVersionUseLast, {Text(u"Invoice")}},
        {rq::kFormCatSetCurVersion, {Text(u"Invoice"), Zero()}},
        {rq::kReportCatsOpen, {}},
        {rq::kReportsOpen, {}},
        {rq::kReportIsNeedUpdate, some},
        {rq::kReportCatInsert, some},
        {rq::kReportCatRename, some},
        {rq::kReportCatDelete, some},
        {rq::kReportDelete, some},
        {rq::kSchemaInsert, {Zero(), ScheduleBlock(u"Nightly")}},
        {rq::kSchemaUpdate, {ScheduleBlock(u"Weekly")}},
        {rq::kSchemaDelete, {ScheduleBlock(u"Weekly")}},
        {rq::kSchemaRename, {Rename(u"Monthly"), ScheduleBlock(u"Weekly")}},
        {rq::kSchemaGetUserElements, {ScheduleBlock(u"Weekly")}},
        {rq::kSchemasOpen, {}},
        {rq::kSchemasDelete, {ScheduleBlock(u"Weekly"), ScheduleBlock(u"Nightly")}},
    };
}

constexpr CacheId kFollowing[] = {CacheId::Users,        CacheId::Groups,    CacheId::GroupLeaders,
                                  CacheId::GroupMembers, CacheId::Roles,     CacheId::UserElements,
                                  CacheId::WorkflowCats, CacheId::Workflows, CacheId::Nodes,
                                  CacheId::Links,        CacheId::Actions,   CacheId::Schemas,
                                  CacheId::FormPublish};
constexpr int kOtherSlot = 1;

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
        case CacheId::UserElements:
            CMemUserElements(0, c, TRUE);
            break;
        case CacheId::WorkflowCats:
            CMemWorkflowCats(0, c, TRUE);
            break;
        case CacheId::Workflows:
            CMemWorkflows(0, c, TRUE);
            break;
        case CacheId::Nodes:
            CMemNodes(0, c, TRUE);
            break;
        case CacheId::Links:
            CMemLinks(0, c, TRUE);
            break;
        case CacheId::Actions:
            CMemActions(0, c, TRUE);
            break;
        case CacheId::Schemas:
            CMemSchemas(0, c, TRUE);
            break;
        default:
            CMemFormPublish(0, c, TRUE);
            break;
    }
}

class CachesFollowWritesTest : public ::testing::TestWithParam<DbBackend> {
protected:
    void SetUp() override {
        if (testing::UsableBackend(GetParam()) != GetParam())
            GTEST_SKIP() << testing::PgSkipReason();
        for (const char* folder : {"Forms", "Reports", "Attachments", "Temp"})
            std::filesystem::create_directory(home_.Path() / folder);
    }
    // A fresh database holding the organisation, the categories Sales and Purchasing, the
    // fixture workflow as Sales\Order with a permission, and a schedule Weekly that starts it;
    // with the caches loaded from it.
    void Fresh() {
        db_.reset();
        db_ = std::make_unique<testing::DirectoryDatabase>(GetParam());
        db_->LoadOrganisation();
        Connection& c = db_->Conn();
        workflowcat::Insert(c, CWorkflowCat(CString(u"Sales")), 0);
        workflowcat::Insert(c, CWorkflowCat(CString(u"Purchasing")), 0);
        CWorkflow wf;
        wf.WF_Cat = CString(u"Sales");
        wf.WF_Name = CString(u"Order");
        CUserElements permissions(CUsers{});
        CUserElement everyone;
        everyone.UE_UserType = kUserTypeEveryone;
        permissions.Add(everyone);
        workflow::Insert(c, wf, permissions, 0);
        CNodes nodes;
        CLinks links;
        testing::ServerGraph(fixtures::EveryNodeType(), nodes, links);
        workflow::SaveFlowDefine(c, wf, nodes, links);
        db_->Exec(
            CString(u"INSERT INTO SYS_BPS_SCHEMAS (SCHEMA_Name,SCHEMA_WFCat,SCHEMA_WFName) "
                    u"VALUES (N'Weekly',N'Sales',N'Order')"));
        db_->Exec(
            CString(u"INSERT INTO SYS_BPS_FORMPUBLISH (PUBLISH_Form,PUBLISH_ActiveVer) "
                    u"VALUES (N'Invoice',1)"));
        for (CacheId id : kFollowing) Load(id, c);
    }

    // Runs every write row of `rows` from a fresh database: rolled back, then again committed.
    void RunWriteRows(std::span<const RequestRow> rows,
                      const std::map<DWORD, std::vector<CBlock>>& cases) {
        for (const RequestRow& row : rows) {
            if (row.access != RowAccess::kWrite) continue;
            const auto it = cases.find(row.code);
            ASSERT_NE(it, cases.end()) << "no case for the write row 0x" << std::hex << row.code;
            SCOPED_TRACE(::testing::Message() << "row 0x" << std::hex << row.code);
            Fresh();
            const bool failedFirst = RunRow(row, it->second, false);
            ExpectCachesAsTables("after the rollback");
            const bool failedAgain = RunRow(row, it->second, true);
            EXPECT_EQ(failedFirst, failedAgain);
            ExpectCachesAsTables(failedAgain ? "after the failed run" : "after the commit");
        }
    }

    // Every cache that follows rows equals a load of its table and was not marked; the worker
    // sees what every other slot sees.
    void ExpectCachesAsTables(const std::string& when) {
        for (CacheId id : kFollowing) {
            ASSERT_TRUE(CacheFollowsRows(id));
            EXPECT_FALSE(IsCacheMarkedForReload(id))
                << when << ": cache " << static_cast<int>(id) << " was marked for a reload";
            const std::vector<std::string> held = CacheContents(id);
            EXPECT_EQ(held, CacheContents(id, 0))
                << when << ": the worker still sees rows of its own in cache "
                << static_cast<int>(id);
            Load(id, db_->Conn());
            EXPECT_EQ(held, CacheContents(id))
                << when << ": cache " << static_cast<int>(id) << " differs from its table";
        }
    }

    // Every following cache as a slot other than the worker's sees it (the timer's).
    static std::vector<std::vector<std::string>> OtherSlotSees() {
        std::vector<std::vector<std::string>> seen;
        for (CacheId id : kFollowing) seen.push_back(CacheContents(id, kOtherSlot));
        return seen;
    }

    // A thread that reads every following cache on the other slot over and over while the unit
    // runs, and counts the passes that differ from `expected`.
    class ConcurrentReader {
    public:
        explicit ConcurrentReader(std::vector<std::vector<std::string>> expected)
            : expected_(std::move(expected)), thread_([this] { Run(); }) {}
        ~ConcurrentReader() { Stop(); }
        ConcurrentReader(const ConcurrentReader&) = delete;
        ConcurrentReader& operator=(const ConcurrentReader&) = delete;
        // Stops the thread after one more pass; the passes that differed.
        int Stop() {
            stop_ = true;
            if (thread_.joinable()) thread_.join();
            return differed_;
        }

    private:
        void Run() {
            do {
                if (OtherSlotSees() != expected_) ++differed_;
            } while (!stop_);
        }
        const std::vector<std::vector<std::string>> expected_;
        std::atomic<bool> stop_{false};
        int differed_ = 0;
        std::thread thread_;
    };

    // Runs the row's operation in a unit of work as the dispatcher's: the caches it touches are
    // noted with their undo and settled when it commits or rolls back. True when it failed.
    // Another thread sees the caches as they were until the commit.
    bool RunRow(const RequestRow& row, const std::vector<CBlock>& blocks, bool commit,
                CBlocks* replied = nullptr) {
        Connection& c = db_->Conn();
        CBlocks request;
        for (const CBlock& b : blocks) request.Add(b);
        CPackage reply;
        std::vector<std::function<void()>> afterCommit;
        CacheTouches touches;
        bool failed = false;
        const auto before = OtherSlotSees();
        {
            ConcurrentReader reader(before);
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
            EXPECT_EQ(reader.Stop(), 0) << "another thread saw rows not yet committed";
            EXPECT_EQ(OtherSlotSees(), before) << "another slot saw rows not yet committed";
        }
        if (commit && !failed) {
            c.CommitTrans();
            MarkCachesAtCommit(touches, false);
        } else {
            RollbackAll(c);
            MarkCachesAtRollback(touches);
            EXPECT_EQ(OtherSlotSees(), before) << "another slot saw rows rolled back";
        }
        if (replied != nullptr) *replied = reply.m_Blocks;
        return failed;
    }

    std::unique_ptr<testing::DirectoryDatabase> db_;
    const CString account_{u"sa"};
    testing::TempFolder home_{"cache-follow"};
    ServerFolders folders_{home_.Path()};
    SqlTaskServices taskServices_;
};

TEST_P(CachesFollowWritesTest, DirectoryWritesRolledBackAndRunAgain) {
    RunWriteRows(DirectoryRequestRows(), DirectoryCases());
}

TEST_P(CachesFollowWritesTest, DefinitionWritesRolledBackAndRunAgain) {
    // The definition a load of Sales\Order sends, as a save takes it.
    Fresh();
    const RequestRow* load = FindRequestRow(rq::kWorkflowLoadFlowDefine);
    ASSERT_NE(load, nullptr);
    CBlocks definition;
    ASSERT_FALSE(RunRow(*load, {Zero(), WorkflowBlock(u"Sales", u"Order")}, true, &definition));
    ASSERT_GT(definition.GetSize(), 4);
    RunWriteRows(DefinitionRequestRows(), DefinitionCases(definition));
}

INSTANTIATE_TEST_SUITE_P(Backends, CachesFollowWritesTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace
}  // namespace tessaron::server
