// The request and reply codes of the workflow runtime's families: the task start, steps, step
// lists, tasks, task lists, forms of a task and attachments.
#pragma once

#include "platform/text/Types.h"

namespace tessaron::server::codes {

// Requests.
inline constexpr DWORD kWorkflowPost = 0x100D01;
// Request codes begin with 0x10 and reply codes with 0x20; the next two digits give the family and
// the last two the operation within it.
inline constexpr DWORD kProcGetNode = 0x101A03;
inline constexpr DWORD kProcOpen = 0x101B01;
inline constexpr DWORD kProcProcess = 0x101B02;
inline constexpr DWORD kProcPickup = 0x101B03;
inline constexpr DWORD kProcGiveBack = 0x101B04;
inline constexpr DWORD kProcGetShareUsers = 0x101B05;
inline constexpr DWORD kProcForward = 0x101B06;
inline constexpr DWORD kProcRecedeBack = 0x101B07;
// The numbers are not consecutive: 0x101B08 is not defined here, so a code must not be worked out
// by counting lines.
inline constexpr DWORD kProcJumpToRecedeFrom = 0x101B09;
inline constexpr DWORD kUserGetMyProcs = 0x101C01;
inline constexpr DWORD kUserGetShareProcs = 0x101C02;
inline constexpr DWORD kUserGetProcs = 0x101C03;
// The family follows the number and not the prefix of the name: kUser and kProc requests share
// 0x101C.
inline constexpr DWORD kProcGetProcsCanRecedeBack = 0x101C04;
inline constexpr DWORD kProcGetRecedeFromProcs = 0x101C05;
inline constexpr DWORD kUserGetMyProcsRecede = 0x101C06;
inline constexpr DWORD kProcGetParentTask = 0x101D01;
inline constexpr DWORD kTaskOpen = 0x101D02;
inline constexpr DWORD kTaskGetCurProcs = 0x101D03;
inline constexpr DWORD kTaskGetProcs = 0x101D04;
inline constexpr DWORD kTaskGetCurForm = 0x101D05;
inline constexpr DWORD kTaskDelete = 0x101D06;
inline constexpr DWORD kTaskSuspend = 0x101D07;
inline constexpr DWORD kTaskResume = 0x101D08;
inline constexpr DWORD kTaskRestart = 0x101D09;
// The last byte counts in hexadecimal, so 0x101D09 is followed by 0x101D0A and not by 0x101D10.
inline constexpr DWORD kTaskStop = 0x101D0A;
inline constexpr DWORD kProcRestart = 0x101D0B;
inline constexpr DWORD kTaskIsFormInputed = 0x101D0C;
inline constexpr DWORD kUserGetMyRequests = 0x101E01;
inline constexpr DWORD kUserGetAccessibleTasks = 0x101E02;
inline constexpr DWORD kUserGetAccessibleForms = 0x102101;
inline constexpr DWORD kTaskGetAttachmentPath = 0x102801;
inline constexpr DWORD kTaskGetAttachments = 0x102802;

// Replies.
inline constexpr LONG kUsersReply = 0x200201;
inline constexpr LONG kNodeReply = 0x201A01;
inline constexpr LONG kProcReply = 0x201B01;
inline constexpr LONG kProcsReply = 0x201C01;
inline constexpr LONG kTaskReply = 0x201D02;
inline constexpr LONG kMyRequestsReply = 0x201E01;
inline constexpr LONG kAccessibleTasksReply = 0x201E02;
inline constexpr LONG kFormsReply = 0x202101;
inline constexpr LONG kFormReply = 0x202201;
// A reply cannot be derived by adding 0x100000 to its request: that would give 0x202802 for
// kTaskGetAttachments, which is not defined here.
inline constexpr LONG kAttachmentsReply = 0x202801;

}  // namespace tessaron::server::codes
