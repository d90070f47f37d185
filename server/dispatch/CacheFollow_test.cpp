// Every write row of the request tables against the table caches and the database: the row's
// operation runs in the dispatcher's unit of work once through (committed), and from a fresh
// state once parked (undone as on a lock conflict) and then again to its commit. After each end
// every compared cache holds what a load of its table holds, and was not marked for a reload of the
// whole table; after the rollback every table holds what it held before. Another slot sees none of
// the unit's rows before its commit, nor after its rollback, and a thread reading the caches on
// that slot while the unit runs never does either. The timer's passes run the same way on the
// timer's slot, once rolled back and once through.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/protocol/RequestCodes.h"
#include "platform/fs/testing/TempFolder.h"
#include "server/definitions/DefinitionCaches.h"
#include "server/definitions/FlowDefinition.h"
#include "server/definitions/Schedules.h"
#include "server/definitions/Workflow.h"
#include "server/definitions/WorkflowCategory.h"
#include "server/definitions/testing/DefinitionsTestSupport.h"
#include "server/directory/Group.h"
#include "server/directory/MemCaches.h"
#include "server/directory/Role.h"
#include "server/directory/TaskServices.h"
#include "server/directory/User.h"
#include "server/directory/testing/DirectoryFixture.h"
#include "server/dispatch/RequestTable.h"
#include "server/dispatch/RequestTransaction.h"
#include "server/dispatch/ServerInfo.h"
#include "server/runtime/TimerPasses.h"
#include "server/runtime/WorkflowRuntime.h"
#include "server/runtime/testing/RuntimeFixture.h"
#include "server/sql/DbSchema.h"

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

// The caches compared with their tables: those that follow written rows, and the settings, whose
// rows are changed in place.
constexpr CacheId kCompared[] = {
    CacheId::Users,     CacheId::Groups,       CacheId::GroupLeaders, CacheId::GroupMembers,
    CacheId::Roles,     CacheId::UserElements, CacheId::SysSettings,  CacheId::WorkflowCats,
    CacheId::Workflows, CacheId::Nodes,        CacheId::Links,        CacheId::Actions,
    CacheId::Schemas,   CacheId::FormPublish};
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
        case CacheId::SysSettings:
            CMemSysSettings(0, c, TRUE);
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

void LoadAll(Connection& c) {
    for (CacheId id : kCompared) Load(id, c);
}

