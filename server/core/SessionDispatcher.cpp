#include "server/core/SessionDispatcher.h"

#include "foundation/records/BPException.h"

namespace tessaron {

void SessionDispatcher::EndSession(int, Session& session) {
    // The pooled connection outlives the session: an open transaction would keep its locks and
    // pass its half-done changes to the next session that takes the connection.
    if (!session.explicitTransaction) return;
    session.explicitTransaction = 0;
    if (!session.connection) return;
    try {
        while (session.connection->TransactionLevel() > 0) session.connection->RollbackTrans();
    } catch (const std::exception&) {
        // The connection is closed or broken: nothing remains to roll back.
    }
}

void LoggedOutDispatcher::Dispatch(int, Session& session, const CPackage& request, CPackage&) {
    if (!session.loggedIn) throw CBPException(0xC0021000u);
    throw CBPException(0xC002FFFFu, request.m_nCode);  // no request is served yet
}

}  // namespace tessaron
