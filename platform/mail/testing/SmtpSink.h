// Test fixture: a loopback SMTP server (Debian's python3-aiosmtpd under /usr/bin/python3) that
// keeps every mail it receives, and the means to read them back: envelope, headers (unfolded,
// encoded words decoded) and the decoded body.
//
// With Options::tls the sink offers STARTTLS with a fresh self-signed certificate for 127.0.0.1
// (CertFile() is the file a client must trust); with a user it requires a login over TLS.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/fs/testing/TempFolder.h"
#include "platform/inet/testing/PeerProcess.h"

namespace tessaron::testing {

struct ReceivedMail {
    std::string mailFrom;
    std::vector<std::string> rcptTo;
    std::string login;  // the user of the session's login, empty without one
    bool tls = false;
    std::string raw;  // the data as received

    // The first header of that name (without regard to case), unfolded, its encoded words
    // decoded to UTF-8; empty when the mail has none.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
    // The names of all headers in order.
    std::vector<std::string> HeaderNames() const;
    // The body, base64 decoded when the mail says so.
    std::string Body() const;
};

class SmtpSink {
public:
    struct Options {
        bool tls = false;
        std::string user;  // a login is required when set
        std::string password;
    };

    SmtpSink() : SmtpSink(Options{}) {}
    explicit SmtpSink(const Options& options);
    ~SmtpSink();

    bool Ok() const { return m_process && m_process->Port() != 0; }
    std::string Error() const {
        return m_error.empty() && m_process ? m_process->Error() : m_error;
    }
    unsigned Port() const { return m_process ? m_process->Port() : 0; }
    const std::string& CertFile() const { return m_cert; }

    // Every mail that has fully arrived, in order of arrival.
    std::vector<ReceivedMail> Received() const;

private:
    TempFolder m_folder;
    std::string m_cert;
    std::string m_error;
    std::unique_ptr<PeerProcess> m_process;
};

}  // namespace tessaron::testing
