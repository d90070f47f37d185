// Test support of the definition store: a database with the small organisation of the
// directory fixture and a server home in a temporary folder, run once per backend; and the
// fixture workflow as the server's records.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "foundation/records/TestSupport.h"
#include "server/directory/DefinitionRows.h"
#include "server/directory/DirectoryFixture.h"
#include "server/directory/TableCache.h"
#include "server/directory/TaskServices.h"
#include "tests/fixtures/FixtureWorkflow.h"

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

// The fixture workflow as the server's lists.
inline void ServerGraph(const fixtures::FixtureWorkflow& fixture, server::CNodes& nodes,
                        server::CLinks& links) {
    for (const fixtures::FixtureNode& f : fixture.nodes) {
        server::CNode n;
        static_cast<CBNode&>(n) = f.node;
        for (const CBAction& a : f.actions) {
            server::CAction action;
            static_cast<CBAction&>(action) = a;
            n.m_Actions.Add(action);
        }
        for (const CBUserElement& e : f.receivers) n.m_Receptors.Add(server::CUserElement(e));
        for (const CBUserElement& e : f.to) n.m_MailTo.Add(server::CUserElement(e));
        for (const CBUserElement& e : f.cc) n.m_MailCc.Add(server::CUserElement(e));
        for (const CBUserElement& e : f.bcc) n.m_MailBcc.Add(server::CUserElement(e));
        nodes.Add(n);
    }
    for (const fixtures::FixtureLink& f : fixture.links) {
        server::CLink l;
        static_cast<CBLink&>(l) = f.link;
        for (const CBUserElement& e : f.filter) l.m_InitiatorFilter.Add(server::CUserElement(e));
        links.Add(l);
    }
}

// The differences between two records, field by field ("" when equal).
template <class Record>
std::string RecordDiff(const Record& expected, const Record& actual) {
    CBlock a, b;
    expected.GetBlock(&a);
    actual.GetBlock(&b);
    std::string diff;
    int index = 0;
    Record::Visit(expected, [&](const char* name, const auto&) {
        const CField& x = a.m_Fields.GetAt(index);
        const CField& y = b.m_Fields.GetAt(index);
        ++index;
        if (x.GetDataLength() != y.GetDataLength() ||
            (x.GetDataLength() > 0 &&
             std::memcmp(x.GetDataPTR(), y.GetDataPTR(), x.GetDataLength()) != 0)) {
            diff += std::string(diff.empty() ? "" : ", ") + name;
        }
    });
    return diff;
}

}  // namespace tessaron::testing
