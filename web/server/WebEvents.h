// The event ids of the web tier, as the event log and the message catalog know them.
#pragma once

#include "foundation/protocol/ErrorCodes.h"
#include "platform/text/Types.h"

namespace tessaron::web {

// The web tier serves [address]; it has stopped.
inline constexpr DWORD kEventWebStarted = 0x40022092;
inline constexpr DWORD kEventWebStopped = 0x40022093;
// No PublicAddress is set: notice mails link to the served address [address], a loopback one that
// only this machine opens, or the one the tier listens on.
inline constexpr DWORD kEventWebLoopbackAddress = 0x80022095;
inline constexpr DWORD kEventWebListenAddress = 0x80022096;
// kaServer could not be told the public address [address, why]; the tier tries again.
inline constexpr DWORD kEventWebAddressNotTold = 0x80022097;
// kaServer was told the public address [address].
inline constexpr DWORD kEventWebAddressTold = 0x40022098;
// A web session's kaServer node could not be reached: the session [account] goes on on another
// node [the node it was on, the node it is on now], logged in there as at a reopen.
inline constexpr DWORD kEventWebSessionMoved = 0x40022099;
// The metrics endpoint could not start [the MetricsListen setting, why]; the tier serves on.
inline constexpr DWORD kEventWebMetricsNotServed = 0x800220E9;

}  // namespace tessaron::web
