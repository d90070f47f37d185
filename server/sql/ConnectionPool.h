// ConnectionPool: the database connections that client sessions use, one per session for the
// session's lifetime. The pool holds one reference to each connection; a connection is free when
// the pool's reference is the only one. The list only grows (a server with many clients keeps
// its connections for the next ones) and lives until Close.
//
// A connection is opened with the connection string of the moment (the opener reads the profile
// each time); a failed open is swallowed and the connection joins the pool unopened, so that the
// session's connection test can open it again later.
//
// Thread safety: none; the worker thread alone takes and returns connections.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "platform/db/Database.h"

namespace tessaron::server {

// The options of every database connection the server opens: the database must exist (nothing
// is created), and no statement waits for another transaction's lock (the request is parked
// instead, so the one worker never waits).
ConnectionOptions ServerConnectionOptions();

class ConnectionPool {
public:
    // Opens a new connection (it may throw; the pool swallows that).
    using Opener = std::function<void(Connection&)>;

    explicit ConnectionPool(Opener opener) : opener_(std::move(opener)) {}

    // Adds a connection to the pool; its index.
    std::size_t Add();
    // A free connection (the first in list order), or a new one when none is free.
    std::shared_ptr<Connection> Take();
    // The session gives its connection back: its explicit transaction has been ended already.
    void Return(std::shared_ptr<Connection>& connection) { connection.reset(); }
    // Closes every connection, rolling back what is still open; the pool is empty afterwards.
    void Close();

    std::size_t Size() const { return connections_.size(); }
    std::size_t FreeCount() const;

private:
    Opener opener_;
    std::vector<std::shared_ptr<Connection>> connections_;
};

}  // namespace tessaron::server
