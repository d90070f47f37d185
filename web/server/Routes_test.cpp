// The route families' tables (Routes.h) as WebApp::Register adds them: a route is written in one
// row, so no two rows of any family may claim one method and path (the server would answer with
// only one of them), every path lies beneath the prefix's root, and a prefix row ends with "/"
// (else "/forms" would also serve "/formsx").
#include "web/server/Routes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tessaron::web {
namespace {

struct Row {
    std::string method;
    std::string path;
    Match match;
    std::string family;
};

std::vector<Row> AllRows() {
    const std::pair<const char*, RouteFamily> families[] = {
        {"login", LoginRoutes()},    {"work", WorkRoutes()},         {"forms", FormRoutes()},
        {"reports", ReportRoutes()}, {"settings", SettingsRoutes()}, {"files", SiteFileRoutes()},
    };
    std::vector<Row> rows;
    for (const auto& [name, family] : families) {
        for (const PageRoute& page : family.pages)
            rows.push_back({page.method, page.path, page.match, name});
        for (const OpenRoute& open : family.open)
            rows.push_back({open.method, open.path, open.match, name});
    }
    return rows;
}

TEST(RouteTables, EveryMethodAndPathIsClaimedByOneRowOfOneFamily) {
    std::map<std::string, std::string> claimed;
    for (const Row& row : AllRows()) {
        const std::string key =
            row.method + " " + row.path + (row.match == Match::kPrefix ? "*" : "");
        const auto [at, fresh] = claimed.emplace(key, row.family);
        EXPECT_TRUE(fresh) << key << " in " << row.family << " and " << at->second;
    }
    // The families hold every page of the site: a session's first page among them.
    EXPECT_EQ(claimed.count("GET /"), 1u);
    EXPECT_EQ(claimed.count("POST /login"), 1u);
}

TEST(RouteTables, PathsLieBeneathTheRootAndPrefixRowsServeAFolder) {
    for (const Row& row : AllRows()) {
        EXPECT_TRUE(row.method == "GET" || row.method == "POST") << row.method << " " << row.path;
        ASSERT_FALSE(row.path.empty()) << row.family;
        EXPECT_EQ(row.path.front(), '/') << row.path;
        EXPECT_EQ(row.path.find("//"), std::string::npos) << row.path;
        if (row.match == Match::kPrefix) {
            EXPECT_EQ(row.path.back(), '/') << row.path;
        }
    }
}

}  // namespace
}  // namespace tessaron::web
