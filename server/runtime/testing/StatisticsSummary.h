// Test support of the statistics summary: every row of every level as text, and the check that
// the summary the runtime kept write by write is the one counted again from the history.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "server/runtime/TaskStatistics.h"
#include "server/schema/Tallies.h"
#include "server/sql/Rows.h"

namespace tessaron::testing {

// Every row of every level of the summary as text, in key order.
inline std::vector<std::string> SummaryRows(Connection& conn) {
    using namespace server;
    std::vector<std::string> rows;
    for (const StatisticsLevel& level : kStatisticsLevels) {
        CString key;
        for (const CString& column : StatisticsKey(level))
            key += (key.IsEmpty() ? u"" : u", ") + column;
        QueryRows(conn, u"SELECT * FROM " + CString(level.table) + u" ORDER BY " + key,
                  [&](const Recordset& rs) {
                      std::string row = CString(level.table).ToUtf8() + ":";
                      for (long c = 0; c < rs.GetFieldCount(); ++c) {
                          const CComVariant v = rs.GetValue(c);
                          row += (v.vt == VT_BSTR   ? v.bstrVal.ToUtf8()
                                  : v.vt == VT_NULL ? std::string("NULL")
                                                    : std::to_string(IntOf(v))) +
                                 "|";
                      }
                      rows.push_back(row);
                  });
    }
    return rows;
}

// The tasks that wait to be folded into the summary.
inline long PendingTasks(Connection& conn) {
    long n = -1;
    server::QueryRows(conn, CString(u"SELECT COUNT(*) FROM SYS_INST_STATS_PENDING"),
                      [&](const Recordset& rs) { n = server::IntOf(rs.GetValue(0L)); });
    return n;
}

// The summary kept write by write, once its pending tasks are folded in, equals the one rebuilt
// from the history (which it then is).
inline void ExpectKeptSummaryEqualsRebuilt(Connection& conn, const std::string& after) {
    server::statistics::FoldPending(conn);
    EXPECT_EQ(PendingTasks(conn), 0) << after;
    const std::vector<std::string> kept = SummaryRows(conn);
    server::RebuildTallies(conn);
    EXPECT_EQ(SummaryRows(conn), kept) << after;
}

}  // namespace tessaron::testing
