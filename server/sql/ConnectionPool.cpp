/*
 * Lends connections as copies of the pool's shared_ptr, so the use count alone tells which are
 * free. Take searches from the front and CloseIdle from the back, by the time that Return stamped.
 */
#include "server/sql/ConnectionPool.h"

#include <chrono>

namespace tessaron::server {

namespace {

// Repeats until the level reads 0, so nested transactions are unwound too.
void RollbackOpen(Connection& connection) {
    try {
        while (connection.TransactionLevel() > 0) connection.RollbackTrans();
    } catch (const std::exception&) {
        // The connection is closed or broken: nothing remains to roll back.
    }
}

// The rollback swallows its own failure, so Close is still tried after it.
void CloseQuietly(Connection& connection) {
    RollbackOpen(connection);
    try {
        connection.Close();
    } catch (const std::exception&) {
    }
}

}  // namespace

ConnectionOptions ServerConnectionOptions(const RuntimeClock* clock) {
    return {.createDatabase = false, .lockTimeout = std::chrono::milliseconds(0), .clock = clock};
}

std::size_t ConnectionPool::Add() {
    auto connection = std::make_shared<Connection>();
    try {
        m_opener(*connection);
    } catch (const std::exception&) {
        // Joins unopened; the session's connection test opens it again.
    }
    // The empty lastUsed is the clock's epoch: until a Return stamps it, the entry counts as long
    // idle.
    m_connections.push_back({std::move(connection), {}});
    return m_connections.size() - 1;
}

std::shared_ptr<Connection> ConnectionPool::Take() {
    // Bound by reference: a copied entry would raise the use count to 2 and nothing would look
    // free.
    for (const auto& entry : m_connections)
        if (entry.connection.use_count() == 1) return entry.connection;
    return m_connections[Add()].connection;
}

void ConnectionPool::Return(std::shared_ptr<Connection>& connection,
                            std::chrono::steady_clock::time_point now) {
    if (!connection) return;
    if (connection->TransactionLevel() > 0) RollbackOpen(*connection);
    for (auto& entry : m_connections) {
        if (entry.connection == connection) entry.lastUsed = now;
    }
    // Drops the borrower's reference and nulls its pointer, so a repeated Return does nothing.
    connection.reset();
}

// `keep` counts borrowed connections too: with 5 idle ones and keep 3, indexes 4 and 3 go. Going
// backwards, an erase shifts only entries already visited.
void ConnectionPool::CloseIdle(std::chrono::steady_clock::time_point now,
                               std::chrono::milliseconds idle, std::size_t keep) {
    // The newest connections go first: Take prefers the first free ones, so the last ones are
    // those nobody needed.
    for (std::size_t i = m_connections.size(); i-- > 0 && m_connections.size() > keep;) {
        Entry& entry = m_connections[i];
        if (entry.connection.use_count() != 1 || now - entry.lastUsed < idle) continue;
        CloseQuietly(*entry.connection);
        m_connections.erase(m_connections.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void ConnectionPool::Close() {
    // Borrowed connections are closed as well; their borrowers keep a closed object.
    for (auto& entry : m_connections) CloseQuietly(*entry.connection);
    m_connections.clear();
}

std::size_t ConnectionPool::FreeCount() const {
    std::size_t free = 0;
    for (const auto& entry : m_connections) free += entry.connection.use_count() == 1;
    return free;
}

}  // namespace tessaron::server
