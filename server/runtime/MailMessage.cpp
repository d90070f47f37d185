/*
 * Turns a composed notice into a sent mail. Expansion overwrites the subject and body templates in
 * place, so it has to run before Send, which fills nothing itself. Send checks that there is a
 * recipient address and a configured server, then MailSender copies the fields into the mail
 * library's message and hands it over. A missing address or server is answered with FALSE, while a
 * mail error becomes an exception, and the attempts are counted in the shared notice counts.
 */
#include "server/runtime/MailMessage.h"

#include "foundation/records/BPException.h"
#include "server/directory/TextTemplate.h"
#include "server/runtime/NoticeCounts.h"

namespace tessaron::server {

using tessaron::Connection;
namespace mail = tessaron::mail;

namespace {

CString DisplayName(const CBUser& user) {
    return user.USER_DspName.IsEmpty() ? user.USER_Account : user.USER_DspName;
}

std::vector<mail::MailAddress> Addresses(const CUsers& users) {
    std::vector<mail::MailAddress> out;
    for (const CUser& u : users)
        if (!u.USER_Email.IsEmpty()) out.push_back({DisplayName(u), u.USER_Email});
    return out;
}

}  // namespace

void CMailMessage::ExpandTemplates(int slot, Connection& conn, TaskServices& tasks,
                                   const CUser* loginUser, const CBTask* task, const CBProc* step,
                                   const CBProc* fromStep, const CBAction* fromAction) {
    const CUser recipient = GetFirstRecipient();
    // The subject is a header: its values are plain text whatever the body is.
    m_strSubject =
        CTextTemplate(m_strSubject, server::TemplateTarget::Text)
            .Fill(slot, conn, tasks, &recipient, loginUser, task, step, fromStep, fromAction);
    m_strBody =
        CTextTemplate(m_strBody,
                      m_nHtml ? server::TemplateTarget::Html : server::TemplateTarget::Text)
            .Fill(slot, conn, tasks, &recipient, loginUser, task, step, fromStep, fromAction);
}

CUser CMailMessage::GetFirstRecipient() const {
    CUser user;
    // Each later non-empty list overwrites the choice before it, so Bcc wins over Cc and Cc over
    // To: with To {a}, Cc {b} and no Bcc the result is b.
    if (!m_To.IsEmpty()) user = m_To[0];
    if (!m_Cc.IsEmpty()) user = m_Cc[0];
    if (!m_Bcc.IsEmpty()) user = m_Bcc[0];
    return user;
}

bool CMailMessage::HasRecipientAddress() const {
    return !m_To.GetMailAddressList().IsEmpty() || !m_Cc.GetMailAddressList().IsEmpty() ||
           !m_Bcc.GetMailAddressList().IsEmpty();
}

BOOL CMailMessage::Send(const mail::SmtpSettings& settings) const {
    // Both checks come before MailSender, so a mail that has nowhere to go is neither counted as
    // failed nor reported by an exception.
    if (!HasRecipientAddress()) return FALSE;
    if (!settings.IsConfigured()) return FALSE;
    return MailSender(settings, m_sender, m_To, m_Cc, m_Bcc, m_strSubject, m_strBody, m_nHtml,
                      m_nImportance);
}

CString GetSenderAddress(const CBUser& user) {
    return FormatString(CString(u"\"%s\"<%s>"), DisplayName(user),
                        user.USER_Email.IsEmpty() ? CString(u"null") : user.USER_Email);
}

BOOL MailSender(const mail::SmtpSettings& settings, const CBUser& from, const CUsers& to,
                const CUsers& cc, const CUsers& bcc, const CString& subject, const CString& body,
                LONG html, LONG importance) {
    mail::MailMessage m;
    // A sender without an address does not stop the mail: the text null takes its place, as in
    // GetSenderAddress.
    m.from = {DisplayName(from), from.USER_Email.IsEmpty() ? CString(u"null") : from.USER_Email};
    m.to = Addresses(to);
    m.cc = Addresses(cc);
    m.bcc = Addresses(bcc);
    m.subject = subject;
    m.body = body;
    m.html = html != 0;
    m.highImportance = importance == 2;
    try {
        mail::SendMail(settings, m);
        // Reached only when SendMail returned without throwing, so one attempt does not raise both
        // counts.
        TheNoticeCounts().sent.Add();
    } catch (const mail::MailError& e) {
        TheNoticeCounts().failed.Add();
        throw CBPException(tessaron::kErrMailSend, e.Text());
    }
    return TRUE;
}

}  // namespace tessaron::server
