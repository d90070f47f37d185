// The protocol codes of the work lists, task queries and performance statistics: the request
// codes the client sends, the reply codes the server answers with, and the error codes either
// side raises for them. Shared by the server's request table and the client library.
#pragma once

#include "platform/text/Types.h"

namespace tessaron {

// Step lists (family 0x101C).
inline constexpr LONG kReqGetMyProcs = 0x101C01;
inline constexpr LONG kReqGetShareProcs = 0x101C02;
inline constexpr LONG kReqGetProcs = 0x101C03;
inline constexpr LONG kReqGetMyProcsRecede = 0x101C06;
inline constexpr LONG kReplyProcs = 0x201C01;

// Task lists (family 0x101E).
inline constexpr LONG kReqGetMyRequests = 0x101E01;
inline constexpr LONG kReqGetAccessibleTasks = 0x101E02;
inline constexpr LONG kReplyMyRequests = 0x201E01;
inline constexpr LONG kReplyAccessibleTasks = 0x201E02;

// The forms of a task a user may open (family 0x1021).
inline constexpr LONG kReqGetAccessibleForms = 0x102101;
inline constexpr LONG kReplyAccessibleForms = 0x202101;

// Performance statistics (family 0x1023).
inline constexpr LONG kReqPerfOpenRoot = 0x102301;
inline constexpr LONG kReqPerfOpenFlow = 0x102302;
inline constexpr LONG kReqPerfOpenNode = 0x102303;
inline constexpr LONG kReplyPerfItems = 0x202301;

// A work list or task list asked for another account than the session's own (inserts: the
// account asked for, the session's account).
inline constexpr DWORD kErrListOfOtherAccount = 0xC0022060;

}  // namespace tessaron
