// The event ids of the web tier, as the event log and the message catalog know them.
#pragma once

#include "platform/text/Types.h"

namespace tessaron::web {

// A web login failed [account, peer address]; never the password.
inline constexpr DWORD kEventWebLoginFailed = 0xC0022090;
// The web tier could not start [reason].
inline constexpr DWORD kEventWebStartFailed = 0xC0022091;
// The web tier serves [address]; it has stopped.
inline constexpr DWORD kEventWebStarted = 0x40022092;
inline constexpr DWORD kEventWebStopped = 0x40022093;
// A route failed in a way no page reports [what happened].
inline constexpr DWORD kEventWebRouteFailed = 0xC0022094;

}  // namespace tessaron::web
