// ConnectionPool: the database connections that units of work borrow: a request takes one while
// it runs (a group of requests shares one), a session keeps one only while its transaction stays
// open between requests. The pool holds one reference to each connection; a connection is free
// when the pool's reference is the only one. Connections that nobody took for a while are closed
// (CloseIdle), down to a few kept for the next requests.
//
// A connection is opened with the connection string of the moment (the opener reads the profile
// each time); a failed open is swallowed and the connection joins the pool unopened, so that the
// session's connection test can open it again later.
//
// Thread safety: none; the worker thread alone takes and returns connections.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "platform/db/Database.h"
#include "platform/time/Clock.h"

namespace tessaron::server {

// The options of every database connection the server opens: the database must exist (nothing
// is created), and no statement waits for another transaction's lock (the request is parked
// instead, so the one worker never waits); GETDATE reads `clock` (null: the system clock).
ConnectionOptions ServerConnectionOptions(const RuntimeClock* clock = nullptr);

class ConnectionPool {
public:
    // Opens a new connection (it may throw; the pool swallows that).
    using Opener = std::function<void(Connection&)>;

    explicit ConnectionPool(Opener opener) : m_opener(std::move(opener)) {}

    // Adds a connection to the pool; its index.
    std::size_t Add();
    // A free connection (the first in list order), or a new one when none is free.
    std::shared_ptr<Connection> Take();
    // The borrower gives its connection back at `now`; a transaction it left open is rolled
    // back, so that nothing half done passes to the next borrower.
    void Return(
        std::shared_ptr<Connection>& connection,
        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{});
    // Closes the free connections that nobody took since `now - idle`, keeping `keep` at least.
    void CloseIdle(std::chrono::steady_clock::time_point now, std::chrono::milliseconds idle,
                   std::size_t keep);
    // Closes every connection, rolling back what is still open; the pool is empty afterwards.
    void Close();

    std::size_t Size() const { return m_connections.size(); }
    std::size_t FreeCount() const;

private:
    struct Entry {
        std::shared_ptr<Connection> connection;
        std::chrono::steady_clock::time_point lastUsed{};
    };
    Opener m_opener;
    std::vector<Entry> m_connections;
};

}  // namespace tessaron::server
