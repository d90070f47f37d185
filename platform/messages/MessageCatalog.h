// MessageCatalog: the texts of error codes and event ids, read from the catalog files in the
// program folder, one file per language, and formatted with inserts.
//
// Files: <folder>/<language id>.txt, e.g. messages/1033.txt (English), messages/2052.txt
// (Simplified Chinese). UTF-8 (a leading byte-order mark is skipped), one message per line:
//
//     # a comment; blank lines are ignored
//     0xC0031002 Cannot connect to host %1 on port %2 (socket error %3).
//
// A line is the message id (hexadecimal with 0x, or decimal), white space, then the text up to the
// end of the line (a trailing CR is dropped). A later line with the same id replaces an earlier
// one; lines without a valid id are skipped. Inside the text, as in the platform's message tables:
//   %1 .. %99       insert n (a missing insert gives nothing)
//   %1!fmt!         insert n formatted with printf conversion fmt, e.g. %1!08lX! or %2!d!
//   %n              line break (CR LF)       %r  CR      %t  tab      %b  space
//   %%  %.  %!      a literal %, . or !
//   %0              ends the message without the closing line break
// Every formatted message ends with CR LF unless it ends with %0, as message tables give them.
//
// Lookup: the requested language first, then English (1033); std::nullopt when neither file has
// the id (or no file can be read), so the caller can use its own fallback text. Language 0 means
// the catalog's default language. Files are read once per language and kept; the object is safe to
// use from several threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "platform/text/String.h"
#include "platform/text/Types.h"

namespace tessaron {

// One insert: a text, or a number that is also usable as text (decimal).
struct MessageInsert {
    MessageInsert(const CString& s) : text(s) {}
    MessageInsert(const char16_t* s) : text(s) {}
    template <class T>
    requires std::is_integral_v<T> MessageInsert(T v)
        : number(static_cast<std::int64_t>(v)), isNumber(true) {
        if constexpr (std::is_signed_v<T>) {
            bits = sizeof(T) * 8 < 32 ? 32 : static_cast<int>(sizeof(T) * 8);
            text = FormatString(u"%lld", static_cast<long long>(v));
        } else {
            bits = sizeof(T) * 8 < 32 ? 32 : static_cast<int>(sizeof(T) * 8);
            isUnsigned = true;
            text = FormatString(u"%llu", static_cast<unsigned long long>(v));
        }
    }

    CString text;
    std::int64_t number = 0;
    bool isNumber = false;
    bool isUnsigned = false;
    int bits = 32;
};

class MessageCatalog {
public:
    static constexpr WORD kEnglish = 1033;
    static constexpr WORD kSimplifiedChinese = 2052;

    explicit MessageCatalog(std::filesystem::path folder, WORD defaultLanguage = kEnglish);

    // The catalog folder for a message-library path as the programs set it ("<program
    // folder>\Message.dll", either separator): "<program folder>/messages".
    static std::filesystem::path FolderForMessageFile(const CString& messageFile);

    const std::filesystem::path& Folder() const { return m_folder; }
    WORD DefaultLanguage() const { return m_defaultLanguage; }

    // True when the file of the language (0: the default language) can be read.
    bool HasLanguage(WORD lang) const;
    // True when the default language's file or the English one can be read.
    bool IsAvailable() const;

    // The formatted text of `id` in `lang`, falling back to English; nullopt when missing.
    std::optional<CString> Text(DWORD id, WORD lang, std::span<const MessageInsert> inserts) const;
    std::optional<CString> Text(DWORD id, WORD lang = 0,
                                std::initializer_list<MessageInsert> inserts = {}) const {
        return Text(id, lang, std::span<const MessageInsert>(inserts.begin(), inserts.size()));
    }
    // The raw text of `id` (before inserts) in exactly that language's file.
    std::optional<CString> RawText(DWORD id, WORD lang) const;

    // Drops the files read so far; the next lookup reads them again.
    void Reload();

    // Applies the insert and escape rules above to one message text.
    static CString FormatInserts(std::u16string_view text, std::span<const MessageInsert> inserts);
    // Reads one catalog file's content into id -> raw text.
    static std::map<DWORD, CString> Parse(std::string_view content);

private:
    using Table = std::map<DWORD, CString>;
    std::shared_ptr<const Table> Load(WORD lang) const;  // null when the file cannot be read

    std::filesystem::path m_folder;
    WORD m_defaultLanguage;
    mutable std::mutex m_mutex;
    mutable std::map<WORD, std::shared_ptr<const Table>> m_tables;  // null entry: file unreadable
};

}  // namespace tessaron
