/*
 * Exercises PgAdmin against a live PostgreSQL cluster and skips where none is available. Each test
 * gets a temporary database and an administrator's connection to its server, makes roles and
 * databases under names of its own, and checks the effect through PgAdmin, through logins as the
 * new roles, or in the server's own views. Roles belong to the whole cluster and would outlive the
 * temporary database, so the tests drop what they create.
 */
#include "platform/db/PgAdmin.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/db/ConnectionString.h"
#include "platform/db/Database.h"
#include "platform/db/testing/TestDatabases.h"

namespace tessaron {
namespace {

class PgAdminTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here keeps the test body from running, so the bodies may use both pointers
        // without a check.
        if (!testing::PgAvailable()) GTEST_SKIP() << testing::PgSkipReason();
        m_db = std::make_unique<testing::TempDatabase>(DbBackend::PostgreSQL);
        m_admin =
            std::make_unique<PgAdmin>(CString::FromUtf8(testing::PgAdminConnectionString(*m_db)));
    }
    // A name of this test alone: the cluster is shared by the whole run.
    std::string Unique(const std::string& name) const {
        // The process id keeps runs that share a cluster apart, and the blank before it makes
        // every such name one that needs quoting.
        return name + " " + std::to_string(getpid());
    }
    // Declared before the administrator so that it is destroyed after it: the administrator's
    // connection is closed first.
    std::unique_ptr<testing::TempDatabase> m_db;
    std::unique_ptr<PgAdmin> m_admin;
};

// Names that need quoting are kept exactly, and no name escapes its quotes.
TEST_F(PgAdminTest, NamesNeedingQuotesAreKeptExactly) {
    // The fifth name would end its quotes and drop a role if the inner quote were not doubled. The
    // last one is exactly 63 bytes long: with process id 12345 it is 57 letters, a blank and 5
    // digits.
    const std::string names[] = {
        Unique("with blank"),
        Unique("quote\"d"),
        Unique("UpperCase"),
        Unique("中文名"),
        Unique("x\"; DROP ROLE postgres; --"),
        std::string(63 - std::to_string(getpid()).size() - 1, 'n') + " " + std::to_string(getpid()),
    };
    for (const std::string& name : names) {
        ASSERT_EQ(name.size() <= 63, true);
        ASSERT_FALSE(m_admin->RoleExists(name));
        // The quote and semicolon in the password would break the statement if it were put in as
        // it is.
        m_admin->CreateRole(name, "pw'; x");
        m_admin->CreateDatabase(name, name);
        EXPECT_TRUE(m_admin->RoleExists(name)) << name;
        EXPECT_TRUE(m_admin->DatabaseExists(name)) << name;
        // The role owns the database, and the server does not drop a role that still owns one, so
        // the database goes first.
        m_admin->DropDatabase(name);
        m_admin->DropRole(name);
        EXPECT_FALSE(m_admin->DatabaseExists(name)) << name;
        EXPECT_FALSE(m_admin->RoleExists(name)) << name;
    }
    // Still there, so the DROP ROLE inside the fifth name was never run as a statement.
    EXPECT_TRUE(m_admin->RoleExists("postgres"));
}

TEST_F(PgAdminTest, RefusesNamesPostgresWouldCut) {
    const std::string long64(64, 'x');
    EXPECT_NE(PgAdmin::CheckName(long64), "");
    EXPECT_NE(PgAdmin::CheckName(""), "");
    // The longest name allowed, one byte below the refused one.
    EXPECT_EQ(PgAdmin::CheckName(std::string(63, 'x')), "");
    EXPECT_THROW(m_admin->CreateRole(long64, "p"), DbError);
    // The server would have cut the 64 letters to 63 and made that role; its absence shows that
    // the refusal came before any statement was run.
    EXPECT_FALSE(m_admin->RoleExists(long64.substr(0, 63)));
}

