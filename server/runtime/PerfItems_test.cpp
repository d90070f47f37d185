#include "server/runtime/PerfItems.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "server/directory/DefinitionRows.h"
#include "server/runtime/WorkListWorld_test.h"

namespace tessaron::server {
namespace {

using Row = std::tuple<std::string, LONG, LONG>;  // name, average minutes, count

std::vector<Row> Rows(const CPerfItems& items) {
    std::vector<Row> rows;
    for (const CPerfItem& i : items) rows.emplace_back(i.Title.ToUtf8(), i.UsedTime, i.Count);
    return rows;
}

CWorkflow Flow(const char16_t* fullName) {
    CWorkflow w;
    static_cast<CBWorkflow&>(w) = CBWorkflow(CString(fullName));
    return w;
}

class PerfItemsTest : public ::testing::TestWithParam<DbBackend> {
protected:
    void SetUp() override {
        if (GetParam() != db.Backend()) GTEST_SKIP() << testing::PgSkipReason();
        testing::LoadWorkListWorld(db);
    }
    SqlTaskServices tasks_;
    CUser User(const char16_t* account) { return testing::WorldUser(db, account); }

    testing::DirectoryDatabase db{testing::UsableBackend(GetParam())};
    ManualClock clock = testing::WorldClock();
};

TEST_P(PerfItemsTest, PerWorkflowAverageTaskTimes) {
    struct Case {
        const char16_t* account;
        int months, order, ascending;
        std::vector<Row> rows;
    } const cases[] = {
        // Leave: 90 and 30 minutes; Expense: 120 and 60 (eastlead reads both of those); the open,
        // disabled and secret tasks never count.
        {u"eastlead", 0, 2, 0, {{"HR\\Expense", 90, 2}, {"HR\\Leave", 60, 2}}},
        {u"eastlead", 0, 1, 1, {{"HR\\Expense", 90, 2}, {"HR\\Leave", 60, 2}}},
        {u"eastlead", 0, 0, 0, {{"HR\\Leave", 60, 2}, {"HR\\Expense", 90, 2}}},
        // Six months: task 2 of Leave is older.
        {u"eastlead", 6, 3, 1, {{"HR\\Leave", 90, 1}, {"HR\\Expense", 90, 2}}},
        {u"eastlead", -3, 2, 1, {{"HR\\Leave", 60, 2}, {"HR\\Expense", 90, 2}}},
        // alice reads no Expense task, but her Mixed one.
        {u"alice", 0, 7, 0, {{"HR\\Leave", 60, 2}, {"HR\\Mixed", 10, 1}}},
        {u"alice", 0, 7, 1, {{"HR\\Mixed", 10, 1}, {"HR\\Leave", 60, 2}}},
    };
    for (const Case& c : cases) {
        CPerfItems items;
        items.OpenRoot(0, db.Conn(), tasks_, User(c.account), c.months, c.order, c.ascending,
                       clock);
        EXPECT_EQ(Rows(items), c.rows) << CString(c.account).ToUtf8() << " " << c.months << " "
                                       << c.order << " " << c.ascending;
    }
}

TEST_P(PerfItemsTest, PerNodeAndPerHandlerWaitingTimes) {
    struct Case {
        const char16_t* account;
        const char16_t* workflow;
        const char16_t* node;  // null: per node of the workflow
        int months, order, ascending;
        std::vector<Row> rows;
    } const cases[] = {
        // Processing steps only (not the start step), no system action (in any letter case) and
        // no step without an action; a step without receipt time counts but has no time.
        {u"eastlead", u"HR\\Leave", nullptr, 0, 3, 0, {{"Review", 29, 4}, {"Approve", 0, 1}}},
        {u"eastlead", u"HR\\Leave", nullptr, 6, 3, 0, {{"Review", 22, 3}}},
        // Per handler at a node: a step nobody handled gives a row without a name.
        {u"eastlead",
         u"HR\\Leave",
         u"Review",
         0,
         2,
         0,
         {{"carol", 40, 1}, {"bob", 35, 2}, {"", 6, 1}}},
        {u"eastlead", u"HR\\Leave", u"Start", 0, 1, 1, {{"alice", 5, 1}}},
        {u"carol", u"HR\\Expense", nullptr, 0, 1, 1, {{"Review", 60, 1}}},
        // The task filter: alice reads no Expense task, nobody a Secret one.
        {u"alice", u"HR\\Expense", nullptr, 0, 1, 1, {}},
        {u"alice", u"HR\\Expense", u"Review", 0, 1, 1, {}},
        {u"sa", u"HR\\Secret", nullptr, 0, 1, 1, {}},
        // A name without a backslash is a workflow of no category.
        {u"eastlead", u"Leave", nullptr, 0, 1, 1, {}},
    };
    for (const Case& c : cases) {
        CPerfItems items;
        if (c.node)
            items.OpenNode(0, db.Conn(), tasks_, User(c.account), Flow(c.workflow), c.node,
                           c.months, c.order, c.ascending, clock);
        else
            items.OpenFlow(0, db.Conn(), tasks_, User(c.account), Flow(c.workflow), c.months,
                           c.order, c.ascending, clock);
        EXPECT_EQ(Rows(items), c.rows) << CString(c.account).ToUtf8() << " "
                                       << CString(c.workflow).ToUtf8() << " " << c.months;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, PerfItemsTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace
}  // namespace tessaron::server
