// Session: the state of one client connection that request handling sees: the login state, the
// account, the database connection it holds inside its explicit transaction, the
// explicit-transaction flag and what that transaction has touched. Sockets, pieces and buffers stay
// with the socket server; a session knows nothing of them but the client's address.
//
// Thread safety: a session belongs to the worker thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "server/dispatch/StagedUploads.h"
#include "server/store/CacheTouches.h"
#include "server/store/UnitOfWork.h"

namespace tessaron::server {

struct PasswordJob;
struct HeldRequest;

struct Session {
    int loggedIn = 0;         // set by a login; 1 for the rest of the connection
    CString account;          // the users table's account; empty before login and when anonymous
    int checkConnection = 1;  // test the database connection before the next request
    int explicitTransaction = 0;  // a transaction opened by the client is open
    // The pooled database connection the session's unit of work runs on (shared with the pool,
    // which sees it busy while the session holds it). A request borrows one and gives it back
    // when it is answered; the session keeps it only while its transaction stays open between
    // requests (HoldsConnection).
    std::shared_ptr<Connection> connection;
    // The connection's number for this run of the server (logs, tests).
    std::uint64_t id = 0;
    // The client's address (logs, the login throttle).
    std::string peer;
    // The table caches the explicit transaction has loaded or changed so far, and what was
    // committed when it began.
    CacheTouches caches;
    // Non-zero after the explicit transaction was rolled back for idling: the idle limit in
    // seconds, which the session's next request is told about instead of being served.
    int transactionExpired = 0;
    // The password work (checks, new verifiers) of the request that is parked until it has
    // finished; dropped once the request is answered.
    std::vector<std::shared_ptr<PasswordJob>> passwordJobs;
    // A request parked with its transaction open while work outside the worker finishes.
    std::shared_ptr<HeldRequest> held;
    // The credential version of the account when the session logged in; a later one ends it.
    std::uint64_t credentialVersion = 0;
    // Where several nodes share the database: the account's password, rights and state as the
    // login read them from the database (a digest); a request that finds them changed there
    // ends the session. Empty after the session changed its own account: the next request takes
    // what the database holds.
    CString accountStamp;
    // Set once the session has been told that it is over: the connection closes after the reply.
    bool closeAfterReply = false;
    // What the session's transaction leaves to run once it commits (dropped when it rolls back).
    DeferredWork afterCommit;
    // Its request left a group because it needs a transaction of its own: it runs again alone.
    bool runAlone = false;
    // When the session last checked its own account's password; one post or process with an
    // action that demands the password takes it.
    std::optional<std::chrono::steady_clock::time_point> ownPasswordCheckedAt;
    // What its explicit transaction has uploaded into the attachments folder, out of sight until
    // the transaction commits (made at its first upload).
    std::unique_ptr<StagedUploads> staged;
    // The file it is uploading outside a transaction (an empty path: none).
    UploadInProgress upload;
    // The address the session's login failures counted against (the browser's behind the web
    // tier); a wrong password check counts there too.
    std::string loginAddress;
    // Logged in with the trusted-client key: the web tier, for a browser's account or, without
    // an account, for itself.
    bool trustedClient = false;

    // A transaction of the session stays open between requests: its explicit one, or that of a
    // request held while its work off the worker runs.
    bool HoldsConnection() const { return explicitTransaction != 0 || held != nullptr; }
};

}  // namespace tessaron::server
