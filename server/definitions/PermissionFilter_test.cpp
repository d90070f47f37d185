#include "server/definitions/PermissionFilter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/definitions/DefinitionRows.h"
#include "server/directory/DirectoryFixture.h"
#include "server/directory/TableCache.h"
#include "server/directory/TaskServices.h"
#include "server/directory/User.h"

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

// The filter a request builds for itself resolves only the users near the asking user in the
// groups; for every user and every element relative to the initiator, allowed or denied, it
// admits the same initiators as resolving every user does.
TEST_P(PermissionFilterTest, TheRequestsOwnFilterAdmitsWhatResolvingEveryUserAdmits) {
    SqlTaskServices services;
    struct Element {
        const char* name;
        int relation;
        const char16_t* relationText;
    } const elements[] = {{"the initiator", 0, u""},           {"supervisors", 1, u""},
                          {"managers", 2, u"Manager"},         {"deputies", 2, u"Deputy"},
                          {"co-workers in teams", 3, u"Team"}, {"co-workers in depts", 3, u"Dept"}};
    // The accounts, deleted ones included, whose tasks of the workflow the filter term admits.
    auto admitted = [&](const CString& term) {
        Recordset rs;
        rs.Open(
            u"SELECT X_Initiator FROM (SELECT N'A' AS X_WfCat, N'Flow' AS X_WfName, "
            u"USER_Account AS X_Initiator FROM SYS_BPS_USERS) q WHERE " +
                term + u" ORDER BY 1",
            db.Conn());
        std::vector<std::string> out;
        for (; !rs.IsEOF(); rs.MoveNext()) out.push_back(CString(rs.GetValue(0L).bstrVal).ToUtf8());
        return out;
    };
    CUsers everyone;
    everyone.Open(0, db.Conn(), kUsersNotDeleted);
    for (const Element& e : elements) {
        for (const LONG flag : {kAllowReadBit, kDenyReadBit | kAllowReadBit}) {
            SCOPED_TRACE(std::string(e.name) + (flag == kAllowReadBit ? " allowed" : " denied"));
            db.Exec(CString(u"DELETE FROM SYS_BPS_USERELEMENTS WHERE UE_Cat=N'Permision'"));
            if (flag != kAllowReadBit) {
                // Everyone may read, but for those the element names.
                db.Exec(
                    CString(u"INSERT INTO SYS_BPS_USERELEMENTS (UE_Cat,UE_CatSPM1,UE_CatSPM2,"
                            u"UE_UserType,UE_SPM1,UE_RelType,UE_Flag) VALUES "
                            u"(N'Permision',N'A',N'Flow',10,N'',0,2)"));
            }
            db.Exec(FormatString(
                CString(u"INSERT INTO SYS_BPS_USERELEMENTS (UE_Cat,UE_CatSPM1,UE_CatSPM2,"
                        u"UE_UserType,UE_SPM1,UE_RelType,UE_RelSPM1,UE_Flag,UE_Ord) VALUES "
                        u"(N'Permision',N'A',N'Flow',1,N'',%d,N'%s',%d,1)"),
                e.relation, CString(e.relationText), flag == kAllowReadBit ? 2 : 131072));
            MarkAllCachesForReload();
            CWorkflow flow;
            flow.WF_Cat = u"A";
            flow.WF_Name = u"Flow";
            for (const CUser& asking : everyone) {
                const CTaskFilter filter(services);
                EXPECT_EQ(admitted(filter.GetFlowFilterString(0, db.Conn(), asking, flow, u"X_")),
                          admitted(filter.GetFlowFilterString(0, db.Conn(), asking, flow, everyone,
                                                              u"X_")))
                    << CString(asking.USER_Account).ToUtf8();
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, PermissionFilterTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace

}  // namespace tessaron::server
