/*
 * Turns calls on a connection into request packages and the replies back into records, texts,
 * flags or files. Opening installs a new link holder, connects the stream and sends a login as the
 * first package; later requests travel over that same stream through Request and Exchange.
 * Yes-or-no answers are read from the reply code, other data by block and field. File transfers
 * are loops of numbered chunk requests on the same link. Copies share the holder, while account,
 * password, stamp and attached flag belong to the single object.
 */
#include "foundation/client/BPConnection.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "foundation/client/ClientStream.h"
#include "foundation/client/Exchange.h"
#include "foundation/client/User.h"

using namespace tessaron::protocol;

namespace tessaron::client {

// The link that copies of a connection share. Closing it is seen by every copy; the last copy to
// let go of an open link closes it.
struct LinkHolder {
    std::shared_ptr<ByteStream> stream;
    ~LinkHolder() { Close(); }
    void Close() {
        // Dropping the pointer after closing makes IsConnected false for all copies and turns a
        // second call, such as the destructor's, into a no-op.
        if (stream) stream->Close();
        stream.reset();
    }
};

namespace {

std::filesystem::path LocalPath(const CString& path) {
    return std::filesystem::path(path.ToUtf8());
}

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

// The part of a server path after its last separator ("\" on the wire; "/" accepted too).
CString LastPathPart(const CString& path) {
    // Scans from the end: in "C:\srv\Forms\big.bin" the last separator is at index 12, so Mid(13)
    // gives "big.bin". A path ending in a separator gives an empty name.
    for (int i = path.GetLength() - 1; i >= 0; --i)
        if (IsSeparator(path.GetAt(i))) return path.Mid(i + 1);
    return path;
}

}  // namespace

// ---- records that ride on the connection ----

void CServerInfo::Update(const CBPConnection& connection) const {
    Request(request::kServerInfoUpdate).Item(*this).Exchange(connection);
}

void CSysSetting::Open(const CBPConnection& connection, DWORD code) {
    // Reset runs before the exchange, so a request that throws leaves the record as Reset made it
    // and not with an earlier setting.
    Reset();
    CPackage reply = Request(request::kSysSettingOpen).Params({code}).Exchange(connection);
    LoadRecord(*this, reply, request::kSysSettingOpen);
}

void CSysVariables::GetSupportVariables(const CBPConnection& connection) {
    CPackage reply = Request(request::kSysVariablesGetSupportVariables).Exchange(connection);
    // The collection is touched only once the reply is in; an exchange that throws leaves the old
    // entries in place.
    ReplaceFromReply(*this, reply);
}

void CSysVariables::Open(const CBPConnection& connection, const CString& account) {
    CPackage reply = Request(request::kSysVariablesOpen).Params({account}).Exchange(connection);
    ReplaceFromReply(*this, reply);
}

// ---- the connection ----

CBPConnection::CBPConnection() = default;

// The timeouts are only stored here; they take effect when _ZOpen passes them to OpenClientStream.
CBPConnection::CBPConnection(LONG recvTimeoutSeconds, LONG sendTimeoutSeconds)
    : m_nRecvTimeout(recvTimeoutSeconds), m_nSendTimeout(sendTimeoutSeconds) {}

// The stream gets a holder separate from the owner's, so letting go of it here does not make the
// owner look disconnected.
CBPConnection::CBPConnection(std::shared_ptr<tessaron::ByteStream> stream)
    : m_link(std::make_shared<LinkHolder>()), m_bAttached(TRUE) {
    m_link->stream = std::move(stream);
}

CBPConnection::CBPConnection(const CBPConnection& other) = default;
CBPConnection& CBPConnection::operator=(const CBPConnection& other) = default;

// Emptying the pointer before the members are destroyed keeps ~LinkHolder from closing the stream.
// While other copies remain, the count is above 1 and nothing needs doing.
CBPConnection::~CBPConnection() {
    // An attached connection never closes its owner's link, not even as the last holder.
    if (m_bAttached && m_link && m_link.use_count() == 1) m_link->stream.reset();
}

BOOL CBPConnection::IsConnected() const {
    // A holder can exist without a stream, after Close or after a failed connect, hence both
    // tests. Nothing is sent, so this reflects only what this side has done.
    return m_link && m_link->stream ? TRUE : FALSE;
}

// The pointer is borrowed: a Close through any copy may destroy the stream behind it.
tessaron::ByteStream* CBPConnection::GetStream() const {
    return m_link ? m_link->stream.get() : nullptr;
}

void CBPConnection::Close() {
    if (m_bAttached) return;
    if (m_link) m_link->Close();
}

CPackage CBPConnection::Login(CPackage& request, BOOL keepUser) {
    // SendAndReceive hands back an error reply where Exchange would throw, which leaves room to
    // close the link before the exception goes out.
    CPackage reply = SendAndReceive(*this, request);
    if (ReplyCode(reply) == kReplyError) {
        Close();
        ThrowIfError(reply);
    }
    // The account comes from the server's record, so its spelling may differ from the caller's.
    // Anonymous logins pass FALSE and leave m_strAccount untouched.
    if (keepUser) {
        CUser user;
        LoadRecord(user, reply, kLogin);
        m_strAccount = user.USER_Account;
    }
    return reply;
}

void CBPConnection::Open(const CString& host, const CString& account, const CString& password,
                         unsigned port, int loginMode, const CString& trustedClientKey,
                         const CString& clientAddress) {
    _ZOpen(host, port);
    Request request(kLogin);
    // Fields are positional and the last two go together: the request has three fields or five,
    // and without a key the client address is not sent.
    if (trustedClientKey.IsEmpty()) {
        request.Params({account, password, loginMode});
    } else {
        request.Params({account, password, loginMode, trustedClientKey, clientAddress});
    }
    Login(request.Package(), TRUE);
    // Stored only after Login has returned, so a refused password is not kept.
    m_strPassword = password;
}

void CBPConnection::OpenAnonym(const CString& host, unsigned port,
                               const CString& trustedClientKey) {
    _ZOpen(host, port);
    Request request(kLoginAnonymous);
    if (trustedClientKey.IsEmpty()) {
        // The empty list still produces a parameter block, one with no fields.
        request.Params({});
    } else {
        request.Params({trustedClientKey});
    }
    Login(request.Package(), FALSE);
}

void CBPConnection::OpenByAccount(const CString& host, const CString& account,
                                  const CString& trustedClientKey, unsigned port,
                                  const CString& clientAddress, const CString& credentialStamp) {
    _ZOpen(host, port);
    Request request(kLoginTrusted);
    // A stamp must be the fourth field, so the address is sent before it even when empty;
    // otherwise the stamp would land in the address's place.
    if (!credentialStamp.IsEmpty()) {
        request.Params({account, trustedClientKey, clientAddress, credentialStamp});
    } else if (!clientAddress.IsEmpty()) {
        request.Params({account, trustedClientKey, clientAddress});
    } else {
        request.Params({account, trustedClientKey});
    }
    // Cleared before the login, so that a refusal or an answer without a stamp does not leave the
    // previous one behind.
    m_strCredentialStamp.Empty();
    const CPackage reply = Login(request.Package(), TRUE);
    // The stamp rides in a parameter block after the user's record.
    if (reply.m_Blocks.GetSize() > 1 && reply.m_Blocks[1].m_Fields.GetSize() > 0)
        m_strCredentialStamp = reply.m_Blocks[1].m_Fields.GetAt(0).GetString();
}

void CBPConnection::UploadFile(const CString& localPath, const CString& serverFolder,
                               const char16_t* serverName) const {
    // Opened before anything is sent, so a missing file is reported without contacting the server.
    std::ifstream file(LocalPath(localPath), std::ios::binary);
    if (!file) throw CBPException::FromFileError(localPath, errno, FALSE);
    CString name = serverName != nullptr ? CString(serverName) : CString();
    // The server names the file after the local path's last part when no server name is given;
    // it splits at "\" only, so a local path with "/" gets its name sent explicitly.
    if (name.IsEmpty()) name = LastPathPart(localPath);
    std::vector<BYTE> chunk(kFileChunk);
    for (LONG index = 0;; ++index) {
        // A short last read sets the stream's fail bit, so gcount, not the stream state, tells how
        // much to send.
        file.read(reinterpret_cast<char*>(chunk.data()), kFileChunk);
        std::streamsize got = file.gcount();
        if (got <= 0) break;
        Request(request::kUploadFile)
            .Params({localPath, serverFolder, name, index})
            .Bytes(chunk.data(), static_cast<int>(got))
            .Exchange(*this);
        // A short chunk is the last: 15361 bytes go as 15360 and 1. A file of exactly 15360 bytes
        // ends at the empty read above instead.
        if (got < kFileChunk) break;
    }
    // Reaching the end of the file does not set badbit, so only a real read error throws here,
    // after earlier chunks have already gone out.
    if (file.bad()) throw CBPException::FromFileError(localPath, EIO, FALSE);
}

CString CBPConnection::DownloadFile(const CString& serverPath, const CString& localFolder,
                                    const char16_t* localName) const {
    CString name = localName != nullptr ? CString(localName) : LastPathPart(serverPath);
    CString localPath = localFolder;
    // An empty folder gets no separator, which leaves a bare relative name instead of one at the
    // root.
    if (!localPath.IsEmpty() && !IsSeparator(localPath.GetAt(localPath.GetLength() - 1)))
        localPath += u'/';
    localPath += name;

    // The bytes go to a temporary file beside the target, which takes the final name only when the
    // whole file has arrived: an interrupted download never leaves a partial file under that name.
    std::filesystem::path target = LocalPath(localPath);
    std::filesystem::path temp = target;
    // Appended to the full name, so "big.bin" becomes "big.bin.part" in the same folder, where the
    // later rename stays within one file system.
    temp += ".part";
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    if (!file) throw CBPException::FromFileError(localPath, errno, TRUE);
    // Closes first, since some platforms refuse to delete an open file, and ignores removal errors
    // so that they cannot replace the exception being handled.
    auto discard = [&] {
        file.close();
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
    };
    try {
        // The size is not known beforehand; only kReplyPastEnd ends the loop. A file of 30720
        // bytes takes indexes 0 and 1 for data and 2 for the end.
        for (LONG index = 0;; ++index) {
            CPackage reply =
                Request(request::kDownloadFile).Params({serverPath, index}).Exchange(*this);
            if (ReplyCode(reply) == kReplyPastEnd) break;
            CBlock block = ReplyBlock(reply, 0, request::kDownloadFile);
            CField field = block.m_Fields.GetAt(0);
            if (field.GetDataLength() > 0)
                file.write(reinterpret_cast<const char*>(field.GetDataPTR()),
                           field.GetDataLength());
            if (!file) throw CBPException::FromFileError(localPath, EIO, TRUE);
        }
        // Closing flushes buffered bytes, so a write error may show only now. It has to be caught
        // before the rename puts the file under its final name.
        file.close();
        if (!file) throw CBPException::FromFileError(localPath, EIO, TRUE);
        std::error_code error;
        // Replaces an existing target. The error_code form lets a failure be reported as a
        // CBPException with the target's path.
        std::filesystem::rename(temp, target, error);
        if (error) throw CBPException::FromFileError(localPath, error.value(), TRUE);
    } catch (...) {
        discard();
        throw;
    }
    return localPath;
}

BOOL CBPConnection::GetServerFileInfo(const CString& serverPath, FileInfo* info) const {
    CPackage reply = Request(request::kGetServerFileInfo).Params({serverPath}).Exchange(*this);
    // Any other code returns FALSE with `info` untouched; a null `info` makes the call a plain
    // existence check.
    if (ReplyCode(reply) != kReplyTrue) return FALSE;
    if (info != nullptr) {
        CBlock block = ReplyBlock(reply, 0, request::kGetServerFileInfo);
        // Time and size arrive as 32-bit halves, high one first: size halves 0 and 4096 mean 4096
        // bytes.
        info->ftLastWriteTimeHigh = static_cast<DWORD>(FieldLong(block, 0));
        info->ftLastWriteTimeLow = static_cast<DWORD>(FieldLong(block, 1));
        info->nFileSizeHigh = static_cast<DWORD>(FieldLong(block, 2));
        info->nFileSizeLow = static_cast<DWORD>(FieldLong(block, 3));
    }
    return TRUE;
}

CString CBPConnection::GetAppPath() const {
    return ReplyText(Request(request::kGetAppPath).Exchange(*this), request::kGetAppPath);
}
CString CBPConnection::GetDataFilePath() const {
    return ReplyText(Request(request::kGetDataFilePath).Exchange(*this), request::kGetDataFilePath);
}
CString CBPConnection::GetFormFilePath() const {
    return ReplyText(Request(request::kGetFormFilePath).Exchange(*this), request::kGetFormFilePath);
}
CString CBPConnection::GetReportFilePath() const {
    return ReplyText(Request(request::kGetReportFilePath).Exchange(*this),
                     request::kGetReportFilePath);
}

BOOL CBPConnection::BeginTrans() {
    // Callers have two outcomes to handle besides success: FALSE for another reply code, and an
    // exception for an error reply.
    return ReplyCode(Request(kBeginTrans).Exchange(*this)) == kReplyTrue ? TRUE : FALSE;
}
BOOL CBPConnection::CommitTrans() {
    return ReplyCode(Request(kCommitTrans).Exchange(*this)) == kReplyTrue ? TRUE : FALSE;
}
BOOL CBPConnection::RollbackTrans() {
    return ReplyCode(Request(kRollbackTrans).Exchange(*this)) == kReplyTrue ? TRUE : FALSE;
}

void CBPConnection::SetBaseURL(const CString& url) {
    Request(request::kSetBaseURL).Params({url}).Exchange(*this);
}

void CBPConnection::RefreshCredentialStamp() {
    const CPackage reply = Request(request::kRefreshCredentialStamp).Exchange(*this);
    // Assigned only after the reply was read, so a failed refresh keeps the old stamp.
    m_strCredentialStamp = ReplyText(reply, request::kRefreshCredentialStamp);
}

CServerInfo CBPConnection::GetServerInfo() const {
    CPackage reply = Request(request::kGetServerInfo).Exchange(*this);
    CServerInfo info;
    LoadRecord(info, reply, request::kGetServerInfo);
    return info;
}

DWORD CBPConnection::ReadAuthFlags() const {
    CSysSetting setting;
    setting.Open(*this, tessaron::kSettingAuthFlags);
    // The leading decimal digits of the value; 0 when there are none.
    DWORD flags = 0;
    const CString& text = setting.SETTING_VALUE;
    // "336x" builds 3, 33, 336 and stops at the letter. RegularAuth then adjusts the bits, so
    // callers see normalised flags, not the stored number.
    for (int i = 0; i < text.GetLength(); ++i) {
        char16_t c = text.GetAt(i);
        if (c < u'0' || c > u'9') break;
        flags = flags * 10 + static_cast<DWORD>(c - u'0');
    }
    return static_cast<DWORD>(CBSysSetting::RegularAuth(flags));
}

BOOL CBPConnection::IsWebAuthNTIAEnable() const {
    DWORD flags = ReadAuthFlags();
    // Both bits must be set; one alone gives FALSE.
    const bool byWebServer =
        (flags & tessaron::kAuthWebSystem) && (flags & tessaron::kAuthWebServer);
    return byWebServer ? TRUE : FALSE;
}

BOOL CBPConnection::IsWebAuthTSEnable() const {
    return (ReadAuthFlags() & tessaron::kAuthWebStored) != 0 ? TRUE : FALSE;
}

CString CBPConnection::GetDefLang() const {
    CSysSetting setting;
    setting.Open(*this, tessaron::kSettingDefaultLanguage);
    return setting.SETTING_VALUE;
}

void CBPConnection::GetODBCDataSourceNames(CStringArray& names) {
    CPackage reply = Request(request::kGetODBCDataSourceNames).Exchange(*this);
    // A reply without blocks means no names and is not an error. Names are appended below, so
    // entries already in the array stay.
    if (ReplyBlockCount(reply) == 0) return;
    CBlock block = ReplyBlock(reply, 0, request::kGetODBCDataSourceNames);
    for (int i = 0; i < FieldCount(block); ++i) names.Add(FieldText(block, i));
}

void CBPConnection::_ZOpen(const CString& host, unsigned port) {
    // A fresh holder: copies made before this call keep the link they had, and a failure below
    // leaves this connection without a link.
    m_link = std::make_shared<LinkHolder>();
    // The new link belongs to this connection even if it was attached before; Login depends on
    // this to close it after a refusal.
    m_bAttached = FALSE;
    m_link->stream = OpenClientStream(host, port, m_nRecvTimeout, m_nSendTimeout);
}

}  // namespace tessaron::client
