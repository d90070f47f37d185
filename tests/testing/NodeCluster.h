// NodeCluster: several kaServer programs (ServerProcess) over one PostgreSQL database of the test
// cluster, as an administrator runs them: each node with a home of its own (its lock, sa's first
// password) and a NodeName, all with one SharedRoot that holds Attachments, Forms, Reports and
// Temp. The database is made as set-up makes it (CreateDatabase) before any node starts; the first
// node gives "sa" its password. Every node serves on a port of its own on 127.0.0.1; the nodes are
// stopped (SIGTERM) when the object goes, then the database and the shared root go.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/testing/ServerProcess.h"

namespace tessaron::testing {

class TempDatabase;
class TempFolder;

struct NodeClusterOptions {
    std::size_t nodes = 3;
    // The database the nodes serve, empty and made by the caller (a highly available one); empty:
    // a new database of the test cluster.
    std::string connectionString;
    // More profile lines of every node (section TessaronServer, "Key=Value").
    std::vector<std::string> profileLines;
    // Run on a connection of the test's own once the database is made, before any node starts
    // (users, workflows: the nodes' caches load them when first used).
    std::function<void(const std::string& connectionString)> seed;
    // Run once the first node serves, before the others start (set-up through the first node).
    std::function<void(ServerProcess& first)> afterFirst;
};

class NodeCluster {
public:
    // Throws std::runtime_error when a node does not start. The caller checks PgAvailable first.
    explicit NodeCluster(const NodeClusterOptions& options = {});
    ~NodeCluster();
    NodeCluster(const NodeCluster&) = delete;
    NodeCluster& operator=(const NodeCluster&) = delete;

    std::size_t Size() const { return m_nodes.size(); }
    // Node `i` (0-based); its NodeName is "node<i+1>".
    ServerProcess& Node(std::size_t i) { return *m_nodes.at(i); }
    unsigned Port(std::size_t i) const { return m_nodes.at(i)->Port(); }
    static std::string NodeName(std::size_t i) { return "node" + std::to_string(i + 1); }
    const std::filesystem::path& SharedRoot() const;
    const std::string& ConnectionString() const { return m_connectionString; }
    // The password the first node's start gave "sa".
    const std::string& SaPassword() const { return m_saPassword; }

    // Signals to one node's process: SIGSTOP holds it where it is (with its connections and the
    // row locks of its open transactions), SIGCONT lets it go on.
    void Pause(std::size_t i);
    void Resume(std::size_t i);

    // Runs one statement on a connection of the test's own; Count reads one number.
    void Exec(const std::string& sql) const;
    long Count(const std::string& sql) const;

private:
    std::unique_ptr<TempDatabase> m_database;
    std::unique_ptr<TempFolder> m_shared;
    std::string m_connectionString;
    std::string m_saPassword;
    std::vector<std::unique_ptr<ServerProcess>> m_nodes;
};

}  // namespace tessaron::testing
