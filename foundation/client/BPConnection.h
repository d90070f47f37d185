// CBPConnection: the client's handle on one TCP link to kaServer, and the small records that ride
// on it (CServerInfo, CSysSetting, CSysVariable, CSysVariables).
//
// Every operation is one synchronous exchange on the caller's thread: send one request package,
// receive one reply package on the same link; an error reply (kReplyError) is rebuilt into the
// server's CBPException and thrown. Transport errors of the package layer pass through unchanged.
//
// Copies of a connection share one reference-counted link holder: Close through any copy closes
// the link for all of them, and the link itself is closed when the last copy lets go of it.
// Thread safety: none. Objects that share a link must not run requests at the same time.
#pragma once

#include <memory>

#include "foundation/client/Collections.h"
#include "foundation/records/BPException.h"
#include "foundation/records/FormRecords.h"
#include "foundation/records/Package.h"
#include "platform/text/String.h"
#include "platform/text/Types.h"

namespace tessaron {
class ByteStream;
}  // namespace tessaron

namespace tessaron::client {

class CBPConnection;
struct LinkHolder;

// What the server reports about itself; Update writes its settings 3, 4 and 5 back.
class CServerInfo : public CBServerInfo {
public:
    void Update(const CBPConnection& connection) const;
};

// One system setting read from the server.
class CSysSetting : public CBSysSetting {
public:
    void Open(const CBPConnection& connection, DWORD code);
};

class CSysVariable : public CBSysVariable {};

class CSysVariables : public Collection<CSysVariable> {
public:
    void GetSupportVariables(const CBPConnection& connection);
    void Open(const CBPConnection& connection, const CString& account);
};

class CBPConnection {
public:
    // Default TCP port of kaServer.
    static constexpr unsigned kDefaultPort = 710;
    // Size of one file chunk of UploadFile and DownloadFile.
    static constexpr int kFileChunk = 15360;

    CBPConnection();
    // A connection whose link waits at most these many seconds for a send or a receive.
    CBPConnection(LONG recvTimeoutSeconds, LONG sendTimeoutSeconds);
    // A connection on a link that another object owns (the web page objects' link): it is attached,
    // so Close leaves the link open for its owner.
    explicit CBPConnection(std::shared_ptr<tessaron::ByteStream> stream);
    CBPConnection(const CBPConnection& other);
    CBPConnection& operator=(const CBPConnection& other);
    virtual ~CBPConnection();

    // Opens the TCP link without logging in (errors kErrSocketCreate to kErrSocketOption).
    void _ZOpen(const CString& host, unsigned port);
    // Opens and logs in with account and password (kLogin); login mode 0 from desktop programs,
    // 1 from the web page objects. The web tier relaying a browser's login adds its trusted-client
    // key and the browser's address: the server then counts failed logins against that address
    // instead of the web tier's own.
    void Open(const CString& host, const CString& account, const CString& password, unsigned port,
              int loginMode, const CString& trustedClientKey = CString(),
              const CString& clientAddress = CString());
    // Opens and logs in anonymously (kLoginAnonymous): the server then answers only setting reads.
    // The web tier gives its trusted-client key: its session may then send what only the web
    // tier sends on its own behalf (SetBaseURL); a wrong key is refused.
    void OpenAnonym(const CString& host, unsigned port,
                    const CString& trustedClientKey = CString());
    // Opens and logs in an account that the web tier has already authenticated (kLoginTrusted); the
    // server admits it only with its trusted-client key. `clientAddress`, the browser's address,
    // is what the server counts failed logins against. `credentialStamp`, when given, is the
    // stamp of an earlier login of the same browser session (GetCredentialStamp): the server
    // refuses with kErrSessionCredentialsChanged when the account's password or rights changed
    // since, or it was deleted and made again.
    void OpenByAccount(const CString& host, const CString& account, const CString& trustedClientKey,
                       unsigned port, const CString& clientAddress = CString(),
                       const CString& credentialStamp = CString());
    // Closes the link for every copy, unless attached.
    void Close();

    // True while the link is open.
    BOOL IsConnected() const;
    // The link the requests travel on; null when not connected.
    tessaron::ByteStream* GetStream() const;

    void UploadFile(const CString& localPath, const CString& serverFolder,
                    const char16_t* serverName) const;
    CString DownloadFile(const CString& serverPath, const CString& localFolder,
                         const char16_t* localName) const;

    // Last-write time and size of a server file.
    struct FileInfo {
        DWORD ftLastWriteTimeHigh = 0;
        DWORD ftLastWriteTimeLow = 0;
        DWORD nFileSizeHigh = 0;
        DWORD nFileSizeLow = 0;
    };
    BOOL GetServerFileInfo(const CString& serverPath, FileInfo* info) const;

    CString GetAppPath() const;
    CString GetDataFilePath() const;
    CString GetFormFilePath() const;
    CString GetReportFilePath() const;

    BOOL BeginTrans();
    BOOL CommitTrans();
    BOOL RollbackTrans();

    void SetBaseURL(const CString& url);
    // Asks the server for the credential stamp of the session's account as it is now (a session
    // of a trusted login): after the session changed its own password, its later connections
    // open under the new stamp (GetCredentialStamp).
    void RefreshCredentialStamp();
    CServerInfo GetServerInfo() const;
    BOOL IsWebAuthNTIAEnable() const;
    BOOL IsWebAuthTSEnable() const;
    CString GetDefLang() const;
    void GetODBCDataSourceNames(CStringArray& names);

    const CString& GetAccount() const { return m_strAccount; }
    const CString& GetPassword() const { return m_strPassword; }
    // What the last trusted login answered about the account's credentials (empty otherwise).
    const CString& GetCredentialStamp() const { return m_strCredentialStamp; }
    LONG GetRecvTimeout() const { return m_nRecvTimeout; }
    LONG GetSendTimeout() const { return m_nSendTimeout; }
    BOOL IsAttached() const { return m_bAttached; }

protected:
    CString m_strAccount;
    CString m_strPassword;
    CString m_strCredentialStamp;
    LONG m_nRecvTimeout = 30;
    LONG m_nSendTimeout = 30;
    std::shared_ptr<LinkHolder> m_link;
    BOOL m_bAttached = FALSE;

private:
    // Sends a login request on a freshly opened link and returns its reply; an error reply closes
    // the link and throws.
    CPackage Login(CPackage& request, BOOL keepUser);
    DWORD ReadAuthFlags() const;
};

}  // namespace tessaron::client
