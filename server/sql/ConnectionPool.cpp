#include "server/sql/ConnectionPool.h"

#include <chrono>

namespace tessaron::server {

namespace {

void RollbackOpen(Connection& connection) {
    try {
        while (connection.TransactionLevel() > 0) connection.RollbackTrans();
    } catch (const std::exception&) {
        // The connection is closed or broken: nothing remains to roll back.
    }
}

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
        opener_(*connection);
    } catch (const std::exception&) {
        // Joins unopened; the session's connection test opens it again.
    }
    connections_.push_back({std::move(connection), {}});
    return connections_.size() - 1;
}

std::shared_ptr<Connection> ConnectionPool::Take() {
    for (const auto& entry : connections_)
        if (entry.connection.use_count() == 1) return entry.connection;
    return connections_[Add()].connection;
}

void ConnectionPool::Return(std::shared_ptr<Connection>& connection,
                            std::chrono::steady_clock::time_point now) {
    if (!connection) return;
    if (connection->TransactionLevel() > 0) RollbackOpen(*connection);
    for (auto& entry : connections_) {
        if (entry.connection == connection) entry.lastUsed = now;
    }
    connection.reset();
}

void ConnectionPool::CloseIdle(std::chrono::steady_clock::time_point now,
                               std::chrono::milliseconds idle, std::size_t keep) {
    // The newest connections go first: Take prefers the first free ones, so the last ones are
    // those nobody needed.
    for (std::size_t i = connections_.size(); i-- > 0 && connections_.size() > keep;) {
        Entry& entry = connections_[i];
        if (entry.connection.use_count() != 1 || now - entry.lastUsed < idle) continue;
        CloseQuietly(*entry.connection);
        connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void ConnectionPool::Close() {
    for (auto& entry : connections_) CloseQuietly(*entry.connection);
    connections_.clear();
}

std::size_t ConnectionPool::FreeCount() const {
    std::size_t free = 0;
    for (const auto& entry : connections_) free += entry.connection.use_count() == 1;
    return free;
}

}  // namespace tessaron::server