// Every row of every table of the database, one text per row ("table|value|value..."), sorted.
std::vector<std::string> DatabaseRows(Connection& c) {
    std::vector<CString> tables;
    Recordset names;
    names.Open(CString(u"SELECT TABLE_NAME FROM information_schema.tables WHERE "
                       u"TABLE_TYPE='BASE TABLE'"),
               c);
    for (; !names.IsEOF(); names.MoveNext()) tables.push_back(names.GetValue(0L).ToString());
    std::vector<std::string> rows;
    for (const CString& table : tables) {
        Recordset rs;
        rs.Open(CString(u"SELECT * FROM ") + table, c);
        for (; !rs.IsEOF(); rs.MoveNext()) {
            std::string row = table.ToUtf8();
            for (long i = 0; i < rs.GetFieldCount(); ++i)
                row += "|" + rs.GetValue(i).ToString().ToUtf8();
            rows.push_back(std::move(row));
        }
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Every compared cache equals a load of its table and was not marked; the worker sees what every
// other slot sees.
void ExpectCachesAsTables(Connection& c, const std::string& when) {
    for (CacheId id : kCompared) {
        ASSERT_TRUE(CacheFollowsRows(id) || id == CacheId::SysSettings);
        EXPECT_FALSE(IsCacheMarkedForReload(id))
            << when << ": cache " << static_cast<int>(id) << " was marked for a reload";
        const std::vector<std::string> held = CacheContents(id);
        EXPECT_EQ(held, CacheContents(id, 0))
            << when << ": the worker still sees rows of its own in cache " << static_cast<int>(id);
        Load(id, c);
        EXPECT_EQ(held, CacheContents(id))
            << when << ": cache " << static_cast<int>(id) << " differs from its table";
    }
}

// Every compared cache as a slot other than the unit's sees it (the timer's for the worker's
// units, the worker's for the timer's).
std::vector<std::vector<std::string>> OtherSlotSees(int slot = kOtherSlot) {
    std::vector<std::vector<std::string>> seen;
    for (CacheId id : kCompared) seen.push_back(CacheContents(id, slot));
    return seen;
}

// A thread that reads every compared cache on the other slot over and over while the unit runs,
// and counts the passes that differ from `expected`.
class ConcurrentReader {
public:
    explicit ConcurrentReader(std::vector<std::vector<std::string>> expected, int slot = kOtherSlot)
        : m_expected(std::move(expected)), m_slot(slot), m_thread([this] { Run(); }) {}
    ~ConcurrentReader() { Stop(); }
    ConcurrentReader(const ConcurrentReader&) = delete;
    ConcurrentReader& operator=(const ConcurrentReader&) = delete;
    // Stops the thread after one more pass; the passes that differed.
    int Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        return m_differed;
    }

private:
    void Run() {
        do {
            if (OtherSlotSees(m_slot) != m_expected) ++m_differed;
        } while (!m_stop);
    }
    const std::vector<std::vector<std::string>> m_expected;
    const int m_slot;
    std::atomic<bool> m_stop{false};
    int m_differed = 0;
    std::thread m_thread;
};

// Where a row's unit of work runs: the connection, the server home, and the runtime (null: none).
struct UnitPlace {
    Connection& conn;
    const ServerFolders& folders;
    TaskServices& taskServices;
    RuntimeRequests* tasks = nullptr;
};

// What one run of a row's unit gave.
struct UnitRun {
    bool failed = false;  // the operation threw CBPException
    DWORD error = 0;
    CBlocks reply;
};

// Runs the row's operation as `account` in the dispatcher's unit of work (RequestTransaction):
// the caches it touches are noted with their undo and settled when it commits, or when it parks
// (`commit` false: it meets a lock conflict after its work, as a request that must run again
// later, and is undone). Another thread sees the caches as they were until the commit. What the
// work defers to the commit is kept aside, not run.
UnitRun RunUnit(const UnitPlace& at, const RequestRow& row, const std::vector<CBlock>& blocks,
                const CString& account, bool commit) {
    Connection& c = at.conn;
    CBlocks request;
    for (const CBlock& b : blocks) request.Add(b);
    CPackage reply;
    std::vector<std::function<void()>> afterCommit;
    Session session;
    session.loggedIn = 1;
    session.account = account;
    UnitRun run;
    bool parked = false;
    const auto before = OtherSlotSees();
    {
        ConcurrentReader reader(before);
        RequestCall call{0,
                         c,
                         account,
                         request,
                         reply,
                         at.folders,
                         at.tasks,
                         at.taskServices,
                         static_cast<LONG>(row.code),
                         row.marks,
                         nullptr,
                         &afterCommit};
        // Checked before the unit ends, whether the work succeeded or not.
        auto unseen = [&] {
            EXPECT_EQ(reader.Stop(), 0) << "another thread saw rows not yet committed";
            EXPECT_EQ(OtherSlotSees(), before) << "another slot saw rows not yet committed";
        };
        RequestTransaction unit(0, session, c, [] {});
        try {
            unit.Run(static_cast<LONG>(row.code), RowAccess::kWrite, row.marks, reply,
                     [&](HeldRequest*) {
                         try {
                             ServeRow(row, call);
                         } catch (...) {
                             unseen();
                             throw;
                         }
                         unseen();
                         if (!commit) throw RequestParked{ParkReason::kLockConflict};
                     });
        } catch (const RequestParked&) {
            parked = true;
        } catch (const CBPException& e) {
            run.failed = true;
            run.error = static_cast<DWORD>(e.GetErrCode());
        }
    }
    EXPECT_EQ(c.TransactionLevel(), 0) << "the unit left its transaction open";
    if (!commit && !run.failed) {
        EXPECT_TRUE(parked) << "the unit did not park";
        EXPECT_EQ(OtherSlotSees(), before) << "another slot saw rows rolled back";
    }
    run.reply = reply.m_Blocks;
    return run;
}

// Runs the row through (committed): after the commit every cache equals its table.
UnitRun RunThrough(const UnitPlace& at, const RequestRow& row, const std::vector<CBlock>& blocks,
                   const CString& account) {
    UnitRun through = RunUnit(at, row, blocks, account, true);
    ExpectCachesAsTables(at.conn, through.failed ? "after the failed run through" : "through");
    return through;
}

// Runs the row parked (undone, as a request that met a lock), then again committed: after the
// park every table holds what it held before and every cache equals its table, after the commit
// every cache equals its table. Both runs end alike. The second run, and whether it changed the
// database.
std::pair<UnitRun, bool> RunParkedThenAgain(const UnitPlace& at, const RequestRow& row,
                                            const std::vector<CBlock>& blocks,
                                            const CString& account) {
    const std::vector<std::string> before = DatabaseRows(at.conn);
    const UnitRun first = RunUnit(at, row, blocks, account, false);
    EXPECT_EQ(DatabaseRows(at.conn), before) << "the parked run left the database changed";
    ExpectCachesAsTables(at.conn, "after the park");
    UnitRun again = RunUnit(at, row, blocks, account, true);
    EXPECT_EQ(first.failed, again.failed);
    EXPECT_EQ(first.error, again.error);
    ExpectCachesAsTables(at.conn, again.failed ? "after the failed run" : "after the commit");
    const bool changed = DatabaseRows(at.conn) != before;
    return {std::move(again), changed};
}

// The cases of the server core's write rows, over the directory's fixture and the server home
// (which holds Temp\readme.txt).
std::map<DWORD, std::vector<CBlock>> ServerCases(const ServerFolders& folders) {
    const CString temp = folders.FolderPath(u"Temp");
    CServerInfo info;
    info.AuthFlags = 3;
    info.DefaultDomain = u"CORP";
    info.DefaultLanguage = u"CH";
    CBColumn amount;
    amount.ColumnName = u"Amount";
    amount.DataType = u"money";
    amount.IsNullable = 1;
    return {
        {rq::kTableCreate, {BlockOf(CTable(CString(u"Expenses"))), BlockOf(amount)}},
        {rq::kTableGetFieldsOfTask, {Params({CField(7)}), BlockOf(CTable(CString(u"FORM_Data")))}},
        {rq::kTableGetFields, {BlockOf(CTable(CString(u"FORM_Data")))}},
        {rq::kDownloadFile, {Params({CField(temp + u"\\readme.txt"), CField(0)})}},
        {rq::kSetBaseURL, {Text(u"http://workflow.example.test/tessaron")}},
        {rq::kGetServerFileInfo, {Params({CField(temp + u"\\readme.txt")})}},
        {rq::kGetServerInfo, {}},
        {rq::kServerInfoUpdate, {BlockOf(info)}},
        {rq::kGetDbConnectionString, {}},
        {rq::kGetODBCDataSourceNames, {}},
        {rq::kNoticeTextsUpdate, {Params({CField(201), CField(CString(u"A step for you"))})}},
        // Without the workflow runtime here the mail settings are refused as not served.
        {rq::kMailSettingsUpdate,
         {Params({CField(CString(u"127.0.0.1")), CField(25), CField(CString()), CField(CString()),
                  CField(1), CField(CString())})}},
    };
}

class CachesFollowWritesTest : public ::testing::TestWithParam<DbBackend> {
protected:
    void SetUp() override {
        if (testing::UsableBackend(GetParam()) != GetParam())
            GTEST_SKIP() << testing::PgSkipReason();
        for (const char* folder : {"Forms", "Reports", "Attachments", "Temp"})
            std::filesystem::create_directory(m_home.Path() / folder);
        std::ofstream(m_home.Path() / "Temp" / "readme.txt") << "read me";
    }
    // A fresh database holding the organisation, the categories Sales and Purchasing, the
    // fixture workflow as Sales\Order with a permission, and a schedule Weekly that starts it;
    // with the caches loaded from it. Written once, then copied for every fresh start.
    void Fresh() {
        m_db.reset();
        if (!m_pristine) {
            m_pristine = std::make_unique<testing::DirectoryDatabase>(GetParam());
            Write(*m_pristine);
        }
        m_db = std::make_unique<testing::DirectoryDatabase>(
            testing::DirectoryDatabase::CopyOf{*m_pristine});
        LoadAll(m_db->Conn());
    }
    static void Write(testing::DirectoryDatabase& db) {
        db.LoadOrganisation();
        Connection& c = db.Conn();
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
        db.Exec(
            CString(u"INSERT INTO SYS_BPS_SCHEMAS (SCHEMA_Name,SCHEMA_WFCat,SCHEMA_WFName) "
                    u"VALUES (N'Weekly',N'Sales',N'Order')"));
        db.Exec(
            CString(u"INSERT INTO SYS_BPS_FORMPUBLISH (PUBLISH_Form,PUBLISH_ActiveVer) "
                    u"VALUES (N'Invoice',1)"));
    }

    UnitPlace Place() { return {m_db->Conn(), m_folders, m_taskServices}; }

    // Runs every write row of `rows` from a fresh database: through, then from a fresh database
    // again parked and again committed. With `half` (0 or 1), only the first or the second half of
    // the write rows (a table whose rows take long is run as two tests).
    // The rows whose committed run changed the database.
    std::set<DWORD> RunWriteRows(std::span<const RequestRow> rows,
                                 const std::map<DWORD, std::vector<CBlock>>& cases, int half = -1) {
        std::set<DWORD> changed;
        const auto writes = std::count_if(rows.begin(), rows.end(), [](const RequestRow& r) {
            return r.access == RowAccess::kWrite;
        });
        long position = -1;
        for (const RequestRow& row : rows) {
            if (row.access != RowAccess::kWrite) continue;
            ++position;
            if (half >= 0 && (position < writes / 2) != (half == 0)) continue;
            const auto it = cases.find(row.code);
            EXPECT_NE(it, cases.end()) << "no case for the write row 0x" << std::hex << row.code;
            if (it == cases.end()) continue;
            SCOPED_TRACE(::testing::Message() << "row 0x" << std::hex << row.code);
            Fresh();
            const UnitRun through = RunThrough(Place(), row, it->second, m_account);
            Fresh();
            const auto [again, wrote] = RunParkedThenAgain(Place(), row, it->second, m_account);
            EXPECT_EQ(through.failed, again.failed);
            EXPECT_EQ(through.error, again.error);
            if (wrote) changed.insert(row.code);
        }
        return changed;
    }

    std::unique_ptr<testing::DirectoryDatabase> m_pristine, m_db;
    const CString m_account{u"sa"};
    testing::TempFolder m_home{"cache-follow"};
    ServerFolders m_folders{m_home.Path()};
    SqlTaskServices m_taskServices;
};

// The directory's rows in two halves, each a test (they take long).
TEST_P(CachesFollowWritesTest, DirectoryWritesOfTheFirstHalfThroughAndParkedAndRunAgain) {
    RunWriteRows(DirectoryRequestRows(), DirectoryCases(), 0);
}

TEST_P(CachesFollowWritesTest, DirectoryWritesOfTheSecondHalfThroughAndParkedAndRunAgain) {
    RunWriteRows(DirectoryRequestRows(), DirectoryCases(), 1);
}

// The definition rows in two halves, each a test.
class DefinitionWritesFollowTest : public CachesFollowWritesTest {
protected:
    void RunHalf(int half) {
        // The definition a load of Sales\Order sends, as a save takes it.
        Fresh();
        const RequestRow* load = FindRequestRow(rq::kWorkflowLoadFlowDefine);
        ASSERT_NE(load, nullptr);
        const UnitRun loaded =
            RunUnit(Place(), *load, {Zero(), WorkflowBlock(u"Sales", u"Order")}, m_account, true);
        ASSERT_FALSE(loaded.failed);
        ASSERT_GT(loaded.reply.GetSize(), 4);
        RunWriteRows(DefinitionRequestRows(), DefinitionCases(loaded.reply), half);
    }
};

TEST_P(DefinitionWritesFollowTest, TheFirstHalfWritesThroughAndParkedAndRunAgain) {
    RunHalf(0);
}

TEST_P(DefinitionWritesFollowTest, TheSecondHalfWritesThroughAndParkedAndRunAgain) {
    RunHalf(1);
}

INSTANTIATE_TEST_SUITE_P(Backends, DefinitionWritesFollowTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

TEST_P(CachesFollowWritesTest, ServerWritesThroughAndParkedAndRunAgain) {
    // Of the server core's write rows only these write the database: the settings and the notice
    // texts.
    EXPECT_EQ(RunWriteRows(ServerRequestRows(), ServerCases(m_folders)),
              (std::set<DWORD>{rq::kSetBaseURL, rq::kServerInfoUpdate, rq::kNoticeTextsUpdate}));
}

INSTANTIATE_TEST_SUITE_P(Backends, CachesFollowWritesTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

// The runtime's write rows over the fixture workflow of every node type, each on a task of its
// own started by the starter with both voters chosen (steps: Review for the reviewer, a vote each
// for voter1 and voter2): what the row needs first is run and committed through the same units.
class RuntimeWritesFollowTest : public testing::RuntimeFixture {
protected:
    RuntimeWritesFollowTest() : RuntimeFixture("cache-follow-runtime") {}

    void SetUp() override {
        RuntimeFixture::SetUp();
        if (IsSkipped()) return;
        AddFixturePeople();
        // Everyone starts the workflow; the admin reads and deletes its tasks.
        CUserElements permissions;
        permissions.Add(Permission(kUserTypeEveryone, u"", kRightStart));
        permissions.Add(Permission(kUserTypeAccount, u"admin", kRightRead | kRightDelete));
        SaveFixtureWorkflow(permissions);
        m_tasks = MakeRuntimeRequests(std::make_unique<WorkflowRuntime>(
            WorkflowRuntime::Options{Environment(WriteProfile()), {}, 1}));
        LoadAll(m_setup);
    }
    void TearDown() override { MarkAllCachesForReload(); }

    UnitPlace Place() { return {m_setup, m_folders, m_taskServices, m_tasks.get()}; }

    // Runs and commits a row that a case needs first; its reply, padded to three blocks so that
    // a case reads empty blocks after a failure reported here.
    CBlocks Commit(const char16_t* account, DWORD code, const std::vector<CBlock>& blocks) {
        UnitRun run = RunUnit(Place(), *FindRequestRow(code), blocks, CString(account), true);
        EXPECT_FALSE(run.failed) << "0x" << std::hex << code << " failed: 0x" << run.error;
        while (run.reply.GetSize() < 3) run.reply.Add(CBlock());
        return run.reply;
    }
    std::vector<CBlock> StartBlocks() {
        return {Params({CField(CString(u"Submit")), CField(CString()), CField(0),
                        CField(CString(u"memo")), CField(1), CField(2)}),
                BlockOf(m_workflow), FormField(u"Leave.Days", u"3"), UserBlock(u"voter1"),
                UserBlock(u"voter2")};
    }
    // A started task: its record and its first steps (Review, Vote, Vote).
    struct Started {
        CBlock task;
        CBlock review, vote;
    };
    Started Start() {
        const CBlocks r = Commit(u"starter", rq::kWorkflowPost, StartBlocks());
        return {r[0], r[1], r[2]};
    }
    // The start with the review shared between reviewer and manager: its shared step.
    CBlock StartShared() {
        SetReviewPolicy(3);
        const Started t = Start();
        SetReviewPolicy(2);
        return t.review;
    }
    void SetReviewPolicy(int policy) {
        Exec(FormatString(
            u"UPDATE SYS_BPS_NODES SET NODE_RecpPolicy=%d WHERE NODE_NodeName=N'Review'", policy));
        LoadAll(m_setup);
    }
    static CBlock FormField(const char16_t* name, const char16_t* text) {
        CBFormField f;
        f.Name = name;
        f.Text = text;
        return BlockOf(f);
    }
    static CBlock Memo(const char16_t* a, const char16_t* b = u"") {
        return Params({CField(CString(a)), CField(CString(b))});
    }

    // Each write row: who sends it, and its blocks after what it needs first has committed.
    struct Case {
        const char16_t* account;
        std::function<std::vector<CBlock>()> blocks;
    };
    std::map<DWORD, Case> Cases() {
        return {
            {rq::kWorkflowPost, {u"starter", [this] { return StartBlocks(); }}},
            {rq::kProcProcess,
             {u"reviewer",
              [this] {
                  // A rejection closes the votes and routes through Or and Reject to the end.
                  return std::vector<CBlock>{Params({CField(CString(u"Reject")), CField(CString()),
                                                     CField(CString(u"no")), CField(0), CField(0)}),
                                             Start().review};
              }}},
            {rq::kProcPickup,
             {u"manager",
              [this] {
                  return std::vector<CBlock>{UserBlock(u"manager"), StartShared()};
              }}},
            {rq::kProcGiveBack,
             {u"manager",
              [this] {
                  const CBlocks picked =
                      Commit(u"manager", rq::kProcPickup, {UserBlock(u"manager"), StartShared()});
                  return std::vector<CBlock>{UserBlock(u"manager"), picked[0]};
              }}},
            {rq::kProcForward,
             {u"reviewer",
              [this] {
                  return std::vector<CBlock>{Memo(u"manager", u"yours"), Start().review};
              }}},
            {rq::kProcRecedeBack,
             {u"reviewer",
              [this] {
                  const Started t = Start();
                  const CBlocks offered =
                      Commit(u"reviewer", rq::kProcGetProcsCanRecedeBack, {t.review});
                  return std::vector<CBlock>{Memo(u"more days"), offered[0], t.review};
              }}},
            {rq::kProcJumpToRecedeFrom,
             {u"starter",
              [this] {
                  const Started t = Start();
                  const CBlocks offered =
                      Commit(u"reviewer", rq::kProcGetProcsCanRecedeBack, {t.review});
                  const CBlocks back = Commit(u"reviewer", rq::kProcRecedeBack,
                                              {Memo(u"more days"), offered[0], t.review});
                  return std::vector<CBlock>{Memo(u"", u"done"), back[0],
                                             FormField(u"Leave.Days", u"4")};
              }}},
            {rq::kTaskDelete, {u"admin", [this] { return std::vector<CBlock>{Start().task}; }}},
            {rq::kTaskSuspend, {u"starter", [this] { return std::vector<CBlock>{Start().task}; }}},
            {rq::kTaskResume,
             {u"starter",
              [this] {
                  return std::vector<CBlock>{
                      Commit(u"starter", rq::kTaskSuspend, {Start().task})[0]};
              }}},
            {rq::kTaskRestart,
             {u"starter",
              [this] {
                  return std::vector<CBlock>{Commit(u"starter", rq::kTaskStop, {Start().task})[0]};
              }}},
            {rq::kTaskStop, {u"starter", [this] { return std::vector<CBlock>{Start().task}; }}},
            {rq::kProcRestart,
             {u"reviewer", [this] { return std::vector<CBlock>{Start().review}; }}},
        };
    }

    ServerFolders m_folders{m_home.Path()};
    SqlTaskServices m_taskServices;
    std::unique_ptr<RuntimeRequests> m_tasks;
};

// The timer's passes against the caches, on the timer's slot beside a thread that reads them on
// the worker's: each pass runs once rolled back (every transaction of it fails just before it
// commits) and then through. After each run every cache equals its table and was not marked;
// after the rolled-back run every table holds what it held before; the worker's slot sees none of
// the pass's rows before its commit. Each pass finds work due: a reminder and the deadline of a
// started task's review, and a daily schedule (whose claim writes a cached row).
using TimerPass = BOOL (*)(int slot, Connection& conn, TimerContext& timer);
constexpr int kTimerSlot = 1;
constexpr int kWorkerSlot = 0;

BOOL RunTimerPass(TimerPass pass, Connection& conn, TimerContext& timer, bool rollBack) {
    const auto before = OtherSlotSees(kWorkerSlot);
    std::optional<ConcurrentReader> reader;
    reader.emplace(before, kWorkerSlot);
    int differed = 0;
    timer.beforeCommit = [&] {
        if (reader) {
            differed += reader->Stop();
            reader.reset();
        }
        EXPECT_EQ(OtherSlotSees(kWorkerSlot), before) << "the worker saw rows not yet committed";
        if (rollBack) throw std::runtime_error("rolled back before its commit");
    };
    const BOOL complete = pass(kTimerSlot, conn, timer);
    timer.beforeCommit = nullptr;
    if (reader) differed += reader->Stop();
    EXPECT_EQ(differed, 0) << "another thread saw rows not yet committed";
    EXPECT_EQ(conn.TransactionLevel(), 0) << "the pass left its transaction open";
    if (rollBack) {
        EXPECT_EQ(OtherSlotSees(kWorkerSlot), before) << "the worker saw rows rolled back";
    }
    return complete;
}

TEST_P(RuntimeWritesFollowTest, TimerPassesThroughAndRolledBack) {
    ASSERT_TRUE(Sink().Ok()) << Sink().Error();
    // A review's deadline hands it on to the next receiver.
    Exec(CString(u"UPDATE SYS_BPS_NODES SET NODE_EP_ProcType=2 WHERE NODE_NodeName=N'Review'"));
    CSchema daily = testing::Schedule(1, {9, 30}, COleDateTime(2024, 3, 1, 0, 0, 0));
    daily.SCHEMA_Name = u"Daily";
    daily.SCHEMA_WFCat = m_workflow.WF_Cat;
    daily.SCHEMA_WFName = m_workflow.WF_Name;
    CUserElements receivers = testing::AccountReceivers({u"starter"});
    schema::Insert(m_setup, daily, receivers, 0);
    LoadAll(m_setup);
    // Monday 9:00: the review is reminded after 13:30 and its deadline is a day later.
    Start();
    m_clock.Set(COleDateTime(2024, 3, 5, 9, 30, 0));

    RuntimeEnvironment env = Environment(WriteProfile());
    env.smtp = SinkMail();
    TimerContext timer(env, m_taskServices);
    timer.reminderPause = std::chrono::milliseconds(0);
    Connection conn;
    conn.SetOptions({.createDatabase = false, .lockTimeout = std::chrono::milliseconds(0)});
    conn.Open(m_db->ConnectionString());
    // The reminder first: the deadline hands the review on.
    const std::pair<const char*, TimerPass> passes[] = {{"reminder pass", RunReminderPass},
                                                        {"timeout pass", RunTimeoutPass},
                                                        {"schedule pass", RunSchedulePass}};
    for (const auto& [name, pass] : passes) {
        SCOPED_TRACE(name);
        const std::vector<std::string> before = DatabaseRows(m_setup);
        EXPECT_FALSE(RunTimerPass(pass, conn, timer, true));
        EXPECT_EQ(DatabaseRows(m_setup), before)
            << "the rolled-back pass left the database changed";
        ExpectCachesAsTables(m_setup, "after the rolled-back pass");
        EXPECT_TRUE(RunTimerPass(pass, conn, timer, false));
        EXPECT_NE(DatabaseRows(m_setup), before) << "the pass wrote nothing";
        ExpectCachesAsTables(m_setup, "after the pass");
    }
}

TEST_P(RuntimeWritesFollowTest, RuntimeWritesThroughAndParkedAndRunAgain) {
    const std::map<DWORD, Case> cases = Cases();
    for (const RequestRow& row : RuntimeRequestRows()) {
        if (row.access != RowAccess::kWrite) continue;
        const auto it = cases.find(row.code);
        EXPECT_NE(it, cases.end()) << "no case for the write row 0x" << std::hex << row.code;
        if (it == cases.end()) continue;
        SCOPED_TRACE(::testing::Message() << "row 0x" << std::hex << row.code);
        // Each call of the case's blocks commits what the row needs first, for a task of its own.
        const CString account(it->second.account);
        const UnitRun through = RunThrough(Place(), row, it->second.blocks(), account);
        EXPECT_FALSE(through.failed) << "error 0x" << std::hex << through.error;
        const std::vector<CBlock> blocks = it->second.blocks();
        if (HasFailure()) return;
        const auto [run, changed] = RunParkedThenAgain(Place(), row, blocks, account);
        EXPECT_FALSE(run.failed) << "error 0x" << std::hex << run.error;
        EXPECT_TRUE(changed) << "the row wrote nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, RuntimeWritesFollowTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace
}  // namespace tessaron::server
