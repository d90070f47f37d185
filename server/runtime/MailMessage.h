// CMailMessage: one notification mail (sender, To, Cc, Bcc, subject, body, HTML flag,
// importance), its place-holder expansion for a task and a step, and its hand-over to the SMTP
// server (platform/mail); the sender address form. The two mail links are made by the task
// services' place-holder step (server/directory/MailLinks.h).
//
// Values filled into an HTML body are HTML-escaped; the mail links are markup and go in as they
// are. Recipients without an e-mail address are left out; a mail with no address left is not
// sent. Sending blocks until the SMTP server has answered: callers run it after their commit and
// off the worker thread.
#pragma once

#include "foundation/protocol/ErrorCodes.h"
#include "foundation/records/Records.h"
#include "platform/db/Database.h"
#include "platform/mail/SmtpMail.h"
#include "platform/text/String.h"
#include "server/directory/User.h"

namespace tessaron::server {

class CMailMessage : public CBPItem {
public:
    CMailMessage() = default;
    ~CMailMessage() override = default;

    // Replaces the place-holders of subject and body (the system's text templates) with
    // the first recipient as the language user; any pointer may be null.
    void ExpandTemplates(int slot, tessaron::Connection& conn, TaskServices& tasks,
                         const CUser* loginUser, const CBTask* task, const CBProc* step,
                         const CBProc* fromStep, const CBAction* fromAction);
    // The first user of the last non-empty list of To, Cc and Bcc; an empty user without any.
    CUser GetFirstRecipient() const;
    // Whether any recipient of To, Cc or Bcc has an e-mail address.
    bool HasRecipientAddress() const;
    // 1 when the mail was handed to the SMTP server; 0 when no recipient has an address or no
    // server is set. Throws CBPException kErrMailSend when the server does not take it.
    BOOL Send(const tessaron::mail::SmtpSettings& settings) const;

    CUser m_sender;
    CUsers m_To;
    CUsers m_Cc;
    CUsers m_Bcc;
    CString m_strSubject;
    CString m_strBody;
    LONG m_nHtml = 0;
    LONG m_nImportance = 0;  // the task's priority: 0 normal, 1 high, 2 urgent
};

// "name"<address> of a sender: the display name (else the account) and the e-mail address, or
// "null" in the brackets when the user has none.
CString GetSenderAddress(const CBUser& user);

// Hands one mail to the SMTP server: the users' addresses make up the envelope and the headers;
// Importance is high only for priority 2. Returns 1; throws CBPException kErrMailSend.
BOOL MailSender(const tessaron::mail::SmtpSettings& settings, const CBUser& from, const CUsers& to,
                const CUsers& cc, const CUsers& bcc, const CString& subject, const CString& body,
                LONG html, LONG importance);

}  // namespace tessaron::server
