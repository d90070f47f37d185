// The request codes that the client's running-work objects send (tasks, steps, step and task
// lists, attachments and the task start), and the client's own codes for replies that cannot be
// read. Each request code names the operation that sends it.
#pragma once

#include "platform/text/Types.h"

namespace tessaron::client {

namespace request {

// Starting a task of a workflow.
inline constexpr LONG kWorkflowPost = 0x100D01;
// The initiator of a task (a request of the users' family).
inline constexpr LONG kTaskGetInitiator = 0x100108;
// The definition node of a step.
inline constexpr LONG kProcGetNode = 0x101A03;

// Steps.
inline constexpr LONG kProcOpen = 0x101B01;
inline constexpr LONG kProcProcess = 0x101B02;
inline constexpr LONG kProcPickup = 0x101B03;
inline constexpr LONG kProcGiveBack = 0x101B04;
inline constexpr LONG kProcGetShareUsers = 0x101B05;
inline constexpr LONG kProcForward = 0x101B06;
inline constexpr LONG kProcRecedeBack = 0x101B07;
inline constexpr LONG kProcJumpToRecedeFrom = 0x101B09;

// Step lists.
inline constexpr LONG kUserGetMyProcs = 0x101C01;
inline constexpr LONG kUserGetShareProcs = 0x101C02;
inline constexpr LONG kUserGetProcs = 0x101C03;
inline constexpr LONG kProcGetProcsCanRecedeBack = 0x101C04;
inline constexpr LONG kProcGetRecedeFromProcs = 0x101C05;
inline constexpr LONG kUserGetMyProcsRecede = 0x101C06;

// Tasks.
inline constexpr LONG kProcGetParentTask = 0x101D01;
inline constexpr LONG kTaskOpen = 0x101D02;
inline constexpr LONG kTaskGetCurProcs = 0x101D03;
inline constexpr LONG kTaskGetProcs = 0x101D04;
inline constexpr LONG kTaskGetCurForm = 0x101D05;
inline constexpr LONG kTaskDelete = 0x101D06;
inline constexpr LONG kTaskSuspend = 0x101D07;
inline constexpr LONG kTaskResume = 0x101D08;
inline constexpr LONG kTaskRestart = 0x101D09;
inline constexpr LONG kTaskStop = 0x101D0A;
inline constexpr LONG kProcRestart = 0x101D0B;
inline constexpr LONG kTaskIsFormInputed = 0x101D0C;

// Task lists and the forms of a task.
inline constexpr LONG kUserGetMyRequests = 0x101E01;
inline constexpr LONG kUserGetAccessibleTasks = 0x101E02;
inline constexpr LONG kUserGetAccessibleForms = 0x102101;

// Attachments.
inline constexpr LONG kTaskGetAttachmentPath = 0x102801;
inline constexpr LONG kTaskGetAttachments = 0x102802;

}  // namespace request

// A reply block that does not carry the record the operation reads there (inserts: request code,
// block index, the block's type, the record's type). Nothing was changed.
inline constexpr DWORD kErrReplyBlockType = 0xC0032010;

}  // namespace tessaron::client
