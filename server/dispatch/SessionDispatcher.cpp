/*
 * Gives a dispatcher its cautious defaults: groups are left unrun, reads and lane writes are
 * declined, and a subclass opts in by overriding. The state kept here is the wake count and the
 * hook, through which other threads tell the worker to retry parked requests. Ending a session
 * moves that count when an explicit transaction was open, and expiry goes through the same path
 * before leaving a note for the next request.
 */
#include "server/dispatch/SessionDispatcher.h"

#include <string>

#include "foundation/records/BPException.h"
#include "platform/log/EventLog.h"
#include "server/dispatch/RequestTable.h"
#include "server/dispatch/ServerEvents.h"

namespace tessaron::server {

// Lock conflicts and run-alone requests leave the switch and share the data-in-use error at the
// end.
CBPException ParkedTimeoutError(ParkReason reason) {
    switch (reason) {
        case ParkReason::kLockConflict:
            break;
        case ParkReason::kPasswordCheck:
            return CBPException(kErrPasswordCheckBusy);
        case ParkReason::kHeldWork:
            return CBPException(kErrHeldWorkTimeout);
        case ParkReason::kPasswordHash:
            return CBPException(kErrPasswordStoreBusy);
        case ParkReason::kRunAlone:
            break;
    }
    return CBPException(kErrDataInUse);
}

void SessionDispatcher::ParkExpired(int, Session&) {}

void SessionDispatcher::DispatchGroup(int, Connection&, std::span<GroupedRequest>) {}

std::unique_ptr<GroupCommit> SessionDispatcher::RunGroup(int slot, Connection& conn,
                                                         std::span<GroupedRequest> group) {
    // With the default DispatchGroup, outcomes stay kAlone, so the requests are dispatched singly.
    DispatchGroup(slot, conn, group);
    return nullptr;
}

bool SessionDispatcher::ReadsOffWorker(const Session&, const CPackage&) const {
    return false;
}

bool SessionDispatcher::ReadsCommitted(const Session&, const CPackage&) const {
    return false;
}

bool SessionDispatcher::ReadsBesideCommit(const Session&, const CPackage&) const {
    return false;
}

bool SessionDispatcher::ReadBesideCommit(int, const CString&, Connection&, const CPackage&,
                                         CPackage&) {
    return false;
}

void SessionDispatcher::DispatchRead(int, const CString&, Connection&, const CPackage& request,
                                     CPackage&) {
    // A subclass whose ReadsOffWorker returns true must override this too, or the read fails here.
    throw CBPException(kErrUnknownRequest, request.m_nCode);
}

bool SessionDispatcher::RunsOnLane(const Session&, const CPackage&) const {
    return false;
}

void SessionDispatcher::WakeParked() {
    // The count moves before the hook runs, so a worker it wakes already sees the change. The hook
    // runs under the mutex and must not call WakeParked or SetWakeHook, which would lock it again.
    m_wakes.fetch_add(1, std::memory_order_acq_rel);
    std::lock_guard lock(m_hookMutex);
    if (m_hook) m_hook();
}

void SessionDispatcher::SetWakeHook(std::function<void()> hook) {
    std::lock_guard lock(m_hookMutex);
    m_hook = std::move(hook);
}

void SessionDispatcher::EndSession(int, Session& session) {
    // The pooled connection outlives the session: an open transaction would keep its locks and
    // pass its half-done changes to the next session that takes the connection.
    if (!session.explicitTransaction) return;
    session.explicitTransaction = 0;
    WakeParked();
    if (!session.connection) return;
    // The loop repeats until the level is zero, which covers nested transactions.
    try {
        while (session.connection->TransactionLevel() > 0) session.connection->RollbackTrans();
    } catch (const std::exception&) {
        // The connection is closed or broken: nothing remains to roll back.
    }
}

void SessionDispatcher::ExpireTransaction(int slot, Session& session, int idleLimitSeconds) {
    if (!session.explicitTransaction) return;
    const std::string strings[] = {std::to_string(session.id), session.account.ToUtf8(),
                                   session.peer, std::to_string(idleLimitSeconds)};
    LogEvent(kEventTransactionExpired, {}, strings);
    EndSession(slot, session);
    // Zero means not expired, so a limit of 0 is stored as 1, while 30 stays 30.
    session.transactionExpired = idleLimitSeconds > 0 ? idleLimitSeconds : 1;
}

void LoggedOutDispatcher::Dispatch(int, Session& session, const CPackage& request, CPackage&) {
    if (!session.loggedIn) throw CBPException(kErrNotLoggedIn);
    throw CBPException(kErrUnknownRequest, request.m_nCode);  // no request is served yet
}

}  // namespace tessaron::server