// The role's password is stored as a verifier, the role is no superuser, the database is its
// own, and a reader role reads and cannot write.
TEST_F(PgAdminTest, RoleDatabaseAndReader) {
    const std::string owner = Unique("Owner"), reader = Unique("Reader"), database = Unique("Db");
    m_admin->CreateRole(owner, "s3cret");
    m_admin->CreateRole(reader, "r3ader");
    m_admin->CreateDatabase(database, owner);
    auto params = ParseConnectionString(m_db->ConnectionString().ToUtf8());
    // No password is given, so these logins say nothing about the stored one; that is checked in
    // pg_authid below.
    auto as = [&](const std::string& role) {
        return CString::FromUtf8(BuildConnectionString({{"Driver", "PostgreSQL"},
                                                        {"Server", params["server"]},
                                                        {"Port", params["port"]},
                                                        {"Uid", role},
                                                        {"Database", database}}));
    };
    {
        Connection cn;
        cn.Open(as(owner));
        // Made before the grant, so the reader reaches it through the grant on existing tables;
        // the table made after the grant tests the default privileges.
        cn.Execute(u"CREATE TABLE t (a int)");
        cn.Execute(u"INSERT INTO t VALUES (1)");
    }
    m_admin->GrantReadOnly(database, owner, reader);
    {
        Connection cn;
        cn.Open(as(owner));
        cn.Execute(u"CREATE TABLE later (a int)");  // the default privileges cover it
    }
    {
        Connection cn;
        cn.Open(as(reader));
        Recordset rs;
        rs.Open(u"SELECT a FROM t", cn);
        EXPECT_EQ(rs.GetValue(0).lVal, 1);
        rs.Close();
        // Opening is the whole check: without the right to read, it would throw. The table is
        // empty, so no value is read.
        rs.Open(u"SELECT a FROM later", cn);
        rs.Close();
        EXPECT_THROW(cn.Execute(u"INSERT INTO t VALUES (2)"), DbError);
    }
    Connection check;
    // Uses the temporary database's own login, since ordinary roles may not read pg_authid.
    check.Open(m_db->ConnectionString());
    Recordset rs;
    rs.Open(CString::FromUtf8("SELECT rolpassword, rolsuper, rolcreatedb, rolcreaterole FROM "
                              "pg_authid WHERE rolname = '" +
                              owner + "'"),
            check);
    ASSERT_FALSE(rs.IsEOF());
    // rfind from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(rs.GetValue(0).bstrVal.ToUtf8().rfind("SCRAM-SHA-256$", 0), 0u);
    EXPECT_EQ(rs.GetValue(0).bstrVal.ToUtf8().find("s3cret"), std::string::npos);
    EXPECT_FALSE(rs.GetValue(1).boolVal);
    EXPECT_FALSE(rs.GetValue(2).boolVal);
    EXPECT_FALSE(rs.GetValue(3).boolVal);
    rs.Close();
    check.Close();
    // Dropping the database removes its tables, the reader's grants and the default privileges;
    // after that a plain DropRole is enough for both roles.
    m_admin->DropDatabase(database);
    m_admin->DropRole(reader);
    m_admin->DropRole(owner);
    EXPECT_FALSE(m_admin->RoleExists(owner));
}

// A password crosses the wire only as its SCRAM verifier: the statement the server received (its
// last one on the administrator's session) holds the verifier, never the clear text, so no server
// log can hold it either.
TEST_F(PgAdminTest, PasswordsReachTheServerOnlyAsVerifiers) {
    const std::string role = Unique("Verified");
    Connection check;
    check.Open(m_db->ConnectionString());
    // pg_stat_activity keeps only the latest statement of each session, so this must be called
    // before the administrator sends another. The query does not find itself, as its own text
    // begins with SELECT and not with the verb.
    auto lastStatement = [&](const std::string& verb) {
        Recordset rs;
        rs.Open(u"SELECT query FROM pg_stat_activity WHERE query LIKE ? AND query LIKE ?",
                {CComVariant(CString::FromUtf8(verb + "%")),
                 CComVariant(CString::FromUtf8("%" + role + "%"))},
                check);
        return rs.IsEOF() ? std::string() : rs.GetValue(0L).bstrVal.ToUtf8();
    };
    m_admin->CreateRole(role, "clear text one");
    std::string sent = lastStatement("CREATE ROLE");
    // The quote in front shows that the verifier stands in the statement as a literal.
    EXPECT_NE(sent.find("'SCRAM-SHA-256$"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("clear text one"), std::string::npos) << sent;
    m_admin->SetPassword(role, "clear text two");
    sent = lastStatement("ALTER ROLE");
    EXPECT_NE(sent.find("'SCRAM-SHA-256$"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("clear text two"), std::string::npos) << sent;
    m_admin->DropRole(role);
}

// Without a server the local socket is used; root connects as the local account the role names
// and is root again afterwards.
TEST_F(PgAdminTest, LocalSocketAsTheRolesAccount) {
    if (geteuid() != 0) GTEST_SKIP() << "acting as another account needs root";
    // The connection string below names no host or port, so libpq takes both from these variables.
    setenv("PGHOST", testing::PgSocketFolder().c_str(), 1);
    setenv("PGPORT", std::to_string(testing::PgPort()).c_str(), 1);
    {
        PgAdmin local(u"Driver=PostgreSQL;Uid=postgres");
        EXPECT_TRUE(local.RoleExists("postgres"));
        // The host is the socket's folder here, which is answered with the loopback address.
        EXPECT_EQ(local.TcpHost(), "127.0.0.1");
        EXPECT_EQ(local.Port(), std::to_string(testing::PgPort()));
    }
    // The variables hold for the whole process and would redirect later connections that name no
    // host.
    unsetenv("PGHOST");
    unsetenv("PGPORT");
    // Both must be back at 0: the user and the group are switched separately.
    EXPECT_EQ(geteuid(), 0u);
    EXPECT_EQ(getegid(), 0u);
}

// The server and port are right and only the role is missing, so it is the login that fails, and
// the constructor must report that by throwing.
TEST_F(PgAdminTest, WrongAdminConnectionThrows) {
    auto params = ParseConnectionString(m_db->ConnectionString().ToUtf8());
    EXPECT_THROW(PgAdmin(CString::FromUtf8(BuildConnectionString({{"Driver", "PostgreSQL"},
                                                                  {"Server", params["server"]},
                                                                  {"Port", params["port"]},
                                                                  {"Uid", "no such role here"}}))),
                 DbError);
}

}  // namespace
}  // namespace tessaron
