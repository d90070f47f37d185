// CBPException: the one error object of the system, with its exception block and the texts from
// the message catalog (with built-in fallbacks when the catalog or a message is missing).
//
// Thrown by value and caught by const reference. Exception block (type 0x3FFFFF), positional:
//   0 text source, 1 integer code, 2 text description, 3 integer extra.
// The static texts are set once at start-up, before the first error, and only read afterwards.
#pragma once

#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "foundation/protocol/ErrorCodes.h"
#include "platform/messages/MessageCatalog.h"
#include "platform/text/String.h"
#include "platform/text/Types.h"

class CBlock;

namespace tessaron {

// Message ids of the two headings.
inline constexpr DWORD kMsgSourceHeading = 0xC0001000;
inline constexpr DWORD kMsgDescriptionHeading = 0xC0001001;

// Bytes as lower-case hexadecimal pairs separated by one space ("42 00 0a").
CString HexDump(const BYTE* data, std::size_t size);

// Throws kErrBadPiece for received bytes that cannot be taken in; the insert is the dump of at most
// the first 26 of them (the piece header).
[[noreturn]] void ThrowMalformed(const BYTE* data, std::size_t size);

// Shows an error to the user: (text, title). GUI programs install one; without one, ReportError
// writes the text to standard error.
using ErrorReporter = std::function<void(const CString& text, const CString& title)>;
void SetErrorReporter(ErrorReporter reporter);

}  // namespace tessaron

class CBPException : public std::exception {
public:
    // Code 0, empty texts, extra -1.
    CBPException();
    CBPException(const CString& source, DWORD code, const CString& description);
    // Source and description from the message catalog, with the inserts (texts or numbers).
    template <class... Inserts>
    explicit CBPException(DWORD code, const Inserts&... inserts) {
        LoadMessage(code, {tessaron::MessageInsert(inserts)...});
    }
    // Rebuilds the object from an exception block; missing fields read as empty texts and zeros.
    explicit CBPException(const CBlock& block);
    // A local file could not be opened: kErrFileWrite when writing, else kErrFileRead, with the
    // file name and the cause number as inserts.
    static CBPException FromFileError(const CString& fileName, int cause, BOOL writing);

    CBPException(const CBPException&) = default;
    // Copies code, source and description; the extra long keeps its value.
    CBPException& operator=(const CBPException& other);
    ~CBPException() override = default;

    operator CBlock() const;
    CBlock GetBlock() const;

    DWORD GetErrCode() const { return m_dwCode; }
    const CString& GetSource() const { return m_strSource; }
    const CString& GetDescription() const { return m_strDescription; }
    LONG GetExtra() const { return m_lExtra; }
    // The description after its last ']' (the whole description when it has none).
    CString GetRealErrText() const;
    // "Error Code : 0x%X\n%s\n%s" with code, source and description.
    CString GetReportAdvanceText() const;
    void ReportError() const;
    void ReportErrorAdvance() const;
    // Text of the calling thread's last system error; empty when there is none.
    static CString GetLastError();

    const char* what() const noexcept override { return m_what.c_str(); }

    static CString ms_strMsgFile;
    static CString ms_strDefaultSource;
    static CString ms_strErrNoResFile;
    static CString ms_strErrBadResFile;
    static CString ms_strErrBadMsgID;
    static CString ms_strErrReportContextFMT;
    static CString ms_strErrReportTitle;

private:
    void LoadMessage(DWORD code, std::initializer_list<tessaron::MessageInsert> inserts);
    void ZSet(const CString& source, DWORD code, const CString& description, LONG extra);

    DWORD m_dwCode = 0;
    CString m_strSource;
    CString m_strDescription;
    LONG m_lExtra = -1;
    std::string m_what;
};

namespace tessaron {

// The catalogs of a message-file setting (CBPException::ms_strMsgFile), read once and kept for
// the life of the process.
std::shared_ptr<const MessageCatalog> CatalogFor(const CString& messageFile);

// A program's start: the error texts of CBPException and the texts of the event log come from
// the catalogs in the "messages" folder beside the program (programFolder). Defined apart, in
// foundation_records_eventlog (EventLogTexts.cpp), so that the records library itself needs no
// event log: a program that has one links that library, the browser's build does not.
void UseMessageCatalogBeside(const std::filesystem::path& programFolder);

}  // namespace tessaron
