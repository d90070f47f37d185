// The form engine over the client library against a kaServer program on loopback, over a fresh
// SQLite database that holds a form data table: a page filled from what the server serves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/client/User.h"
#include "tests/testing/ServerProcess.h"
#include "web/formcontrol/core/Pelto.h"
#include "web/formcontrol/core/testing/HtmlFixture.h"
#include "web/formcontrol/corvel/CorvelFormServer.h"

namespace pelto {
namespace {

using tessaron::client::CBPConnection;
using tessaron::client::CUser;
using testing::ById;

constexpr LONG kTask = 7;

// A kaServer program of its own whose database also holds the form's data table, with the
// account the page's user logs in with (the super administrator may not log in by account alone).
class KaServer {
public:
    explicit KaServer(std::vector<std::string> sql) : m_process(WithSql(std::move(sql))) {
        CBPConnection sa;
        sa.Open(u"127.0.0.1", u"sa", CString::FromUtf8(m_process.SaPassword()), m_process.Port(),
                0);
        CUser ann(u"ann");
        ann.USER_DspName = u"Ann";
        ann.Insert(sa, 0);
        sa.Close();
    }
    unsigned Port() const { return m_process.Port(); }

private:
    static tessaron::testing::ServerProcessOptions WithSql(std::vector<std::string> sql) {
        tessaron::testing::ServerProcessOptions options;
        options.setupSql = std::move(sql);
        return options;
    }

    tessaron::testing::ServerProcess m_process;
};

class KaServerPage : public ::testing::Test {
protected:
    KaServerPage()
        : server({"CREATE TABLE Orders (TaskID int NOT NULL, Name nvarchar(20) DEFAULT 'N/A', "
                  "Amount money DEFAULT 0, Due datetime)",
                  "INSERT INTO Orders (TaskID, Name, Amount) VALUES (7, 'Stored', 12.5)",
                  // Task 7 with a step of ann's: the task's form data is read by who may open it.
                  "INSERT INTO SYS_INST_TASKS (TASK_ID, TASK_WfCat, TASK_WfName, TASK_Initiator) "
                  "VALUES (7, 'Sales', 'Order', 'ann')",
                  "INSERT INTO SYS_INST_PRCS (PRC_TaskID, PRC_NodeName, PRC_ProcUser) "
                  "VALUES (7, 'Approve', 'ann')"}),
          connector([this] {
              CBPConnection c;
              c.OpenByAccount(u"127.0.0.1", u"ann",
                              CString::FromUtf8(tessaron::testing::ServerProcess::kTrustedKey),
                              server.Port());
              return c;
          }),
          pelto(connector, host, texts),
          doc(testing::ParseHtml(
              "<input id=account formDataSrc=sysLoginUser.Account><input id=name "
              "formDataTag=Orders.Name>"
              "<input id=amount formDataTag=Orders.Amount><input id=due formDataTag=Orders.Due>")) {
    }

    BOOL Load(int mode) {
        CPageStart start;
        start.mode = mode;
        start.account = u"ann";
        start.task.TASK_ID = mode == 1 ? -1 : kTask;
        start.form = CBForm(u"Order__0001__start.asp");
        start.step.PRC_NodeName = u"Approve";
        return pelto.Load(*doc, start);
    }
    bool Refused(const char16_t* id, const char16_t* value, const char16_t* key) {
        MemoryElement* e = ById(*doc, id);
        e->setValue(value);
        MemoryEvent event(e, u"keypress", key);
        pelto.OnBeforeChange(*doc, event);
        return event.Prevented();
    }
    // The server answers a request it does not serve yet with one of these.
    static bool NotServedYet(const CBPException& e) {
        return e.GetErrCode() == 0xC0022003 || e.GetErrCode() == 0xC002FFFF;
    }

    KaServer server;
    CCorvelConnector connector;
    testing::RecordingHost host;
    CControlTexts texts;
    CPelto pelto;
    std::unique_ptr<MemoryDocument> doc;
};

TEST_F(KaServerPage, StartModeFillsVariablesAndColumnDefaults) {
    ASSERT_TRUE(Load(1)) << host.errors[0].what();
    EXPECT_EQ(ById(*doc, u"account")->Value(), CString(u"ann"));
    EXPECT_EQ(ById(*doc, u"name")->Value(), CString(u"N/A"));
    EXPECT_EQ(ById(*doc, u"amount")->Value(), CString(u"0.00"));  // money: two decimals
    EXPECT_EQ(ById(*doc, u"due")->Value(), CString());
    const CColumn* name = pelto.GetTableCache().FindColumn(u"Orders.Name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->GetDataType().CompareNoCase(CString(u"nvarchar")), 0);
    EXPECT_EQ(name->GetMaxLength(), 20);
    // Key checks by the server's column types.
    EXPECT_TRUE(Refused(u"name", u"12345678901234567890", u"x"));
    EXPECT_FALSE(Refused(u"name", u"1234567890123456789", u"x"));
    EXPECT_TRUE(Refused(u"amount", u"1", u"-"));
    EXPECT_FALSE(Refused(u"amount", u"1.2", u"5"));
    EXPECT_TRUE(Refused(u"due", u"", u"1"));
}

// Process and view modes read the task's stored rows (request::kTableGetFieldsOfTask) and ask
// whether the step stored the form (request::kTaskIsFormInputed): requests of the definition
// store and the runtime that the server does not serve yet. Until it does, the load reports that
// and the test stops there; once served, the page must show the stored row.
TEST_F(KaServerPage, StoredRowsOnceTheServerServesThem) {
    for (int mode : {3, 2}) {
        doc = testing::ParseHtml(
            "<input id=account formDataSrc=sysLoginUser.Account><input id=name "
            "formDataTag=Orders.Name>"
            "<input id=amount formDataTag=Orders.Amount>");
        host.errors.clear();
        if (!Load(mode)) {
            ASSERT_EQ(host.errors.size(), 1u);
            if (NotServedYet(host.errors[0]))
                GTEST_SKIP() << "kaServer does not serve form data rows yet: "
                             << host.errors[0].what();
            FAIL() << host.errors[0].what();
        }
        EXPECT_EQ(ById(*doc, u"name")->Value(), CString(u"Stored")) << mode;
        EXPECT_EQ(ById(*doc, u"amount")->Value(), CString(u"12.50")) << mode;
    }
}

}  // namespace
}  // namespace pelto
