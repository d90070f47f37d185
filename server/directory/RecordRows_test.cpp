// Every field of every directory and definition table survives a write and a read: each record
// is filled with a distinct value per field, written the way the server writes it, and read back
// with the table's row constructor.
#include "server/directory/RecordRows.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <type_traits>

#include "foundation/records/TestSupport.h"
#include "server/directory/DefinitionRows.h"
#include "server/directory/DirectoryFixture.h"
#include "server/directory/Group.h"
#include "server/directory/PasswordVerifier.h"
#include "server/directory/Role.h"
#include "server/directory/User.h"
#include "server/directory/UserElement.h"

using namespace tessaron;
using namespace tessaron::server;

namespace {

// A distinct value for every field: short texts (they fit every column), numbers, whole-second
// dates, hours with one decimal. `seed` tells two fillings apart.
template <class Record>
void FillDistinct(Record& record, int seed) {
    int index = 0;
    Record::Visit(record, [&](const char*, auto& member) {
        ++index;
        const int n = seed * 100 + index;
        using T = std::decay_t<decltype(member)>;
        if constexpr (std::is_same_v<T, CString>) {
            member = FormatString(CString(u"v%d"), n);
        } else if constexpr (std::is_same_v<T, LONG>) {
            member = 1000 + n;
        } else if constexpr (std::is_same_v<T, COleDateTime>) {
            // The database keeps six decimals of a day: quarter days are exact.
            member = COleDateTime(2020 + seed, 1 + index % 12, 1 + index % 28, index % 4 * 6, 0, 0);
        } else if constexpr (std::is_same_v<T, double>) {
            member = n + 0.5;
        }
    });
}

// Bit fields hold 0 or 1: each one is set to the opposite of its default, so a dropped column
// shows as the default.
template <class Record>
void FlipBits(Record& record, std::initializer_list<LONG Record::*> bits) {
    const Record defaults;
    for (LONG Record::*bit : bits) record.*bit = defaults.*bit ? 0 : 1;
}

using tessaron::testing::RecordDiff;

class RecordRowsTest : public tessaron::testing::OrganisationTest {
protected:
    // The one row the query selects, through the table's row constructor.
    template <class Record>
    Record ReadBack(const std::u16string& sql) {
        Recordset rs;
        rs.SetCursorLocation(CursorLocation::UseClient);
        rs.Open(CString(sql), db.Conn());
        EXPECT_EQ(rs.GetRecordCount(), 1) << CString(sql).ToUtf8();
        const tessaron::server::Row row(rs);
        return rs.IsEOF() ? Record() : Record(row);
    }
    void Insert(const RowValues& row, const char16_t* table) {
        const tessaron::server::BoundStatement insert = row.InsertInto(table);
        db.Conn().Execute(insert.sql, insert.params);
    }
};

TEST_P(RecordRowsTest, UsersOnInsertAndUpdate) {
    CUser user;
    FillDistinct(user, 1);
    FlipBits<CBUser>(
        user, {&CBUser::USER_IsOut, &CBUser::USER_PostConfirm, &CBUser::USER_ProcessConfirm,
               &CBUser::USER_ForwardConfirm, &CBUser::USER_RecedeConfirm, &CBUser::USER_Delete});
    user.USER_JoinDate = COleDateTime(2021, 6, 7, 0, 0, 0);  // kept without its time
    CUser written = user;
    written.Insert(db.Conn());
    const std::u16string select = u"SELECT * FROM SYS_BPS_USERS WHERE USER_Account=N'v101'";
    CUser read = ReadBack<CUser>(select);
    EXPECT_TRUE(CheckPasswordAgainst(read.USER_PWD, user.USER_PWD));
    read.USER_PWD = user.USER_PWD;  // the table keeps its verifier
    EXPECT_EQ(RecordDiff<CBUser>(user, read), "");

    CUser changed;
    FillDistinct(changed, 2);
    changed.USER_Account = user.USER_Account;
    for (LONG CBUser::*bit :
         {&CBUser::USER_IsOut, &CBUser::USER_PostConfirm, &CBUser::USER_ProcessConfirm,
          &CBUser::USER_ForwardConfirm, &CBUser::USER_RecedeConfirm, &CBUser::USER_Delete})
        changed.*bit = user.*bit ? 0 : 1;
    changed.USER_JoinDate = COleDateTime(2022, 2, 3, 0, 0, 0);
    changed.Update(db.Conn());
    read = ReadBack<CUser>(select);
    EXPECT_TRUE(CheckPasswordAgainst(read.USER_PWD, user.USER_PWD));  // not written by Update
    read.USER_PWD = changed.USER_PWD;
    EXPECT_EQ(RecordDiff<CBUser>(changed, read), "");
}

TEST_P(RecordRowsTest, GroupsLeadersMembersAndRoles) {
    CGroup group;
    FillDistinct(group, 1);
    CGroupLeaders leaders;
    CGroupMembers members;
    group.Insert(0, db.Conn(), leaders, members, 0);
    EXPECT_EQ(RecordDiff<CBGroup>(group, ReadBack<CGroup>(u"SELECT * FROM SYS_BPS_GROUPS WHERE "
                                                          u"GROUP_Name=N'v101'")),
              "");
    CGroup moved;
    FillDistinct(moved, 2);
    moved.GROUP_Name = group.GROUP_Name;
    moved.Update(0, db.Conn(), leaders, members);
    EXPECT_EQ(RecordDiff<CBGroup>(moved, ReadBack<CGroup>(u"SELECT * FROM SYS_BPS_GROUPS WHERE "
                                                          u"GROUP_Name=N'v101'")),
              "");

    CGroupLeader leader;
    FillDistinct(leader, 1);
    FlipBits<CBGroupLeader>(leader, {&CBGroupLeader::GPLD_IsPrimTitle});
    leader.Insert(db.Conn(), 3);
    EXPECT_EQ(
        RecordDiff<CBGroupLeader>(leader, ReadBack<CGroupLeader>(u"SELECT * FROM SYS_BPS_GPLDLNK "
                                                                 u"WHERE GPLD_Group=N'v101'")),
        "");
    CGroupMember member;
    FillDistinct(member, 1);
    FlipBits<CBGroupMember>(member, {&CBGroupMember::GPMEM_IsPrimTerm});
    member.Insert(db.Conn());
    EXPECT_EQ(
        RecordDiff<CBGroupMember>(member, ReadBack<CGroupMember>(u"SELECT * FROM SYS_BPS_GPMEMLNK "
                                                                 u"WHERE GPMEM_Group=N'v101'")),
        "");

    CRole role;
    FillDistinct(role, 1);
    role.Insert(db.Conn(), CUsers(), 0);
    EXPECT_EQ(RecordDiff<CBRole>(role, ReadBack<CRole>(u"SELECT * FROM SYS_BPS_ROLES WHERE "
                                                       u"ROLE_NAME=N'v101'")),
              "");
}

TEST_P(RecordRowsTest, UserElements) {
    CUserElement element;
    FillDistinct(element, 1);
    element.UE_Cat = kUeSchema;
    element.UE_UserType = kUserTypeGroupMembers;  // resolves without a task: flags read as stored
    element.UE_RelType = kRelationCoWorkers;
    element.Insert(db.Conn(), 9);
    EXPECT_EQ(
        RecordDiff<CBUserElement>(element, ReadBack<CUserElement>(u"SELECT * FROM "
                                                                  u"SYS_BPS_USERELEMENTS WHERE "
                                                                  u"UE_CatSPM1=N'v102'")),
        "");
}

TEST_P(RecordRowsTest, DefinitionTables) {
    CBAction action;
    FillDistinct(action, 1);
    FlipBits<CBAction>(action,
                       {&CBAction::ACT_GotoEndAsReject, &CBAction::ACT_Auth, &CBAction::ACT_Memo});
    Insert(RowOf(action), u"SYS_BPS_ACTIONS");
    EXPECT_EQ(RecordDiff<CBAction>(action, ReadBack<CAction>(u"SELECT * FROM SYS_BPS_ACTIONS")),
              "");

    CBLink link;
    FillDistinct(link, 1);
    FlipBits<CBLink>(link, {&CBLink::LINK_AutoPath, &CBLink::LINK_UseInitiatorFilter,
                            &CBLink::LINK_UseCond, &CBLink::LINK_Break});
    link.LINK_Path.Add(LinkPathWord(12, 0));
    link.LINK_Path.Add(LinkPathWord(0, -7));
    Insert(RowOf(link), u"SYS_BPS_LINKS");
    EXPECT_EQ(RecordDiff<CBLink>(link, ReadBack<CLink>(u"SELECT * FROM SYS_BPS_LINKS")), "");

    CBNode node;
    FillDistinct(node, 1);
    FlipBits<CBNode>(node,
                     {&CBNode::NODE_EN_Enable, &CBNode::NODE_ENN_Enable, &CBNode::NODE_ENH_Enable,
                      &CBNode::NODE_ENE_Enable, &CBNode::NODE_EP_Enable});
    node.NODE_Rect = CRect(10, 20, 110, 220);
    // The hour settings by turns as a number of hours and as a field name.
    bool byName = false;
    for (auto [mode, hours, field] :
         {std::tuple{&CBNode::NODE_ENN_FromMode, &CBNode::NODE_ENN_FromHours,
                     &CBNode::NODE_ENN_FromField},
          std::tuple{&CBNode::NODE_ENH_FromMode, &CBNode::NODE_ENH_FromHours,
                     &CBNode::NODE_ENH_FromField},
          std::tuple{&CBNode::NODE_ENE_FromMode, &CBNode::NODE_ENE_FromHours,
                     &CBNode::NODE_ENE_FromField},
          std::tuple{&CBNode::NODE_ENN_EveryMode, &CBNode::NODE_ENN_EveryHours,
                     &CBNode::NODE_ENN_EveryField},
          std::tuple{&CBNode::NODE_ENH_EveryMode, &CBNode::NODE_ENH_EveryHours,
                     &CBNode::NODE_ENH_EveryField},
          std::tuple{&CBNode::NODE_ENE_EveryMode, &CBNode::NODE_ENE_EveryHours,
                     &CBNode::NODE_ENE_EveryField},
          std::tuple{&CBNode::NODE_EP_HoursMode, &CBNode::NODE_EP_Hours,
                     &CBNode::NODE_EP_HoursField}}) {
        node.*mode = byName ? 1 : 0;
        if (byName) node.*hours = 0.0;
        if (!byName) (node.*field).Empty();
        byName = !byName;
    }
    Insert(RowOf(node), u"SYS_BPS_NODES");
    EXPECT_EQ(RecordDiff<CBNode>(node, ReadBack<CNode>(u"SELECT * FROM SYS_BPS_NODES")), "");

    CBSchema schedule;
    FillDistinct(schedule, 1);
    FlipBits<CBSchema>(schedule, {&CBSchema::SCHEMA_Active});
    schedule.SCHEMA_Cycle = 4;
    Insert(RowOf(schedule), u"SYS_BPS_SCHEMAS");
    EXPECT_EQ(RecordDiff<CBSchema>(schedule, ReadBack<CSchema>(u"SELECT * FROM SYS_BPS_SCHEMAS")),
              "");

    CBWorkflow workflow;
    FillDistinct(workflow, 1);
    FlipBits<CBWorkflow>(workflow, {&CBWorkflow::WF_Active});
    Insert(RowOf(workflow), u"SYS_BPS_WFS");
    EXPECT_EQ(RecordDiff<CBWorkflow>(workflow, ReadBack<CWorkflow>(u"SELECT * FROM SYS_BPS_WFS")),
              "");

    CBWorkflowCat category;
    FillDistinct(category, 1);
    Insert(RowOf(category), u"SYS_BPS_WFCATS");
    EXPECT_EQ(
        RecordDiff<CBWorkflowCat>(category, ReadBack<CWorkflowCat>(u"SELECT * FROM SYS_BPS_WFCATS "
                                                                   u"WHERE WFCAT_Name=N'v101'")),
        "");
}

// A row that a link cannot draw leaves the link to route itself, on both sides.
TEST_P(RecordRowsTest, ARouteThatCannotBeWrittenRoutesItself) {
    CBLink link;
    FillDistinct(link, 1);
    link.LINK_AutoPath = 0;
    link.LINK_Path.Add(LinkPathWord(3, 4));  // a diagonal move has no text form
    Insert(RowOf(link), u"SYS_BPS_LINKS");
    const CLink read = ReadBack<CLink>(u"SELECT * FROM SYS_BPS_LINKS");
    EXPECT_EQ(read.LINK_AutoPath, 1);
    EXPECT_EQ(read.LINK_Path.GetSize(), 0);
}

TEST(RowValues, BindsEveryValueAndRefusesUnknownColumns) {
    RowValues row;
    row.Add(u"A", CComVariant(1));
    row.Add(u"B", CComVariant(u"x'); DROP TABLE T; --"));
    row.Add(u"C", CComVariant::Null());
    const tessaron::server::BoundStatement insert = row.InsertInto(u"T");
    EXPECT_EQ(insert.sql, CString(u"INSERT INTO T (A,B,C) VALUES (?1,?2,?3)"));
    ASSERT_EQ(insert.params.size(), 3u);
    EXPECT_EQ(CString(insert.params[1].bstrVal), CString(u"x'); DROP TABLE T; --"));
    const tessaron::server::BoundStatement update =
        row.Without({u"B"}).UpdateOf(u"T", row.Only({u"B"}));
    EXPECT_EQ(update.sql, CString(u"UPDATE T SET A=?1,C=?2 WHERE B=?3"));
    ASSERT_EQ(update.params.size(), 3u);
    EXPECT_EQ(update.params[2].vt, VT_BSTR);
    EXPECT_EQ(row.Only({u"C", u"A"}).UpdateOf(u"T", {}).sql, CString(u"UPDATE T SET C=?1,A=?2"));
    EXPECT_THROW(row.Without({u"D"}), std::logic_error);
}

INSTANTIATE_TEST_SUITE_P(Backends, RecordRowsTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace
