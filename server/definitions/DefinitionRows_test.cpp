// Every field of every definition table survives a write and a read: each record is filled with
// a distinct value per field, written the way the server writes it, and read back with the
// table's row constructor.
#include "server/definitions/DefinitionRows.h"

#include <gtest/gtest.h>

#include <tuple>

#include "server/directory/testing/RecordRowsTestSupport.h"

using namespace tessaron;
using namespace tessaron::server;
using tessaron::testing::FillDistinct;
using tessaron::testing::FlipBits;
using tessaron::testing::RecordDiff;
using tessaron::testing::RecordRowsTest;

namespace {

TEST_P(RecordRowsTest, DefinitionTables) {
    CBAction action;
    FillDistinct(action, 1);
    FlipBits<CBAction>(action,
                       {&CBAction::ACT_GotoEndAsReject, &CBAction::ACT_Auth, &CBAction::ACT_Memo});
    Insert(RowOf(action), u"SYS_BPS_ACTIONS");
    // RecordDiff names the fields that differ, so a failure lists them. Its type is spelled out
    // because the record read back is a CAction, and deduction from two different types would
    // fail.
    EXPECT_EQ(RecordDiff<CBAction>(action, ReadBack<CAction>(u"SELECT * FROM SYS_BPS_ACTIONS")),
              "");

    CBLink link;
    FillDistinct(link, 1);
    FlipBits<CBLink>(link, {&CBLink::LINK_AutoPath, &CBLink::LINK_UseInitiatorFilter,
                            &CBLink::LINK_UseCond, &CBLink::LINK_Break});
    // One move along each axis, the second negative: the stored text is "x12,y-7", which covers
    // both letters and the sign.
    link.LINK_Path.Add(LinkPathWord(12, 0));
    link.LINK_Path.Add(LinkPathWord(0, -7));
    Insert(RowOf(link), u"SYS_BPS_LINKS");
    EXPECT_EQ(RecordDiff<CBLink>(link, ReadBack<CLink>(u"SELECT * FROM SYS_BPS_LINKS")), "");

    CBNode node;
    FillDistinct(node, 1);
    FlipBits<CBNode>(node,
                     {&CBNode::NODE_EN_Enable, &CBNode::NODE_ENN_Enable, &CBNode::NODE_ENH_Enable,
                      &CBNode::NODE_ENE_Enable, &CBNode::NODE_EP_Enable});
    // Four different edges, so that a mix-up of two coordinates shows in the comparison.
    node.NODE_Rect = CRect(10, 20, 110, 220);
    // The hour settings by turns as a number of hours and as a field name.
    bool byName = false;
    // Mode 0 goes with a number of hours and mode 1 with a field name. The first, third, fifth and
    // seventh setting are written as hours, the others as names, so ENN, ENH and ENE each get both
    // forms, one in From and one in Every.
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
        // The half that the mode does not use is cleared, so the expected record holds only the
        // one in use.
        if (byName) node.*hours = 0.0;
        if (!byName) (node.*field).Empty();
        byName = !byName;
    }
    Insert(RowOf(node), u"SYS_BPS_NODES");
    EXPECT_EQ(RecordDiff<CBNode>(node, ReadBack<CNode>(u"SELECT * FROM SYS_BPS_NODES")), "");

    CBSchema schedule;
    FillDistinct(schedule, 1);
    FlipBits<CBSchema>(schedule, {&CBSchema::SCHEMA_Active});
    // The cycle is stored as a text: 4 becomes "Annual" and returns as 4, while a number outside 1
    // to 5 would be stored as an empty text and read back as 1.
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
    // The WHERE text has to be the name that FillDistinct gave this category.
    EXPECT_EQ(
        RecordDiff<CBWorkflowCat>(category, ReadBack<CWorkflowCat>(u"SELECT * FROM SYS_BPS_WFCATS "
                                                                   u"WHERE WFCAT_Name=N'v101'")),
        "");
}

// A row that a link cannot draw leaves the link to route itself, on both sides.
TEST_P(RecordRowsTest, ARouteThatCannotBeWrittenRoutesItself) {
    CBLink link;
    FillDistinct(link, 1);
    // Starts at 0, so the 1 expected below can only come from the way the route is written and
    // read. RowOf is called directly, so link::InsertRow and its own setting of the flag play no
    // part.
    link.LINK_AutoPath = 0;
    link.LINK_Path.Add(LinkPathWord(3, 4));  // a diagonal move has no text form
    Insert(RowOf(link), u"SYS_BPS_LINKS");
    const CLink read = ReadBack<CLink>(u"SELECT * FROM SYS_BPS_LINKS");
    EXPECT_EQ(read.LINK_AutoPath, 1);
    EXPECT_EQ(read.LINK_Path.GetSize(), 0);
}

// Runs the tests above once per backend; googletest has no parameter for a TEST_P without such an
// instantiation.
INSTANTIATE_TEST_SUITE_P(Backends, RecordRowsTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace
