/*
 * Builds, converts and displays the system's error object. A CBPException gets its texts from the
 * caller, from a received exception block or from the message catalog, and each of these paths
 * ends in ZSet, which also prepares the what() string. GetBlock turns the object back into a
 * block, and the report methods hand its text to the installed reporter or to standard error. The
 * message-file setting must be in place before the first error that needs catalog texts.
 */
#include "foundation/records/BPException.h"

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "foundation/records/Block.h"

CString CBPException::ms_strMsgFile;
CString CBPException::ms_strDefaultSource = u"Tessaron OLE BP Provider for Corvel Drivers";
CString CBPException::ms_strErrNoResFile =
    u"Error code - '0x%X' can't resolve, Because of can not open resource file \"Message.dll\"";
CString CBPException::ms_strErrBadResFile =
    u"Error code - '0x%X' can't resolve, Because of file \"Message.dll\" is invalid resource file";
CString CBPException::ms_strErrBadMsgID =
    u"Error code - '0x%X' can't resolve, Because of this error code not defined in resource file "
    u"\"Message.dll\"";
CString CBPException::ms_strErrReportContextFMT = u"Error Code : 0x%X\n%s\n%s";
// Error boxes carry the product's name.
CString CBPException::ms_strErrReportTitle = u"Tessaron";

namespace tessaron {
namespace {

// Guards both g_reporter and the catalog map inside CatalogFor. It is not recursive, so code that
// runs while it is held must not come back into these functions.
std::mutex g_mutex;
ErrorReporter g_reporter;

// Removes one final "\r\n" pair, so "Src\r\n" becomes "Src"; a lone '\n' or '\r' stays.
CString WithoutTrailingLineEnd(CString text) {
    const int n = text.GetLength();
    if (n >= 2 && text.GetAt(n - 2) == u'\r' && text.GetAt(n - 1) == u'\n') return text.Left(n - 2);
    return text;
}

}  // namespace

// One catalog per message-file setting, kept for the life of the process: the setting is made
// once at start-up, and reading the files once keeps throwing cheap.
std::shared_ptr<const MessageCatalog> CatalogFor(const CString& messageFile) {
    static std::map<std::u16string, std::shared_ptr<const MessageCatalog>> catalogs;
    std::lock_guard<std::mutex> lock(g_mutex);
    auto& slot = catalogs[messageFile.Str()];
    // The slot is null on first use, and stays null if building the catalog throws, so the next
    // call tries again.
    if (!slot)
        slot = std::make_shared<const MessageCatalog>(
            MessageCatalog::FolderForMessageFile(messageFile));
    return slot;
}

CString HexDump(const BYTE* data, std::size_t size) {
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    std::u16string s;
    s.reserve(size * 3);
    for (std::size_t i = 0; i < size; ++i) {
        // The space goes before each byte but the first: 0x42 0x0a gives "42 0a", and size 0 gives
        // an empty text.
        if (i) s.push_back(u' ');
        s.push_back(kDigits[data[i] >> 4]);
        s.push_back(kDigits[data[i] & 0x0F]);
    }
    return CString(s);
}

void ThrowMalformed(const BYTE* data, std::size_t size) {
    throw CBPException(kErrBadPiece, HexDump(data, std::min<std::size_t>(size, 26)));
}

void SetErrorReporter(ErrorReporter reporter) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_reporter = std::move(reporter);
}

namespace {
void Report(const CString& text, const CString& title) {
    ErrorReporter reporter;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Copied under the lock and called after its release, so a reporter may itself report an
        // error or call SetErrorReporter without deadlock.
        reporter = g_reporter;
    }
    if (reporter) {
        reporter(text, title);
    } else {
        std::cerr << title.ToUtf8() << ": " << text.ToUtf8() << '\n';
    }
}
}  // namespace

}  // namespace tessaron

CBPException::CBPException() {
    ZSet(CString(), 0, CString(), -1);
}

CBPException::CBPException(const CString& source, DWORD code, const CString& description) {
    ZSet(source, code, description, -1);
}

