// The event ids of the server, as the event log and the message catalog know them.
#pragma once

#include "foundation/protocol/ErrorCodes.h"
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
// An entry of ProxyProtocolFrom is no IP address and was left out (insert: the entry).
inline constexpr DWORD kEventProxyBalancerNotAddress = 0x80022028;
// The metrics endpoint could not start [the MetricsListen setting, why]; the server serves on.
inline constexpr DWORD kEventMetricsNotServed = 0x800220E8;
// The node listener lost its database connection [why]: every cache reloads, and it connects
// again.
inline constexpr DWORD kEventNodeListenerLost = 0x800220DE;
// Another running node holds this node's NodeName [the name] (taken while this node's listener was
// away from the database): their staged uploads and notices are confused until one of them stops.
inline constexpr DWORD kEventNodeNameHeldElsewhere = 0x800220DA;

}  // namespace tessaron::server
