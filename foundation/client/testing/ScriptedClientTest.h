// The fixture of the client library's tests against a ScriptedServer: a connection logged in as
// the test's account before each test and closed after it, and Answer, the derived test's reply to
// each request (the login's among them).
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "foundation/client/BPConnection.h"
#include "foundation/client/testing/ScriptedServer.h"

namespace tessaron::testing {

class ScriptedClientTest : public ::testing::Test {
protected:
    explicit ScriptedClientTest(const char16_t* account)
        : m_account(account), m_server([this](const CPackage& r) { return Answer(r); }) {}

    // The connection opens once the derived test (which Answer reads) is whole, and closes
    // before it goes.
    void SetUp() override { m_connection.Open(u"127.0.0.1", m_account, u"pw", m_server.Port(), 0); }
    void TearDown() override { m_connection.Close(); }

    virtual std::optional<CPackage> Answer(const CPackage& request) = 0;
    CPackage LastRequest() const { return m_server.Requests().back(); }

    const char16_t* m_account;
    ScriptedServer m_server;
    tessaron::client::CBPConnection m_connection;
};

}  // namespace tessaron::testing
