// The notices the runtime sends: for each kind, which system settings give its subject and body,
// in whose language they are read, and which task, step, previous step and action fill its
// place-holders. The caller decides when a notice goes out and to whom; ComposeNotice builds it.
//
// Every notice is HTML with the task's priority as its importance. Texts are read in the language
// of the first recipient (the first user of the last non-empty list of To, Cc and Bcc), a
// reminder's in the language of the step's handler (the first To user).
#pragma once

#include "foundation/records/Records.h"
#include "platform/db/Database.h"
#include "server/directory/User.h"
#include "server/runtime/MailMessage.h"

namespace tessaron::server {

enum class NoticeKind {
    NewStep,           // routing created a step of a start, processing or vote node
    SharedStep,        // ... a share step
    Forwarded,         // a step was forwarded (also by a deadline)
    Receded,           // the task was sent back to an earlier step
    BackFromRecede,    // a sent-back step returned to the steps that sent it back
    Restarted,         // the task was restarted at a node
    NotificationNode,  // routing reached a notification node
    TaskEnded,         // processing finished the task
    Reminder,          // a step is due for a reminder
    ScheduledStart,    // a schedule started a task for a user
};

// What a notice is about. Which members a kind reads:
//   step      the new or re-created step; the reminded step; the processed step at a
//             notification node; a scheduled task's first step
//   fromStep  the step the task came from (processed, forwarded, receding, returning, or the
//             last processed step of an ended task)
//   action    the action chosen at fromStep
//   initiator the task's initiator (the login user of a reminder's place-holders)
//   node      a notification node: subject in NODE_SPM1, body in NODE_TPM1
struct NoticeEvent {
    CBTask task;
    CBProc step;
    CBProc fromStep;
    CBAction action;
    CUser initiator;
    CBNode node;
};

struct NoticeParties {
    CUser sender;
    CUsers to;
    CUsers cc;
    CUsers bcc;
};

struct NoticeTextCodes {
    int subject = 0;  // 0: the node's own texts
    int body = 0;
};

// The settings of a kind's subject and body (base language; the language variant adds 10000).
// A restart reuses the texts of a new step; an ended task uses 203/204 when it was approved,
// else 205/206.
NoticeTextCodes TextCodesOf(NoticeKind kind, const CBTask& task);

// The notice, texts read and place-holders filled; send it with CMailMessage::Send.
CMailMessage ComposeNotice(int slot, Connection& conn, NoticeKind kind, const NoticeEvent& event,
                           const NoticeParties& parties);

// The sender of the step notices: the handler of the step the task came from, else the user
// the caller gives, else an empty user.
CUser StepNoticeSender(int slot, Connection& conn, const CBProc* fromStep, const CUser* given);

// Drops every user whose account (without regard to case) came earlier in the list.
void DropRepeatedUsers(CUsers& users);

}  // namespace tessaron::server
