// The event ids of the server, as the event log and the message catalog know them.
#pragma once

#include "platform/text/Types.h"

namespace tessaron::server {

inline constexpr DWORD kEventServerStarted = 0x40004E21;     // start-up complete, serving
inline constexpr DWORD kEventServerStopped = 0x40004E22;     // the server has stopped
inline constexpr DWORD kEventUnknownControl = 0x80007531;    // a control (signal) it does not know
inline constexpr DWORD kEventNoControlHandler = 0xC0009C41;  // the stop handler could not be set
inline constexpr DWORD kEventAcceptStart = 0xC0009C42;       // accepting could not be started
inline constexpr DWORD kEventNetworkStart = 0xC0009C43;      // the event loop could not be created
inline constexpr DWORD kEventListenSocket = 0xC0009C44;      // the listening socket: not created
inline constexpr DWORD kEventListenBind = 0xC0009C45;        // binding the port failed
inline constexpr DWORD kEventListen = 0xC0009C47;            // listening failed
inline constexpr DWORD kEventAccept = 0xC0009C48;            // accepting a connection failed
inline constexpr DWORD kEventAcceptRegister = 0xC0009C49;    // a connection could not join the loop
inline constexpr DWORD kEventAcceptOptions = 0xC0009C4A;     // a connection's options failed
inline constexpr DWORD kEventWorkerStart = 0xC0009C4B;       // the worker thread was not created
inline constexpr DWORD kEventComError = 0xC0009C4D;          // an error with its statement
inline constexpr DWORD kEventTimerStart = 0xC0009C4E;        // the timer thread was not created
// A connection closed because the incomplete requests of all connections passed their budget
// (inserts: connection, its bytes, the total, the budget).
inline constexpr DWORD kEventInputBudget = 0xC0022024;
// The metrics endpoint could not start [the MetricsListen setting, why]; the server serves on.
inline constexpr DWORD kEventMetricsNotServed = 0x800220E8;
// The node listener lost its database connection [why]: every cache reloads, and it connects
// again.
inline constexpr DWORD kEventNodeListenerLost = 0x800220DC;

// Errors the worker answers itself (the dispatcher's are its own).
inline constexpr DWORD kErrRequestFailed = 0xC0022004;  // not a CBPException (insert: its text)
inline constexpr DWORD kErrReplyTooLarge = 0xC0022005;  // a reply block exceeds a piece
                                                        // (inserts: block index, its size, limit)
// A request whose blocks would take more than twice their bytes in memory (inserts: its bytes,
// the memory its blocks would take).
inline constexpr DWORD kErrRequestTooCostly = 0xC0022023;
// The server holds as many client connections as it may, in all or from the client's address
// (inserts: the limit, "in all" or the address): the connection closes after this reply.
inline constexpr DWORD kErrTooManyConnections = 0xC00220E0;
// A parked request's lock wait time-out passed: the data is in use by another session.
inline constexpr DWORD kErrDataInUse = 0xC0022030;
// A login whose password could not be checked in time (the checks are queued behind others).
inline constexpr DWORD kErrPasswordCheckBusy = 0xC0022035;
// A request waited longer than its park time-out for its data adapters; it was rolled back.
inline constexpr DWORD kErrHeldWorkTimeout = 0xC002205A;
// A password that could not be turned into its verifier in time (the same queue).
inline constexpr DWORD kErrPasswordStoreBusy = 0xC0022036;
// The session's explicit transaction was rolled back for idling (insert: the limit in seconds).
inline constexpr DWORD kErrTransactionExpired = 0xC0022031;

// Events of our own (inserts in brackets).
// A login was refused [account, peer address, reason]; never the password.
inline constexpr DWORD kEventLoginRefused = 0xC0022033;
// An idle explicit transaction was rolled back [connection, account, peer address, seconds].
inline constexpr DWORD kEventTransactionExpired = 0xC0022034;

}  // namespace tessaron::server
