#include "server/definitions/PermissionFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/definitions/DefinitionRows.h"
#include "server/directory/DirectorySql.h"
#include "server/directory/TaskServices.h"
#include "server/directory/User.h"
#include "server/directory/testing/DirectoryFixture.h"
#include "server/store/TableCache.h"

namespace tessaron::server {

namespace {

using PermissionFilterTest = tessaron::testing::OrganisationTest;

TEST_P(PermissionFilterTest, PermissionFilterText) {
    SqlTaskServices services;
    db.Exec(CString(
        u"INSERT INTO SYS_BPS_WFS (WF_Name,WF_Cat,WF_Created) VALUES "
        u"(N'Open',N'A',1.0),(N'Team',N'A',2.0),"
        u"(N'Shut',N'A',3.0);\n"
        u"INSERT INTO SYS_BPS_USERELEMENTS "
        u"(UE_Cat,UE_CatSPM1,UE_CatSPM2,UE_UserType,UE_SPM1,UE_RelType,UE_Flag) VALUES "
        u"(N'Permision',N'A',N'Open',10,N'',0,2),"
        u"(N'Permision',N'A',N'Team',1,N'',1,2),"  // a reader sees the tasks of those he supervises
        u"(N'Permision',N'A',N'Shut',10,N'',0,131072)"));  // deny read to everyone
    MarkAllCachesForReload();
    CUser eastlead;
    eastlead.Open(0, db.Conn(), CString(u"eastlead"));
    EXPECT_EQ(
        GetPermisionFilterString(0, db.Conn(), eastlead, services).ToUtf8(),
        " ( (TASK_WfCat=N'A' and TASK_WfName=N'Open')  or "
        " (TASK_WfCat=N'A' and TASK_WfName=N'Team' and TASK_Initiator IN(N'alice',N'bob'))  or "
        " (TASK_WfCat=N'A' and TASK_WfName=N'Shut' and TASK_Initiator IN(N'')) ) ");

    const CStringArray pieces = SplitFilterText(CString(u'x', 20000));
    ASSERT_EQ(pieces.GetSize(), 3);
    EXPECT_EQ(pieces[0].GetLength(), 7892);
    EXPECT_EQ(pieces[2].GetLength(), 4216);
    EXPECT_EQ(SplitFilterText(CString()).GetSize(), 0);
}

// The filter a request builds for itself makes every element relative to the initiator a set of
// the database; for every user and every such element, allowed, denied or mixed with others, it
// admits the same initiators as resolving every user does. Beside the organisation: a root group
// with two leaders (the first supervises), a group whose parent has no row, a user with two
// primary memberships (the first counts), rows naming users and groups in another letter case, a
// group without type, and a relation that names nobody.
TEST_P(PermissionFilterTest, TheRequestsOwnFilterAdmitsWhatResolvingEveryUserAdmits) {
    db.Exec(CString(
        u"INSERT INTO SYS_BPS_USERS (USER_Account,USER_DspName) VALUES (N'gina',N'Gina'),"
        u"(N'hank',N'Hank'),(N'ivy',N'Ivy');\n"
        u"INSERT INTO SYS_BPS_GROUPS (GROUP_Name,GROUP_Parent,GROUP_Type) VALUES "
        u"(N'Lab',N'Gone',NULL),(N'Bench',N'LAB',N'Team');\n"
        u"INSERT INTO SYS_BPS_GPLDLNK (GPLD_Group,GPLD_JobTitle,GPLD_User,GPLD_IsPrimTitle,"
        u"GPLD_Ord) VALUES (N'Corp',N'Advisor',N'itboss',0,1),(N'Lab',N'Manager',N'Ceo',0,0),"
        u"(N'lab',N'Manager',N'gina',1,1),(N'Bench',N'Deputy',N'IVY',1,0);\n"
        u"INSERT INTO SYS_BPS_GPMEMLNK (GPMEM_Group,GPMEM_User,GPMEM_IsPrimTerm) VALUES "
        u"(N'Lab',N'HANK',1),(N'IT',N'hank',1),(N'bench',N'erin',0)"));
    SqlTaskServices services;
    struct Element {
        const char* name;
        int userType, relation;
        const char16_t *group, *relationText;
    } const elements[] = {{"the initiator", 1, 0, u"", u""},
                          {"supervisors", 1, 1, u"", u""},
                          {"managers", 1, 2, u"", u"Manager"},
                          {"deputies", 1, 2, u"", u"Deputy"},
                          {"leaders without title", 1, 2, u"", u""},
                          {"co-workers in teams", 1, 3, u"", u"Team"},
                          {"co-workers in depts", 1, 3, u"", u"Dept"},
                          {"co-workers in untyped groups", 1, 3, u"", u""},
                          {"an unknown relation", 1, 7, u"", u""},
                          {"members of Sales", 8, 0, u"Sales", u""},
                          {"everyone", 10, 0, u"", u""}};
    enum : int { kSelf, kSupervisors, kManagers, kDeputies, kUntitled, kTeams, kDepts, kUntyped };
    enum : int { kUnknown = 8, kSalesMembers, kEveryone };
    // The permission sets: each element allowed alone, each denied to everyone else, and mixes.
    struct Grant {
        int element;
        bool deny;
    };
    std::vector<std::vector<Grant>> sets;
    for (int e = 0; e < kEveryone; ++e) {
        sets.push_back({{e, false}});
        sets.push_back({{kEveryone, false}, {e, true}});
    }
    sets.push_back({{kSupervisors, false}, {kTeams, false}});
    sets.push_back({{kManagers, false}, {kSelf, true}});
    sets.push_back({{kSalesMembers, false}, {kSupervisors, true}, {kDepts, true}});
    sets.push_back({{kUntyped, false}, {kUnknown, true}});
    sets.push_back({{kEveryone, false}, {kSalesMembers, true}});
    // The accounts, deleted ones included, whose tasks of the workflow the filter term admits;
    // the initiators are written in the letter case of the accounts and in upper case.
    auto admitted = [&](const CString& term, const SqlParams& params = {}) {
        Recordset rs;
        rs.Open(
            u"SELECT X_Initiator FROM (SELECT N'A' AS X_WfCat, N'Flow' AS X_WfName, "
            u"USER_Account AS X_Initiator FROM SYS_BPS_USERS UNION ALL SELECT N'A', N'Flow', "
            u"upper(USER_Account) FROM SYS_BPS_USERS) q WHERE " +
                term,
            params, db.Conn(), CursorType::ForwardOnly);
        std::vector<std::string> out;
        for (; !rs.IsEOF(); rs.MoveNext()) out.push_back(CString(rs.GetValue(0L).bstrVal).ToUtf8());
        std::sort(out.begin(), out.end());
        return out;
    };
    MarkAllCachesForReload();
    CUsers everyone;
    everyone.Open(0, db.Conn(), kUsersNotDeleted);
    CUsers all;
    all.Open(0, db.Conn(), kUsersNotDeleted | kUsersDeleted);
    for (const std::vector<Grant>& grants : sets) {
        std::string name;
        db.Exec(CString(u"DELETE FROM SYS_BPS_USERELEMENTS WHERE UE_Cat=N'Permision'"));
        for (const Grant& g : grants) {
            const Element& e = elements[g.element];
            name += std::string(name.empty() ? "" : ", ") + e.name + (g.deny ? " denied" : "");
            db.Exec(FormatString(
                CString(u"INSERT INTO SYS_BPS_USERELEMENTS (UE_Cat,UE_CatSPM1,UE_CatSPM2,"
                        u"UE_UserType,UE_SPM1,UE_RelType,UE_RelSPM1,UE_Flag,UE_Ord) VALUES "
                        u"(N'Permision',N'A',N'Flow',%d,N'%s',%d,N'%s',%d,1)"),
                e.userType, CString(e.group), e.relation, CString(e.relationText),
                g.deny ? 131072 : 2));
        }
        SCOPED_TRACE(name);
        MarkAllCachesForReload();
        CWorkflow flow;
        flow.WF_Cat = u"A";
        flow.WF_Name = u"Flow";
        bool someAdmitted = false;
        for (const CUser& asking : all) {
            const CTaskFilter filter(services);
            const CTaskFilter::FlowTerm own = filter.GetFlowTerm(0, db.Conn(), asking, flow, u"X_");
            const auto expected =
                admitted(filter.GetFlowFilterString(0, db.Conn(), asking, flow, everyone, u"X_"));
            EXPECT_EQ(admitted(own.sql), expected) << CString(asking.USER_Account).ToUtf8();
            // With the asker's account bound, the text is the same for every user.
            const CTaskFilter bound(services, 1);
            const CString boundTerm = bound.GetFlowTerm(0, db.Conn(), asking, flow, u"X_").sql;
            const SqlParams params = {CComVariant(asking.USER_Account)};
            EXPECT_EQ(admitted(boundTerm, bound.UsesAsker() ? params : SqlParams()), expected);
            EXPECT_EQ(boundTerm.Find(SqlText(asking.USER_Account)), -1);
            // The term says structurally what its text does: whether it limits the initiators.
            EXPECT_EQ(own.limitsInitiators, own.sql.Find(u"X_Initiator") >= 0);
            someAdmitted = someAdmitted || !expected.empty();
        }
        EXPECT_TRUE(someAdmitted || grants[0].element == kUnknown);
    }
}

// The elements that need no initiator are asked whether they name the asking user from the
// user's own rows (its memberships and titles, the roles named); for every kind of such element and
// every user, allowed alone or denied beside everyone, the filter admits what resolving the element
// and looking for the user among its users gives. Beside the organisation: a domain prefix and a
// user that link rows name without it, a group whose parent has no row, rows and names in another
// letter case, roles that name roles, groups and everyone.
TEST_P(PermissionFilterTest, FixedElementsAreAnsweredFromTheAskersSide) {
    db.Exec(CString(
        u"UPDATE SYS_BPS_SYSSETTINGS SET SETTING_VALUE=N'CORP' WHERE SETTING_CODE=4;\n"
        u"INSERT INTO SYS_BPS_USERS (USER_Account,USER_DspName) VALUES (N'CORP\\zed',N'Zed'),"
        u"(N'gina',N'Gina');\n"
        u"INSERT INTO SYS_BPS_GROUPS (GROUP_Name,GROUP_Parent,GROUP_Type) VALUES "
        u"(N'Lab',N'Gone',NULL),(N'Bench',N'LAB',N'Team');\n"
        u"INSERT INTO SYS_BPS_GPLDLNK (GPLD_Group,GPLD_JobTitle,GPLD_User,GPLD_IsPrimTitle,"
        u"GPLD_Ord) VALUES (N'lab',N'Manager',N'gina',1,1),(N'bench',N'Deputy',N'ZED',0,0);\n"
        u"INSERT INTO SYS_BPS_GPMEMLNK (GPMEM_Group,GPMEM_User,GPMEM_IsPrimTerm) VALUES "
        u"(N'salesEAST',N'zed',1),(N'Bench',N'FRANK',0);\n"
        u"INSERT INTO SYS_BPS_ROLES (ROLE_NAME) VALUES (N'Nest'),(N'All'),(N'Groups');\n"
        u"INSERT INTO SYS_BPS_USERELEMENTS (UE_Cat,UE_CatSPM1,UE_UserType,UE_SPM1,UE_SPM2,"
        u"UE_RelType,UE_RelSPM1,UE_Flag,UE_Ord) VALUES "
        u"(N'Role',N'Nest',3,N'auditors',N'',0,N'',7,0),(N'Role',N'Nest',0,N'gina',N'',0,N'',7,1),"
        u"(N'Role',N'All',10,N'',N'',0,N'',7,0),"
        u"(N'Role',N'Groups',8,N'Lab',N'',0,N'',7,0),"
        u"(N'Role',N'Groups',7,N'Sales',N'Deputy',0,N'',7,1)"));
    SqlTaskServices services;
    struct Element {
        const char* name;
        int userType;
        const char16_t *spm1, *spm2;
        int relation;
        const char16_t* relationText;
    } const elements[] = {
        {"the account alice", 0, u"alice", u"", 0, u""},
        {"the account ALICE", 0, u"ALICE", u"", 0, u""},
        {"the account zed (with the prefix)", 0, u"zed", u"", 0, u""},
        {"the supervisors of bob", 0, u"bob", u"", 1, u""},
        {"the managers of Sales", 2, u"Sales", u"Manager", 0, u""},
        {"the role Auditors", 3, u"Auditors", u"", 0, u""},
        {"a role that names a role", 3, u"Nest", u"", 0, u""},
        {"a role that names everyone", 3, u"All", u"", 0, u""},
        {"a role that names groups", 3, u"Groups", u"", 0, u""},
        {"a role nobody has", 3, u"Nobody", u"", 0, u""},
        {"the leaders of Corp and below", 6, u"Corp", u"", 0, u""},
        {"the leaders of sales and below", 6, u"sales", u"", 0, u""},
        {"the deputies of Corp and below", 7, u"Corp", u"DEPUTY", 0, u""},
        {"the deputies of a group with no parent row", 7, u"Lab", u"Deputy", 0, u""},
        {"the members of Sales and below", 8, u"Sales", u"", 0, u""},
        {"the members of Corp and below", 8, u"Corp", u"", 0, u""},
        {"the members of Lab and below", 8, u"Lab", u"", 0, u""},
        {"the members of a group with no row", 8, u"Gone", u"", 0, u""},
        {"the supervisors of everyone", 10, u"", u"", 1, u""},
        {"the managers of everyone", 10, u"", u"", 2, u"Manager"},
        {"the co-workers in teams of everyone", 10, u"", u"", 3, u"Team"},
    };
    MarkAllCachesForReload();
    CUsers all;
    all.Open(0, db.Conn(), kUsersNotDeleted | kUsersDeleted);
    CWorkflow flow;
    flow.WF_Cat = u"A";
    flow.WF_Name = u"Flow";
    int named = 0;
    for (const Element& e : elements) {
        SCOPED_TRACE(e.name);
        CUserElement element;
        element.UE_UserType = e.userType;
        element.UE_SPM1 = e.spm1;
        element.UE_SPM2 = e.spm2;
        element.UE_RelType = e.relation;
        element.UE_RelSPM1 = e.relationText;
        CUserElements resolved;
        resolved.Add(element);
        for (const bool deny : {false, true}) {
            db.Exec(CString(u"DELETE FROM SYS_BPS_USERELEMENTS WHERE UE_Cat=N'Permision'"));
            if (deny)
                db.Exec(
                    CString(u"INSERT INTO SYS_BPS_USERELEMENTS (UE_Cat,UE_CatSPM1,UE_CatSPM2,"
                            u"UE_UserType,UE_SPM1,UE_RelType,UE_Flag,UE_Ord) VALUES "
                            u"(N'Permision',N'A',N'Flow',10,N'',0,2,0)"));
            db.Exec(FormatString(
                CString(u"INSERT INTO SYS_BPS_USERELEMENTS (UE_Cat,UE_CatSPM1,UE_CatSPM2,"
                        u"UE_UserType,UE_SPM1,UE_SPM2,UE_RelType,UE_RelSPM1,UE_Flag,UE_Ord) VALUES "
                        u"(N'Permision',N'A',N'Flow',%d,N'%s',N'%s',%d,N'%s',%d,1)"),
                e.userType, CString(e.spm1), CString(e.spm2), e.relation, CString(e.relationText),
                deny ? 131072 : 2));
            MarkAllCachesForReload();
            for (const CUser& asking : all) {
                const bool names = resolved.IncludesUser(0, db.Conn(), services, CUser(), CBTask(),
                                                         asking) != FALSE;
                named += names && !deny;
                const CTaskFilter filter(services);
                const CTaskFilter::FlowTerm term = filter.GetFlowTerm(0, db.Conn(), asking, flow);
                // Named and allowed: every user's tasks (but those of no user now); named and
                // denied: none.
                EXPECT_EQ(deny ? term.sql.Find(u"(N'')") >= 0 : !term.excluded.empty(), names)
                    << CString(asking.USER_Account).ToUtf8() << (deny ? " denied" : "");
            }
        }
    }
    EXPECT_GT(named, 20) << "the elements name users to find";
}

INSTANTIATE_TEST_SUITE_P(Backends, PermissionFilterTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace

}  // namespace tessaron::server
