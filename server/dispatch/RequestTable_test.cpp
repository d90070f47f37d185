// The request tables as data: every code once across the four tables, block counts that a
// request can meet, and a fault found before the server serves anything.
#include "server/dispatch/RequestTable.h"

#include <gtest/gtest.h>

#include "foundation/protocol/RequestCodes.h"

namespace tessaron::server {
namespace {

void Nothing(RequestCall&) {}

TEST(RequestTables, EveryCodeOnceAndEveryRowSane) {
    EXPECT_EQ(RequestTableFault({DirectoryRequestRows(), ServerRequestRows(),
                                 DefinitionRequestRows(), RuntimeRequestRows()}),
              "");
    EXPECT_NO_THROW(CheckRequestTables());
    for (auto rows : {DirectoryRequestRows(), ServerRequestRows(), DefinitionRequestRows(),
                      RuntimeRequestRows()}) {
        for (const RequestRow& row : rows) EXPECT_EQ(FindRequestRow(row.code), &row);
    }
    EXPECT_EQ(FindRequestRow(0x7FFFFF), nullptr);
    // An upload writes its file as it runs: it must never share a group commit that could fail
    // after the chunk is written (only write rows are grouped).
    EXPECT_NE(FindRequestRow(protocol::request::kUploadFile)->access, RowAccess::kWrite);
}

TEST(RequestTables, FaultsAreNamed) {
    using S = SelfRule;
    struct Case {
        const char* what;
        std::vector<RequestRow> first, second;
        const char* fault;
    };
    const Case kCases[] = {
        {"a code in two tables",
         {{0x101A01, Nothing, kRightNone, S::kNone, 0, 0}},
         {{0x101A01, Nothing, kRightNone, S::kNone, 1, 0}},
         "code 0x101A01 twice"},
        {"a code twice in one table",
         {{0x101A01, Nothing, kRightNone, S::kNone, 0, 0},
          {0x101A01, Nothing, kRightNone, S::kNone, 0, 0}},
         {},
         "code 0x101A01 twice"},
        {"no operation",
         {{0x101A02, nullptr, kRightNone, S::kNone, 0, 0}},
         {},
         "code 0x101A02 has no operation"},
        {"a negative block count",
         {{0x101A03, Nothing, kRightNone, S::kNone, -1, 0}},
         {},
         "code 0x101A03 needs an impossible count of blocks"},
        {"the own account in a block the request need not carry",
         {{0x101A04, Nothing, kRightUser, S::kOwnAccount, 1, 0, 1}},
         {},
         "code 0x101A04 checks its own account in a missing block"},
        {"a cache that does not exist",
         {{0x101A05, Nothing, kRightNone, S::kNone, 0, 1u << 31}},
         {},
         "code 0x101A05 marks a cache that does not exist"},
        {"a task named in a block the request need not carry",
         {ReadsTask({0x101A08, Nothing, kRightNone, S::kNone, 1, 0}, TaskRead::kTaskRecord, 1)},
         {},
         "code 0x101A08 names its task in a missing block"},
        {"a task id in a request that need carry no block",
         {ReadsTask({0x101A09, Nothing, kRightNone, S::kNone, 0, 0}, TaskRead::kStepId)},
         {},
         "code 0x101A09 names its task in a missing block"},
        {"distinct sane rows",
         {{0x101A06, Nothing, kRightUser, S::kOwnAccount, 2, Mark(CacheId::Users), 1}},
         {{0x101A07, Nothing, kRightNone, S::kNone, 0, 0}},
         ""},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(RequestTableFault({c.first, c.second}), c.fault) << c.what;
    }
}

}  // namespace
}  // namespace tessaron::server
