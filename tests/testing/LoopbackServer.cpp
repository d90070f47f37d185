/*
 * Runs a complete server inside the test process, with its own home folder, database, profile and
 * thread. The constructor prepares these in order and returns only once the server reports the
 * port it listens on, so a client can connect right away. Requests from the client helpers travel
 * over that port, while Exec, Count and InsertUsers go straight to the database on separate
 * connections.
 */
#include "tests/testing/LoopbackServer.h"

#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>

#include "platform/config/Profile.h"
#include "platform/db/Database.h"
#include "platform/db/testing/TestDatabases.h"
#include "platform/fs/testing/TempFolder.h"
#include "server/dispatch/Dispatcher.h"
#include "server/schema/Schema.h"
#include "server/shell/ServiceModule.h"
#include "server/shell/SuperAdministrator.h"
#include "server/store/TableCache.h"

namespace wiretest {

namespace fs = std::filesystem;
using tessaron::Connection;
using tessaron::Recordset;

// m_home is initialised from m_folder, so m_folder has to be declared first in the class. The
// database and its settings are written before StartRequestHandling, so request handling starts
// with the values the test asked for.
LoopbackServer::LoopbackServer(const LoopbackOptions& options)
    : m_folder(std::make_unique<tessaron::testing::TempFolder>("server")),
      m_home(m_folder->Path()) {
    for (const char* folder : {"Attachments", "Forms", "Reports", "Temp"})
        fs::create_directory(m_home / folder);
    if (options.backend == tessaron::DbBackend::PostgreSQL) {
        m_database = std::make_unique<tessaron::testing::TempDatabase>(options.backend);
        m_connectionString = m_database->ConnectionString().ToUtf8();
    } else {
        // The SQLite file lies in the home folder, so m_database stays null on this path.
        m_connectionString = "Driver=SQLite3;Database=" + (m_home / "tessaron.db").string();
    }

    {
        // The database set-up makes, changed where the test asks.
        Connection conn;
        conn.Open(CString::FromUtf8(ConnectionString()));
        tessaron::server::CreateDatabase(conn);
        for (const auto& [code, value] : options.settings) {
            std::string text = "N'";
            // A quote in the value is doubled to keep the SQL literal whole: O'Hara becomes
            // N'O''Hara'.
            for (char c : value) text += c == '\'' ? std::string("''") : std::string(1, c);
            text += "'";
            // Zero updated rows mean that the new database holds no such setting, so it is
            // inserted. A setting that exists keeps its description.
            if (conn.Execute(
                    CString::FromUtf8("UPDATE SYS_BPS_SYSSETTINGS SET SETTING_VALUE = " + text +
                                      " WHERE SETTING_CODE = " + std::to_string(code))) == 0) {
                conn.Execute(
                    CString::FromUtf8("INSERT INTO SYS_BPS_SYSSETTINGS (SETTING_CODE, "
                                      "SETTING_DESC, SETTING_VALUE) VALUES (" +
                                      std::to_string(code) + ", N'', " + text + ")"));
            }
        }
    }

    const fs::path profilePath = m_home / "tessaron.ini";
    {
        std::ofstream profile(profilePath);
        profile << "[TessaronServer]\nDBCN=" << ConnectionString()
                << "\nTrustedClientKey=" << kTrustedKey << "\n";
        profile << "PamConfigDir=" << TESSARON_PAM_DIR << "\n";
        // The test's lines come last and fall into the section opened above, unless one of them
        // opens another section.
        for (const std::string& line : options.profileLines) profile << line << "\n";
    }
    const tessaron::Profile profile(CString::FromUtf8(profilePath.string()));
    // The table caches live as long as the process; a new database starts them afresh.
    tessaron::server::MarkAllCachesForReload();
    std::ostringstream printed;
    m_dispatcher = tessaron::server::StartRequestHandling(profile, m_home, printed);
    // Set before the server thread starts, so no request can arrive ahead of it.
    if (options.runtime != nullptr) m_dispatcher->SetRuntimeRequests(options.runtime);
    // The sa password is the first line of a file that is in the home folder after
    // StartRequestHandling. It must also occur in the printed output, which is checked next.
    std::ifstream saFile(m_home / tessaron::server::kSaPasswordFile);
    std::getline(saFile, m_saPassword);
    if (printed.str().find(m_saPassword) == std::string::npos)
        throw std::runtime_error("sa password not printed");

    tessaron::server::ServerConfig config = tessaron::server::ServerConfig::FromProfile(profile);
    config.home = m_home;
    config.profile = profilePath;
    config.net.bindAddress = "127.0.0.1";
    // Port 0 lets the system pick a free port, so several servers can run side by side; the real
    // number arrives through SetOnServing.
    config.net.port = 0;
    config.foreground = false;
    config.net.beforeRead = options.beforeRead;
    config.net.beforeCommit = options.beforeCommit;
    // Left unset, the option keeps the value that FromProfile gave.
    if (options.besideReadsLately) config.net.besideReadsLately = *options.besideReadsLately;
    config.net.syncLogOffWorker = options.syncLogOffWorker;
    config.net.beforeSync = options.beforeSync;
    config.net.syncAloneOnWorker = options.syncAloneOnWorker;
    // The module gets a plain pointer and the dispatcher stays owned here, so the dispatcher must
    // outlive the module.
    m_module =
        std::make_unique<tessaron::server::CServiceModule>(std::move(config), m_dispatcher.get());
    // Shared with the thread, which outlives this constructor: a server that stops itself with
    // a failure after it served returns 1 then, and the promise is already kept.
    auto serving = std::make_shared<std::promise<int>>();
    auto port = serving->get_future();
    m_module->SetOnServing([serving](int p) { serving->set_value(p); });
    std::promise<int> exit;
    m_exited = exit.get_future();
    m_thread = std::thread([this, serving, exit = std::move(exit)]() mutable {
        const int code = m_module->Run();
        if (code != 0) {
            try {
                // A server that fails before it serves has no port to report; -1 releases the
                // constructor from its wait below. If the port was already reported, set_value
                // throws and the catch drops it.
                serving->set_value(-1);
            } catch (const std::future_error&) {
            }
        }
        exit.set_value(code);
    });
    m_port = port.get();
    if (m_port <= 0) {
        // The destructor does not run when a constructor throws, and destroying a joinable
        // std::thread ends the process, so the thread is joined first.
        m_thread.join();
        throw std::runtime_error("kaServer did not start");
    }
}

// The thread must have left Run before the module goes, the module before the dispatcher it points
// to, and the database last, when none of them can still use it.
LoopbackServer::~LoopbackServer() {
    if (m_module) m_module->RequestStop();
    if (m_thread.joinable()) m_thread.join();
    m_module.reset();
    m_dispatcher.reset();
    m_database.reset();
}

void LoopbackServer::RequestStop() {
    m_module->RequestStop();
}

// Waits up to a minute for Run to return and gives -1 if it has not; a later call waits again. A
// future yields its value only once, so the code is kept in m_exitCode for repeated calls.
int LoopbackServer::ExitCode() {
    if (!m_exitCode) {
        if (m_exited.wait_for(std::chrono::minutes(1)) != std::future_status::ready) return -1;
        m_exitCode = m_exited.get();
    }
    return *m_exitCode;
}

std::string LoopbackServer::ConnectionString() const {
    return m_connectionString;
}

void LoopbackServer::Exec(const std::string& sql) {
    Connection conn;
    conn.Open(CString::FromUtf8(ConnectionString()));
    conn.Execute(CString::FromUtf8(sql));
}

long LoopbackServer::Count(const std::string& sql) {
    return tessaron::testing::CountOf(ConnectionString(), sql);
}

// The rows are written without a request to the server and set no password; TrustedSession logs in
// with just the account and the key.
void LoopbackServer::InsertUsers(const std::vector<std::string>& accounts) {
    for (const std::string& a : accounts) {
        Exec(
            "INSERT INTO SYS_BPS_USERS (USER_Account, USER_DspName, USER_Email, USER_DataAccess) "
            "VALUES (N'" +
            a + "', N'" + a + "', N'" + a + "@example.test', 0)");
    }
}

Package Call(Client& client, std::int32_t code, std::vector<Block> blocks) {
    Package request;
    request.code = code;
    request.blocks = std::move(blocks);
    return client.Call(request);
}

// Returns the reply as it came, a refusal included, so a test can examine it; AddUser and
// TrustedSession throw on one instead.
Package Login(Client& client, const std::string& account, const std::string& password, int mode) {
    return Call(client, 0x399960,
                {Params({Field::Text(account), Field::Text(password), Field::Int(mode)})});
}

void AddUser(const LoopbackServer& server, const UserFields& user) {
    Client admin(server.Port());
    const Package login = Login(admin, "sa", server.SaPassword());
    if (login.code != kOk)
        throw std::runtime_error("login of sa refused: " + ErrorOf(login).description);
    const Package reply = Call(admin, kUserInsert, {Params({Field::Int(0)}), UserBlock(user)});
    // A successful insert answers with kUserReply, not with the kOk of a login.
    if (reply.code != kUserReply)
        throw std::runtime_error("insert of " + user.account +
                                 " failed: " + ErrorOf(reply).description);
}

// The caller owns the returned client, which is already logged in.
std::unique_ptr<Client> TrustedSession(const LoopbackServer& server, const std::string& account) {
    auto client = std::make_unique<Client>(server.Port());
    const Package login =
        Call(*client, kLoginTrusted,
             {Params({Field::Text(account), Field::Text(LoopbackServer::kTrustedKey)})});
    if (login.code != kOk)
        throw std::runtime_error("login of " + account + " refused: " + ErrorOf(login).description);
    return client;
}

}  // namespace wiretest
