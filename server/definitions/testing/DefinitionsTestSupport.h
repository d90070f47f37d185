// Test support of the definition store: a database with the small organisation of the
// directory fixture and a server home in a temporary folder, run once per backend; and the
// fixture workflow as the server's records.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "foundation/records/testing/TestSupport.h"
#include "server/definitions/DefinitionRows.h"
#include "server/directory/TaskServices.h"
#include "server/directory/testing/DirectoryFixture.h"
#include "server/directory/testing/RecordRowsTestSupport.h"
#include "server/store/TableCache.h"
#include "tests/testing/fixtures/FixtureGraph.h"

namespace tessaron::testing {

class DefinitionsTest : public OrganisationTest {
protected:
    void SetUp() override {
        OrganisationTest::SetUp();
        for (const char* folder : {"Forms", "Reports", "Attachments", "Temp"}) {
            std::filesystem::create_directory(home.Path() / folder);
        }
    }
    const std::filesystem::path& Home() const { return home.Path(); }
    Connection& Conn() { return db.Conn(); }
    // The caches load again at their next use (what the dispatcher's marks do after a request).
    void Reload() { server::MarkAllCachesForReload(); }
    long Count(const std::string& sql) { return db.Count(CString::FromUtf8(sql)); }
    CString Scalar(const std::string& sql) { return db.Scalar(CString::FromUtf8(sql)); }
    void Exec(const std::string& sql) { db.Exec(CString::FromUtf8(sql)); }

    TempFolder home;
    server::SqlTaskServices tasks;
};

// A schedule named "S" of cycle `cycle` with the cycle's values (SCHEMA_LPM1 ...) in order, from
// `start`, of no workflow yet.
inline server::CSchema Schedule(LONG cycle, std::initializer_list<LONG> values,
                                const COleDateTime& start = COleDateTime(2026, 1, 1, 0, 0, 0)) {
    server::CSchema s;
    s.SCHEMA_Name = u"S";
    s.SCHEMA_Cycle = cycle;
    s.SCHEMA_StartDt = start;
    LONG* slots[] = {&s.SCHEMA_LPM1, &s.SCHEMA_LPM2, &s.SCHEMA_LPM3, &s.SCHEMA_LPM4,
                     &s.SCHEMA_LPM5};
    int i = 0;
    for (LONG v : values) *slots[i++] = v;
    return s;
}

// The receivers of a schedule: each account, as itself.
inline server::CUserElements AccountReceivers(const std::vector<const char16_t*>& accounts) {
    server::CUserElements receivers;
    for (const char16_t* account : accounts) {
        server::CUserElement e;
        e.UE_UserType = 0;
        e.UE_SPM1 = account;
        e.UE_RelType = 0;
        receivers.Add(e);
    }
    return receivers;
}

// The fixture workflow as the server's lists.
inline void ServerGraph(const fixtures::FixtureWorkflow& fixture, server::CNodes& nodes,
                        server::CLinks& links) {
    fixtures::FillGraph<server::CNode, server::CAction, server::CUserElement, server::CLink>(
        fixture, nodes, links);
}

}  // namespace tessaron::testing
