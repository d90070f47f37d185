// Session: the state of one client connection that request handling sees: the login state, the
// account, the database connection taken from the pool, and the explicit-transaction flag.
// Sockets, pieces and buffers stay with the socket server; a session knows nothing of them.
//
// Thread safety: a session belongs to the worker thread.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/db/Database.h"
#include "platform/text/String.h"

namespace tessaron {

struct Session {
    int loggedIn = 0;             // set by a login; 1 for the rest of the connection
    CString account;              // the users table's account; empty before login and when anonymous
    int checkConnection = 1;      // test the database connection before the next request
    int explicitTransaction = 0;  // a transaction opened by the client is open
    // The pooled database connection of the session (shared with the pool, which sees it busy
    // while the session holds it).
    std::shared_ptr<Connection> connection;
    // The connection's number for this run of the server (logs, tests).
    std::uint64_t id = 0;
};

}  // namespace tessaron
