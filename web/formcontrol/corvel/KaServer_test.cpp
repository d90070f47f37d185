// The form engine over the client library against a kaServer program on loopback, over a fresh
// SQLite database that holds a form data table: a page filled from what the server serves.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "foundation/client/User.h"
#include "platform/net/testing/LoopbackPort.h"
#include "web/formcontrol/core/Pelto.h"
#include "web/formcontrol/core/testing/HtmlFixture.h"
#include "web/formcontrol/corvel/CorvelFormServer.h"

namespace pelto {
namespace {

using tessaron::client::CBPConnection;
using tessaron::client::CUser;

namespace fs = std::filesystem;
using testing::ById;

constexpr const char* kTrustedKey = "trusted-client-key-for-tests";
constexpr LONG kTask = 7;

// A kaServer of its own on a free loopback port, its database made by tessaron-createdb plus the
// form's data table. Stopped by its process id.
class KaServer {
public:
    explicit KaServer(const std::string& sql) {
        char pattern[] = "/tmp/tessaron-formcontrol-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_home = pattern;
        for (const char* folder : {"Attachments", "Forms", "Reports", "Temp"})
            fs::create_directories(m_home / folder);
        const fs::path profile = m_home / "tessaron.ini";
        const fs::path db = m_home / "tessaron.db";
        std::ofstream(profile) << "[TessaronServer]\nDBCN=Driver=SQLite3;Database=" << db.string()
                               << "\nTrustedClientKey=" << kTrustedKey << "\n";
        Run(std::string(TESSARON_CREATEDB) + " --profile " + profile.string() + " > " +
            (m_home / "createdb.log").string() + " 2>&1");
        std::ofstream(m_home / "form.sql") << sql;
        Run("sqlite3 " + db.string() + " < " + (m_home / "form.sql").string());
        m_port = tessaron::testing::FreeLoopbackPort();
        m_pid = ::fork();
        if (m_pid == 0) {
            const std::string log = (m_home / "server.log").string();
            std::freopen(log.c_str(), "w", stdout);
            std::freopen(log.c_str(), "a", stderr);
            const std::string port = std::to_string(m_port), home = m_home.string(),
                              ini = profile.string();
            ::execl(TESSARON_KASERVER, "kaServer", "--home", home.c_str(), "--profile", ini.c_str(),
                    "--port", port.c_str(), "--bind", "127.0.0.1", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!Ready()) {
            if (std::chrono::steady_clock::now() > deadline ||
                ::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                Stop();
                throw std::runtime_error("kaServer did not start");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The account the page's user logs in with (the super administrator may not log in by
        // account alone).
        std::string saPassword;
        std::ifstream(m_home / "sa-password.txt") >> saPassword;
        CBPConnection sa;
        sa.Open(u"127.0.0.1", u"sa", CString::FromUtf8(saPassword), m_port, 0);
        CUser ann(u"ann");
        ann.USER_DspName = u"Ann";
        ann.Insert(sa, 0);
        sa.Close();
    }
    ~KaServer() {
        Stop();
        std::error_code ignored;
        fs::remove_all(m_home, ignored);
    }
    unsigned Port() const { return m_port; }

private:
    static void Run(const std::string& command) {
        if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    }
    bool Ready() const {
        if (!fs::exists(m_home / "sa-password.txt")) return false;
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(m_port));
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
    }
    void Stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    fs::path m_home;
    unsigned m_port = 0;
    pid_t m_pid = -1;
};

class KaServerPage : public ::testing::Test {
protected:
    KaServerPage()
        : server(
              "CREATE TABLE Orders (TaskID int NOT NULL, Name nvarchar(20) DEFAULT 'N/A', Amount "
              "money DEFAULT 0, "
              "Due datetime);\n"
              "INSERT INTO Orders (TaskID, Name, Amount) VALUES (7, 'Stored', 12.5);\n"),
          connector([this] {
              CBPConnection c;
              c.OpenByAccount(u"127.0.0.1", u"ann", CString::FromUtf8(kTrustedKey), server.Port());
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
    EXPECT_EQ(ById(*doc, u"amount")->Value(), CString(u"0"));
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
        EXPECT_EQ(ById(*doc, u"amount")->Value(), CString(u"12.5")) << mode;
    }
}

}  // namespace
}  // namespace pelto
