// HTTP POST and FTP upload through libcurl, in place of the platform's internet functions, for
// the data adapters.
//
// Addresses: a text without a scheme that does not parse as a URL is tried again with the
// default scheme in front; the port of a URL is used. HTTP and HTTPS, FTP and FTPS (implicit TLS)
// are allowed, with the system's certificates checked. Redirects are not followed. Every transfer
// has a connect time-out and a total time-out. Credentials go to the server only as the login
// (never in the URL), and no error text holds a password, a query string or a login part of a URL.
//
// Thread safety: every function may be called from any thread; each call opens and closes its
// own handles and blocks until the transfer has ended.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "platform/text/String.h"

namespace tessaron::inet {

struct TransferLimits {
    long connectTimeoutMs = 15000;
    long totalTimeoutMs = 120000;
};

// The parts of an address, as UTF-8 (host in lower case, port empty when not given).
struct UrlParts {
    std::string scheme;
    std::string host;
    std::string port;
    std::string path;
    std::string query;
};

// False when the text is no URL, also with defaultScheme "://" in front of a text without one.
bool ParseUrl(const CString& text, const char* defaultScheme, UrlParts& parts);
// The address as error texts may show it: scheme, host, port and path only; for a text that is no
// URL, the text from its last "@" to its first "?".
CString SafeUrlText(const CString& text);

enum class Failure {
    Init,       // the transfer library could not be started
    BadUrl,     // no URL of an allowed scheme with a host
    Connect,    // the server could not be reached
    Transfer,   // any other failure of the transfer (login, time-out, protocol)
    Folder,     // FTP: the target folder could not be entered
    Upload,     // FTP: the file could not be stored
    LocalFile,  // the local file could not be read
};

class InetError : public std::exception {
public:
    InetError(Failure failure, CString message, CString response = CString());
    Failure GetFailure() const { return m_failure; }
    // The library's text of the failure (may be empty).
    const CString& Message() const { return m_message; }
    // The last reply line of an FTP server (may be empty).
    const CString& Response() const { return m_response; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    Failure m_failure;
    CString m_message;
    CString m_response;
    std::string m_what;
};

struct FtpLogin {
    CString server;  // host name or ftp:// / ftps:// URL
    CString user;
    CString password;
};

// Logs in, changes to `folder` (when not empty), and stores the local file under `remoteName`
// as a binary transfer, in active mode. The remote name must be a plain file name (no folder
// separator, no control character, not "." or ".."), and the folder must hold no control
// character; anything else fails as Upload or Folder before anything is sent.
void FtpUpload(const FtpLogin& login, const CString& localPath, const CString& folder,
               const CString& remoteName, const TransferLimits& limits = {});

// Logs in and out again: throws BadUrl, Init, Connect or Transfer (a refused login among them).
void FtpCheckLogin(const FtpLogin& login, const TransferLimits& limits = {});

struct FtpFolder {
    CString name;
    bool hasEntries = false;  // the folder holds anything (a file or a folder)
};

// The folders in `folder` (a path from the server's root, "/" or empty for the root), in the
// server's order, each probed for entries, all over one connection in passive mode. Lists with
// MLSD, or LIST (Unix "ls -l" or DOS lines) where the server does not know MLSD; a link counts
// as a folder when it can be listed; "." and "..", and names holding control characters, are
// left out. Throws like FtpCheckLogin, and Folder when the folder cannot be listed or its path
// holds a control character.
std::vector<FtpFolder> FtpListFolders(const FtpLogin& login, const CString& folder,
                                      const TransferLimits& limits = {});

// Posts the body with the content type; returns the status of the answer (any status: the
// caller decides). Throws for BadUrl, Init, Connect and Transfer.
long HttpPost(const CString& url, const std::string& body, const std::string& contentType,
              const TransferLimits& limits = {});

// Asks for the address with GET and returns the status of the answer (its body is dropped).
// `checkCertificate` false takes any certificate: for a program's look at its own service on
// loopback, which sends nothing secret. Throws like HttpPost.
long HttpGetStatus(const CString& url, bool checkCertificate = true,
                   const TransferLimits& limits = {});

}  // namespace tessaron::inet
