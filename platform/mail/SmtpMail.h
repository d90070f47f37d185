// Sending one mail over SMTP through libcurl, in place of the platform's mail component.
//
// A mail is composed as RFC 5322 text: ASCII headers (texts outside printable ASCII as UTF-8
// encoded words), a UTF-8 body in base64, an Importance header. Every header value has its CR,
// LF and other control characters removed before it is written, so no value can add a header.
// Envelope recipients come from the address lists, never from header text; Bcc addresses reach
// only the envelope. The envelope sender is always set.
//
// Settings come from the profile, section TessaronMail:
//   Server          host name, or an smtp:// or smtps:// URL (a port in the URL wins)
//   Port            default 25 (465 for smtps)
//   Sender          the envelope sender address (else the From address, else kaServer@<host>)
//   User, Password  optional login; sent only over TLS (STARTTLS is then required)
//   CaFile          certificates to trust instead of the system's (PEM)
//   ConnectTimeout  seconds to connect (default 15); Timeout: seconds for the whole mail (60)
// Without a server nothing can be sent: IsConfigured() is false.
//
// Thread safety: SendMail may be called from any thread; it blocks until the server has
// answered or a time-out has passed.
#pragma once

#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/config/Profile.h"
#include "platform/text/String.h"

namespace tessaron::mail {

struct MailAddress {
    CString name;     // display name; may be empty
    CString address;  // e-mail address; may be empty (then the mail is not addressed to it)
};

struct MailMessage {
    MailAddress from;
    std::vector<MailAddress> to;
    std::vector<MailAddress> cc;
    std::vector<MailAddress> bcc;
    CString subject;
    CString body;
    bool html = false;            // text/html, else text/plain
    bool highImportance = false;  // "Importance: high", else "normal"
};

struct SmtpSettings {
    CString server;
    int port = 0;  // 0: the scheme's default
    CString sender;
    CString user;
    CString password;
    CString caFile;
    long connectTimeoutMs = 15000;
    long timeoutMs = 60000;

    static SmtpSettings FromProfile(const Profile& profile);
    // Writes Server, Port, Sender, User and Password to the profile in one replace of the file
    // (the other keys of the section stay); false when it could not be written.
    bool WriteToProfile(Profile& profile) const;
    bool IsConfigured() const { return !server.IsEmpty(); }
};

// The mail server's settings while the server runs: every sender reads them, an administrator's
// change replaces them. Copies share one value, so that a change reaches every copy.
//
// Thread safety: Get, Set and IsConfigured may be called from any thread.
class SharedSmtpSettings {
public:
    SharedSmtpSettings() : SharedSmtpSettings(SmtpSettings()) {}
    // A new shared value (not shared with any existing copy).
    SharedSmtpSettings(SmtpSettings settings)  // NOLINT: implicit, as a settings value
        : m_state(std::make_shared<State>()) {
        m_state->settings = std::move(settings);
    }

    SmtpSettings Get() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->settings;
    }
    void Set(SmtpSettings settings) const {
        std::lock_guard lock(m_state->mutex);
        m_state->settings = std::move(settings);
    }
    bool IsConfigured() const { return Get().IsConfigured(); }

private:
    struct State {
        std::mutex mutex;
        SmtpSettings settings;
    };
    std::shared_ptr<State> m_state;
};

// A mail that could not be sent. The text never holds the password.
class MailError : public std::exception {
public:
    MailError(int code, CString text);
    int Code() const { return m_code; }  // libcurl's result code, -1 for our own checks
    const CString& Text() const { return m_text; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    int m_code;
    CString m_text;
    std::string m_what;
};

// The header value with CR, LF and every other control character but TAB removed.
CString CleanHeaderValue(const CString& value);
// Whether the text is exactly one address, local part "@" domain: no display name, list, group,
// comment or space. What a stored e-mail value must be.
bool IsOneMailAddress(const CString& text);
// The one mailbox a header or the envelope carries for an address value: the cleaned value up to
// the first character that cannot stand in an address (a "<" in front is skipped), so that no
// value carries a second address.
CString FirstMailbox(const CString& value);
// "name"<address> for a printable ASCII name (with " and \ escaped), an encoded word for any
// other name, <address> alone without a name; the address is FirstMailbox of the value.
std::string FormatAddress(const MailAddress& address);
// The mail as sent: headers, a blank line and the body, with CRLF line ends. `date` is the
// time of the Date header, `messageId` the part inside <> of the Message-ID header.
std::string ComposeMime(const MailMessage& message, std::time_t date, const std::string& messageId);
// The distinct addresses (ignoring case) of To, Cc and Bcc, in that order, cleaned as header
// values; empty addresses are skipped.
std::vector<std::string> EnvelopeRecipients(const MailMessage& message);

// Hands the mail to the SMTP server; throws MailError on any failure (no recipient, connection,
// refusal, time-out).
void SendMail(const SmtpSettings& settings, const MailMessage& message);

}  // namespace tessaron::mail
