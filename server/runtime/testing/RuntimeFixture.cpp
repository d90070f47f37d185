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

RuntimeFixture::RuntimeFixture(std::string_view homePrefix) : home_(homePrefix) {}

RuntimeFixture::~RuntimeFixture() = default;

void RuntimeFixture::SetUp() {
    if (GetParam() == DbBackend::PostgreSQL && !PgAvailable()) GTEST_SKIP() << PgSkipReason();
    db_ = std::make_unique<TempDatabase>(GetParam());
    setup_.Open(db_->ConnectionString());
    server::CreateDatabase(setup_);
    for (const char* folder : {"Attachments", "Forms", "Reports", "Temp"})
        fs::create_directory(home_.Path() / folder);
}

Profile RuntimeFixture::WriteProfile(const std::vector<std::string>& lines) {
    const fs::path path = home_.Path() / "tessaron.ini";
    {
        std::ofstream profile(path);
        profile << "[TessaronServer]\nDBCN=" << db_->ConnectionString().ToUtf8() << "\n"
                << "[TessaronDataSources]\nArchive=" << ArchiveConnectionString().ToUtf8()
                << ";Uid=loader;Pwd=x\n";
        for (const std::string& line : lines) profile << line << "\n";
    }
    return Profile(CString::FromUtf8(path.string()));
}

server::RuntimeEnvironment RuntimeFixture::Environment(const Profile& profile) const {
    server::RuntimeEnvironment env;
    env.home = home_.Path();
    env.clock = &clock_;
    env.profile = profile;
    return env;
}

SmtpSink& RuntimeFixture::Sink() {
    if (!sink_) sink_ = std::make_unique<SmtpSink>();
    return *sink_;
}

mail::SmtpSettings RuntimeFixture::SinkMail() {
    mail::SmtpSettings smtp;
    smtp.server = u"127.0.0.1";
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
    server::CRole(CString(u"Voters")).Insert(setup_, voters, 0);
}

server::CUserElement RuntimeFixture::Permission(LONG type, const char16_t* account, LONG flag) {
    server::CUserElement e;
    e.UE_UserType = type;
    e.UE_SPM1 = account;
    e.UE_RelType = 0;
    e.UE_Flag = flag;
    return e;
}

void RuntimeFixture::SaveFixtureWorkflow(server::CUserElements permissions) {
    const auto fixture = fixtures::EveryNodeType();
    server::CNodes nodes;
    server::CLinks links;
    ServerGraph(fixture, nodes, links);
    // The adapter writes the task's leave into the archive's table.
    nodes[server::node::Find(nodes, CString(u"Adapter"))].NODE_TPM1 =
        u"Leave.Days->Archive.Days;Leave.Reason->Archive.Reason";
    workflow_ = fixture.workflow;
    server::workflow::Insert(setup_, workflow_, permissions, 0);
    server::workflow::SaveFlowDefine(setup_, workflow_, nodes, links);

    Exec(u"CREATE TABLE Leave (TaskID int NOT NULL, Days int NULL, Reason nvarchar(200) NULL)");
    for (const char* form :
         {"Leave__0001__post.asp", "Leave__0001__review.asp", "Leave__0001__vote.asp"})
        std::ofstream(home_.Path() / "Forms" / form) << "<html></html>";
    Connection archive;
    archive.Open(ArchiveConnectionString());
    archive.Execute(u"CREATE TABLE Archive (Days int NOT NULL, Reason nvarchar(200) NULL)");
    server::MarkAllCachesForReload();
}

CString RuntimeFixture::ArchiveConnectionString() const {
    return CString::FromUtf8("Driver=SQLite3;Database=" + (home_.Path() / "archive.db").string());
}

void RuntimeFixture::Exec(const std::string& sql) {
    setup_.Execute(CString::FromUtf8(sql));
}

void RuntimeFixture::Exec(const CString& sql) {
    setup_.Execute(sql);
}

long RuntimeFixture::Count(const std::string& sql) {
    return Count(CString::FromUtf8(sql));
}

long RuntimeFixture::Count(const CString& sql, Connection* conn) {
    Recordset rs;
    rs.Open(sql, conn != nullptr ? *conn : setup_);
    CComVariant v = rs.GetValue(0L);
    v.ChangeType(VT_I4);
    return v.lVal;
}

CString RuntimeFixture::Scalar(const std::string& sql) {
    Recordset rs;
    rs.Open(CString::FromUtf8(sql), setup_);
    if (rs.IsEOF()) return CString();
    return rs.GetValue(0L).ToString();
}

}  // namespace tessaron::testing
