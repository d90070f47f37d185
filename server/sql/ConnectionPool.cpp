#include "server/sql/ConnectionPool.h"

#include <chrono>

namespace tessaron::server {

ConnectionOptions ServerConnectionOptions() {
    return {.createDatabase = false, .lockTimeout = std::chrono::milliseconds(0)};
}

std::size_t ConnectionPool::Add() {
    auto connection = std::make_shared<Connection>();
    try {
        opener_(*connection);
    } catch (const std::exception&) {
        // Joins unopened; the session's connection test opens it again.
    }
    connections_.push_back(std::move(connection));
    return connections_.size() - 1;
}

std::shared_ptr<Connection> ConnectionPool::Take() {
    for (const auto& connection : connections_)
        if (connection.use_count() == 1) return connection;
    return connections_[Add()];
}

void ConnectionPool::Close() {
    for (auto& connection : connections_) {
        try {
            while (connection->TransactionLevel() > 0) connection->RollbackTrans();
        } catch (const std::exception&) {
        }
        try {
            connection->Close();
        } catch (const std::exception&) {
        }
    }
    connections_.clear();
}

std::size_t ConnectionPool::FreeCount() const {
    std::size_t free = 0;
    for (const auto& connection : connections_) free += connection.use_count() == 1;
    return free;
}

}  // namespace tessaron::server
