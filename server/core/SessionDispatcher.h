// SessionDispatcher: the one seam between the socket server and request handling. The worker
// hands every complete request (not the acknowledgement of a pending reply) to Dispatch, with
// the worker slot of its thread and the client's session; the dispatcher fills the reply.
//
//   Dispatch: the reply's blocks are empty on entry and its code is the previous reply's; every
//   path sets the code. A failure leaves as CBPException, which the worker turns into the error
//   reply 0x399997 carrying the exception block; any other exception is logged and answered the
//   same way with code 0xC0021060.
//   EndSession: the connection is gone (closed by the client, dropped for a time-out, or the
//   server stops); called before the session's database connection returns to the pool.
//
// LoggedOutDispatcher answers every request of a session that has not logged in with 0xC0021000
// and rolls back an explicit transaction a session leaves open; the session and login handling
// replaces it.
//
// Thread safety: both calls run on the worker thread only, one at a time.
#pragma once

#include "foundation/records/Package.h"
#include "server/core/Session.h"

namespace tessaron {

class SessionDispatcher {
public:
    virtual ~SessionDispatcher() = default;
    virtual void Dispatch(int slot, Session& session, const CPackage& request, CPackage& reply) = 0;
    virtual void EndSession(int slot, Session& session);  // rolls back an explicit transaction
};

class LoggedOutDispatcher : public SessionDispatcher {
public:
    void Dispatch(int slot, Session& session, const CPackage& request, CPackage& reply) override;
};

}  // namespace tessaron