CBPException::CBPException(const CBlock& block) {
    const CFields& f = block.m_Fields;
    // Codes with the top bit set travel as negative integers; the cast restores the unsigned
    // value. A missing extra becomes 0 here, not the -1 of the other constructors.
    ZSet(f.GetAt(0).GetString(), static_cast<DWORD>(f.GetAt(1).GetInt()), f.GetAt(2).GetString(),
         f.GetAt(3).GetInt());
}

CBPException CBPException::FromFileError(const CString& fileName, int cause, BOOL writing) {
    return CBPException(writing ? tessaron::kErrFileWrite : tessaron::kErrFileRead, fileName,
                        cause);
}

// Falls back in steps: no setting gives empty texts, an unavailable catalog or a missing heading
// gives the default source with a built-in text, and a missing message keeps the catalog's
// headings. The code is stored in every case, the inserts are used only when both headings are
// found.
void CBPException::LoadMessage(DWORD code, std::initializer_list<tessaron::MessageInsert> inserts) {
    if (ms_strMsgFile.IsEmpty()) {
        ZSet(CString(), code, CString(), -1);
        return;
    }
    const auto catalog = tessaron::CatalogFor(ms_strMsgFile);
    if (!catalog->IsAvailable()) {
        ZSet(ms_strDefaultSource, code, FormatString(ms_strErrNoResFile, code), -1);
        return;
    }
    const auto source = catalog->Text(tessaron::kMsgSourceHeading);
    const auto heading = catalog->Text(tessaron::kMsgDescriptionHeading);
    if (!source || !heading) {
        ZSet(ms_strDefaultSource, code, FormatString(ms_strErrBadResFile, code), -1);
        return;
    }
    const auto message = catalog->Text(
        code, 0, std::span<const tessaron::MessageInsert>(inserts.begin(), inserts.size()));
    const CString text = message ? *message : FormatString(ms_strErrBadMsgID, code);
    // Only the headings lose their line end, so the message continues on the description heading's
    // line and keeps its own ending.
    ZSet(tessaron::WithoutTrailingLineEnd(*source), code,
         tessaron::WithoutTrailingLineEnd(*heading) + text, -1);
}

void CBPException::ZSet(const CString& source, DWORD code, const CString& description, LONG extra) {
    m_strSource = source;
    m_dwCode = code;
    m_strDescription = description;
    m_lExtra = extra;
    // what() is noexcept and returns a pointer into m_what, so the string is formatted here,
    // whenever code or description changes. Code 7 with "text" gives "0x00000007 text".
    m_what = FormatString(u"0x%08X ", code).ToUtf8() + description.ToUtf8();
}

CBPException& CBPException::operator=(const CBPException& other) {
    // Passes the target's own m_lExtra back in; the defaulted copy constructor, by contrast, takes
    // the other object's extra.
    if (this != &other) ZSet(other.m_strSource, other.m_dwCode, other.m_strDescription, m_lExtra);
    return *this;
}

// The order of the Add calls is the wire format and must match the indexes read by the constructor
// from CBlock.
CBlock CBPException::GetBlock() const {
    CBlock block(CBlock::kExceptionType);
    block.m_Fields.Add(CField(m_strSource));
    block.m_Fields.Add(CField(static_cast<LONG>(m_dwCode)));
    block.m_Fields.Add(CField(m_strDescription));
    block.m_Fields.Add(CField(m_lExtra));
    return block;
}

CBPException::operator CBlock() const {
    return GetBlock();
}

CString CBPException::GetRealErrText() const {
    const int bracket = m_strDescription.ReverseFind(u']');
    // For "[a][b] message" the last bracket is at 5, so the text from 6 on is returned, leading
    // space included.
    return bracket < 0 ? m_strDescription : m_strDescription.Mid(bracket + 1);
}

CString CBPException::GetReportAdvanceText() const {
    return FormatString(ms_strErrReportContextFMT, m_dwCode, m_strSource, m_strDescription);
}

void CBPException::ReportError() const {
    tessaron::Report(GetRealErrText(), ms_strErrReportTitle);
}
void CBPException::ReportErrorAdvance() const {
    tessaron::Report(GetReportAdvanceText(), ms_strErrReportTitle);
}

CString CBPException::GetLastError() {
    // Read before anything else, since later library calls may change errno.
    const int error = errno;
    if (error == 0) return CString();
    return CString::FromUtf8(std::generic_category().message(error));
}
