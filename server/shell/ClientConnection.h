// ClientConnection: what the socket server keeps of one client connection: its session, the
// request being served and its reply, and where each part of the server stands with it. Each
// part keeps its own fields, grouped below by owner; the others only read them.
//
// Thread safety: the worker thread only (a reader thread touches only its ReadJob; a writer lane
// the session, request and reply of the connection it runs, while `onLane`).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/records/BPException.h"
#include "foundation/records/Package.h"
#include "platform/net/TcpServer.h"
#include "server/dispatch/Session.h"
#include "server/dispatch/SessionDispatcher.h"
#include "server/shell/IncompleteRequest.h"
#include "server/shell/ServerMetrics.h"

namespace tessaron::server {

struct ReadJob;

struct ClientConnection {
    Session session;
    TcpConnection* connection = nullptr;  // null once the client has gone
    CPackage request;
    CPackage reply;

    // The wire's (WireConnections).
    std::vector<BYTE> buffer;  // the piece being received (16384 bytes while one arrives)
    std::size_t received = 0;
    bool pieceStarted = false;
    IncompleteRequest incoming;  // the pieces of the request so far, as they came
    int nextReplyBlock = 0;
    SteadyTime idleSince{};  // when its last reply began to leave
    // From a whole request until its reply begins to leave, the server holds the request: the
    // connection has no deadline, and what the client sends meanwhile is not kept.
    bool inService = false;
    // Beyond the connection limits: every request is answered with this, then it closes.
    std::optional<CBPException> refusal;
    ServedRequest served;  // for the metrics (ServerMetrics.h)
    // A listed balancer's connection until its PROXY header is read (the header's bytes so far):
    // until then its client's address is unknown and counts against no address.
    bool awaitingProxyHeader = false;
    std::vector<BYTE> proxyHeader;
    bool countedForAddress = false;  // counted in the connections from session.peer
    bool anyBytes = false;           // something arrived (a PROXY header may only come first)

    // The scheduler's (BatchScheduler).
    bool ready = false;        // complete, to be served at the end of the round
    bool committing = false;   // in the batch whose group's commit is in flight
    bool besideTried = false;  // its read beside the commit in flight needed more: it waits
    // A parked request (kept built): its reason, when it is answered with the time-out error, and
    // when it is dispatched again at the latest.
    bool parked = false;
    ParkReason parkReason = ParkReason::kLockConflict;
    SteadyTime parkDeadline{};
    SteadyTime nextRetry{};
    // The request a reader thread serves (ReaderPool; the connection reads nothing meanwhile).
    std::shared_ptr<ReadJob> reading;
    // A writer lane runs the request (WriterLanes): until it is taken back, the lane alone
    // touches the session, the request and the reply; `laneParked`: it came back parked.
    bool onLane = false;
    bool laneParked = false;

    // The durable commits' (DurableCommits): answered, its reply waits for a sync of the log.
    bool awaitingSync = false;
};

}  // namespace tessaron::server
