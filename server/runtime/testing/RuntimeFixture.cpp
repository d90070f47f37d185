/*
 * Builds a working server environment in layers. SetUp comes first, because the profile, the
 * accounts and the workflow all need its open database or its folders. Data goes in through
 * m_setup, and the server's caches are marked for reload after accounts or a workflow are written,
 * so that code under test reads the new rows. The archive is a separate SQLite file in the home on
 * either backend, reached by the fixture and by the profile through the same connection string.
 */
#include "server/runtime/testing/RuntimeFixture.h"

#include <fstream>

#include "server/definitions/FlowDefinition.h"
#include "server/definitions/Workflow.h"
#include "server/definitions/testing/DefinitionsTestSupport.h"
#include "server/directory/Role.h"
#include "server/schema/Schema.h"
#include "server/store/TableCache.h"
#include "tests/testing/fixtures/FixtureWorkflow.h"

namespace tessaron::testing {

namespace fs = std::filesystem;

COleDateTime RuntimeStart() {
    return COleDateTime(2024, 3, 4, 9, 0, 0);
}

RuntimeFixture::RuntimeFixture(std::string_view homePrefix) : m_home(homePrefix) {}

RuntimeFixture::~RuntimeFixture() = default;

void RuntimeFixture::SetUp() {
    // The skip returns from SetUp at once, so m_db stays null and m_setup closed in a skipped run.
    if (GetParam() == DbBackend::PostgreSQL && !PgAvailable()) GTEST_SKIP() << PgSkipReason();
    m_db = std::make_unique<TempDatabase>(GetParam());
    m_setup.Open(m_db->ConnectionString());
    server::CreateDatabase(m_setup);
    for (const char* folder : {"Attachments", "Forms", "Reports", "Temp"})
        fs::create_directory(m_home.Path() / folder);
}

Profile RuntimeFixture::WriteProfile(const std::vector<std::string>& lines) {
    const fs::path path = m_home.Path() / "tessaron.ini";
    {
        std::ofstream profile(path);
        profile << "[TessaronServer]\nDBCN=" << m_db->ConnectionString().ToUtf8() << "\n"
                << "[TessaronDataSources]\nArchive=" << ArchiveConnectionString().ToUtf8()
                << ";Uid=loader;Pwd=x\n";
        // These follow the data sources section, so a line without a section header of its own
        // before it belongs to that section.
        for (const std::string& line : lines) profile << line << "\n";
    }
    return Profile(CString::FromUtf8(path.string()));
}

server::RuntimeEnvironment RuntimeFixture::Environment(const Profile& profile) const {
    server::RuntimeEnvironment env;
    env.home = m_home.Path();
    // The environment holds a pointer to the fixture's clock, so a test that moves m_clock moves
    // the runtime's time too, and the environment must not outlive the fixture.
    env.clock = &m_clock;
    env.profile = profile;
    return env;
}

SmtpSink& RuntimeFixture::Sink() {
    if (!m_sink) m_sink = std::make_unique<SmtpSink>();
    return *m_sink;
}

mail::SmtpSettings RuntimeFixture::SinkMail() {
    mail::SmtpSettings smtp;
    smtp.server = u"127.0.0.1";
    // Asking for the port starts the sink if no test has done so yet.
    smtp.port = static_cast<int>(Sink().Port());
    smtp.sender = u"workflow@example.test";
    return smtp;
}

void RuntimeFixture::AddAccounts(std::initializer_list<RuntimeAccount> accounts) {
    for (const RuntimeAccount& a : accounts) {
        const CString account(a.account);
        const CString language =
            a.language != nullptr ? u"N'" + CString(a.language) + u"'" : CString(u"NULL");
        Exec(FormatString(
            u"INSERT INTO SYS_BPS_USERS (USER_Account, USER_DspName, USER_Email, USER_DataAccess, "
            u"USER_Language) VALUES (N'%s', N'%s', N'%s@example.test', %d, %s)",
            account, account, account, a.rights, language));
    }
    server::MarkAllCachesForReload();
}

void RuntimeFixture::AddFixturePeople(std::initializer_list<RuntimeAccount> others) {
    AddAccounts({{u"starter"},
                 {u"reviewer"},
                 {u"manager"},
                 {u"voter1"},
                 {u"voter2"},
                 {u"intern"},
                 {u"admin", 0x10}});
    AddAccounts(others);
    server::CUsers voters;
    voters.Add(server::CUser(CString(u"voter1")));
    voters.Add(server::CUser(CString(u"voter2")));
    server::CRole(CString(u"Voters")).Insert(m_setup, voters, 0);
}

server::CUserElement RuntimeFixture::Permission(LONG type, const char16_t* account, LONG flag) {
    server::CUserElement e;
    e.UE_UserType = type;
    e.UE_SPM1 = account;
    e.UE_RelType = 0;
    e.UE_Flag = flag;
    return e;
}

// Call this once per test, after SetUp: its CREATE TABLE statements expect that neither Leave nor
// Archive exists yet.
void RuntimeFixture::SaveFixtureWorkflow(server::CUserElements permissions) {
    const auto fixture = fixtures::EveryNodeType();
    server::CNodes nodes;
    server::CLinks links;
    ServerGraph(fixture, nodes, links);
    // The adapter writes the task's leave into the archive's table.
    nodes[server::node::Find(nodes, CString(u"Adapter"))].NODE_TPM1 =
        u"Leave.Days->Archive.Days;Leave.Reason->Archive.Reason";
    m_workflow = fixture.workflow;
    server::workflow::Insert(m_setup, m_workflow, permissions, 0);
    server::workflow::SaveFlowDefine(m_setup, m_workflow, nodes, links);

    Exec(u"CREATE TABLE Leave (TaskID int NOT NULL, Days int NULL, Reason nvarchar(200) NULL)");
    for (const char* form :
         {"Leave__0001__post.asp", "Leave__0001__review.asp", "Leave__0001__vote.asp"})
        std::ofstream(m_home.Path() / "Forms" / form) << "<html></html>";
    Connection archive;
    archive.Open(ArchiveConnectionString());
    // Days may be null in Leave but not here, so the archive refuses a leave copied without its
    // days.
    archive.Execute(u"CREATE TABLE Archive (Days int NOT NULL, Reason nvarchar(200) NULL)");
    server::MarkAllCachesForReload();
}

CString RuntimeFixture::ArchiveConnectionString() const {
    return CString::FromUtf8("Driver=SQLite3;Database=" + (m_home.Path() / "archive.db").string());
}

void RuntimeFixture::Exec(const std::string& sql) {
    m_setup.Execute(CString::FromUtf8(sql));
}

void RuntimeFixture::Exec(const CString& sql) {
    m_setup.Execute(sql);
}

long RuntimeFixture::Count(const std::string& sql) {
    return Count(CString::FromUtf8(sql));
}

// Without a connection the query runs on m_setup; pass the one that holds an open transaction to
// count rows it has not committed yet. The query must return a row, as COUNT(*) does even on an
// empty table.
long RuntimeFixture::Count(const CString& sql, Connection* conn) {
    Recordset rs;
    rs.Open(sql, conn != nullptr ? *conn : m_setup);
    CComVariant v = rs.GetValue(0L);
    // Backends differ in the integer width of a count, so it is brought to VT_I4 before lVal is
    // read.
    v.ChangeType(VT_I4);
    return v.lVal;
}

CString RuntimeFixture::Scalar(const std::string& sql) {
    Recordset rs;
    rs.Open(CString::FromUtf8(sql), m_setup);
    // No row gives an empty string, which a test cannot tell from a stored empty text.
    if (rs.IsEOF()) return CString();
    return rs.GetValue(0L).ToString();
}

}  // namespace tessaron::testing
