/*
 * Sets up one PostgreSQL database and one shared folder, then starts server processes over them
 * one after another, all inside the constructor. The order matters: folders, database, seed, first
 * node, afterFirst, remaining nodes; the destructor stops the nodes before it lets the database
 * and folder go. Pause and Resume signal a node's process, while Exec and Count go to the database
 * directly, past the nodes.
 */
#include "tests/testing/NodeCluster.h"

#include <signal.h>

#include <stdexcept>

#include "platform/db/Database.h"
#include "platform/db/testing/TestDatabases.h"
#include "platform/fs/testing/TempFolder.h"
#include "server/schema/Schema.h"

namespace tessaron::testing {

namespace fs = std::filesystem;

// m_connectionString is built from m_database, so it must stay declared after it. Given a caller's
// connection string, m_database stays null. If a node fails to start, the destructor does not run;
// members then go in reverse order of declaration, m_nodes first.
NodeCluster::NodeCluster(const NodeClusterOptions& options)
    : m_database(options.connectionString.empty()
                     ? std::make_unique<TempDatabase>(DbBackend::PostgreSQL)
                     : nullptr),
      m_shared(std::make_unique<TempFolder>("shared")),
      m_connectionString(m_database ? m_database->ConnectionString().ToUtf8()
                                    : options.connectionString) {
    // The shared root as set-up's node mode expects it: the folders are there, mounted by every
    // node.
    for (const char* folder : {"Attachments", "Forms", "Reports", "Temp"})
        fs::create_directory(m_shared->Path() / folder);
    {
        Connection conn;
        conn.Open(CString::FromUtf8(m_connectionString));
        server::CreateDatabase(conn);
    }
    if (options.seed) options.seed(m_connectionString);
    for (std::size_t i = 0; i < options.nodes; ++i) {
        ServerProcessOptions node;
        node.connectionString = m_connectionString;
        node.createDatabase = false;
        node.profileLines = {"SharedRoot=" + m_shared->Path().string(), "NodeName=" + NodeName(i)};
        node.profileLines.insert(node.profileLines.end(), options.profileLines.begin(),
                                 options.profileLines.end());
        m_nodes.push_back(std::make_unique<ServerProcess>(node));
        if (i == 0) {
            m_saPassword = m_nodes[0]->SaPassword();
            if (m_saPassword.empty())
                throw std::runtime_error("the first node gave sa no password:\n" +
                                         m_nodes[0]->Output());
            if (options.afterFirst) options.afterFirst(*m_nodes[0]);
        }
    }
}

NodeCluster::~NodeCluster() {
    // A node held by SIGSTOP would not hear SIGTERM.
    for (std::size_t i = 0; i < m_nodes.size(); ++i) Resume(i);
    m_nodes.clear();  // before the database and the shared root go
    m_database.reset();
    m_shared.reset();
}

const fs::path& NodeCluster::SharedRoot() const {
    return m_shared->Path();
}

void NodeCluster::Pause(std::size_t i) {
    const pid_t pid = m_nodes.at(i)->Pid();
    // A pid of 0 or -1 would make kill signal the test's own process group or every process it may
    // reach.
    if (pid > 0) ::kill(pid, SIGSTOP);
}

void NodeCluster::Resume(std::size_t i) {
    const pid_t pid = m_nodes.at(i)->Pid();
    // SIGCONT does not disturb a node that was never paused, so the destructor can resume all of
    // them.
    if (pid > 0) ::kill(pid, SIGCONT);
}

void NodeCluster::Exec(const std::string& sql) const {
    Connection conn;
    conn.Open(CString::FromUtf8(m_connectionString));
    conn.Execute(CString::FromUtf8(sql));
}

long NodeCluster::Count(const std::string& sql) const {
    return CountOf(m_connectionString, sql);
}

}  // namespace tessaron::testing
