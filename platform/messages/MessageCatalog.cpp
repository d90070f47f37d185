// Reading catalog files and formatting message texts with inserts.
#include "platform/messages/MessageCatalog.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace tessaron {

namespace {

// Catalog files are small; anything larger than this is not one of ours.
constexpr std::uintmax_t kMaxFileSize = 16 * 1024 * 1024;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Takes the whole token or refuses it: from_chars reports a value too wide for DWORD, and the
// pointer check turns down trailing characters, so 0x123456789 and 12ab both fail. A bare 0x is
// too short for the hexadecimal branch and fails as decimal, where parsing stops at the x.
bool ParseId(std::string_view s, DWORD& id) {
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    if (s.empty()) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), id, base);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Builds a one-argument format: conversion 08lX becomes %08lX, and a LONG insert of -1 gives
// FFFFFFFF because its width of 32 bits goes along in arg.bits.
CString FormatOneInsert(const MessageInsert& insert, std::u16string_view printfConversion) {
    std::u16string fmt = u"%";
    fmt += printfConversion;
    std::u16string out;
    FormatArg arg;
    if (insert.isNumber) {
        if (insert.isUnsigned) {
            arg.kind = FormatArg::kUnsigned;
            // An unsigned 64-bit value above the signed range sits in the insert as a negative
            // number; the cast restores it.
            arg.u = static_cast<std::uint64_t>(insert.number);
        } else {
            arg.kind = FormatArg::kSigned;
            arg.i = insert.number;
        }
        arg.bits = insert.bits;
    } else {
        arg = MakeFormatArg(insert.text.View());
    }
    FormatInto(out, fmt, &arg, 1);
    return CString(std::move(out));
}

}  // namespace

MessageCatalog::MessageCatalog(std::filesystem::path folder, WORD defaultLanguage)
    : m_folder(std::move(folder)),
      m_defaultLanguage(defaultLanguage == 0 ? kEnglish : defaultLanguage) {}

std::filesystem::path MessageCatalog::FolderForMessageFile(const CString& messageFile) {
    CString path(messageFile);
    path.Replace(u'\\', u'/');
    const int slash = path.ReverseFind(u'/');
    // No separator means the current folder. A separator at position 0 is kept, so /Message.dll
    // gives /messages and not a relative path.
    const std::string folder =
        slash < 0 ? std::string(".") : path.Left(slash == 0 ? 1 : slash).ToUtf8();
    return std::filesystem::path(folder) / "messages";
}

std::map<DWORD, CString> MessageCatalog::Parse(std::string_view content) {
    std::map<DWORD, CString> table;
    if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
    while (!content.empty()) {
        std::size_t eol = content.find('\n');
        std::string_view line = content.substr(0, eol);
        // A last line without a line feed consumes all that is left; npos + 1 would wrap to 0 and
        // the loop would never end.
        content.remove_prefix(eol == std::string_view::npos ? content.size() : eol + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t i = 0;
        while (i < line.size() && IsBlank(line[i])) ++i;
        if (i == line.size() || line[i] == '#') continue;
        std::size_t idEnd = i;
        while (idEnd < line.size() && !IsBlank(line[idEnd])) ++idEnd;
        DWORD id = 0;
        if (!ParseId(line.substr(i, idEnd - i), id)) continue;
        std::size_t text = idEnd;
        while (text < line.size() && IsBlank(line[text])) ++text;
        // Blanks at the end of the text are kept. An id with nothing after it gets an empty text,
        // which lookups treat as found.
        table[id] = CString::FromUtf8(line.substr(text));
    }
    return table;
}

// The lock is held through the file read, so two threads asking for the same language read it
// once, while lookups in other languages wait. The shared pointer lets a caller go on using its
// table after Reload has cleared the map.
std::shared_ptr<const MessageCatalog::Table> MessageCatalog::Load(WORD lang) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_tables.find(lang);
    if (it != m_tables.end()) return it->second;
    std::shared_ptr<const Table> table;
    const std::filesystem::path file = m_folder / (std::to_string(lang) + ".txt");
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (!ec && size <= kMaxFileSize) {
        std::ifstream in(file, std::ios::binary);
        if (in) {
            std::string content((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
            if (!in.bad()) table = std::make_shared<const Table>(Parse(content));
        }
    }
    // A null table is stored too, so a missing file is not tried again at the next lookup.
    m_tables[lang] = table;
    return table;
}

bool MessageCatalog::HasLanguage(WORD lang) const {
    return Load(lang == 0 ? m_defaultLanguage : lang) != nullptr;
}

bool MessageCatalog::IsAvailable() const {
    return HasLanguage(m_defaultLanguage) || HasLanguage(kEnglish);
}

std::optional<CString> MessageCatalog::RawText(DWORD id, WORD lang) const {
    auto table = Load(lang == 0 ? m_defaultLanguage : lang);
    if (!table) return std::nullopt;
    auto it = table->find(id);
    if (it == table->end()) return std::nullopt;
    return it->second;
}

std::optional<CString> MessageCatalog::Text(DWORD id, WORD lang,
                                            std::span<const MessageInsert> inserts) const {
    // Resolved first so that the comparison with kEnglish sees the real language and an English
    // miss is not looked up twice.
    if (lang == 0) lang = m_defaultLanguage;
    std::optional<CString> raw = RawText(id, lang);
    if (!raw && lang != kEnglish) raw = RawText(id, kEnglish);
    if (!raw) return std::nullopt;
    return FormatInserts(raw->View(), inserts);
}

void MessageCatalog::Reload() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tables.clear();
}

// Works in a single pass: inserts go straight to the output and are not scanned again, so a
// percent sign inside an insert stays literal.
CString MessageCatalog::FormatInserts(std::u16string_view text,
                                      std::span<const MessageInsert> inserts) {
    std::u16string out;
    out.reserve(text.size() + 16);
    bool lineEnd = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c != u'%' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        const char16_t n = text[++i];
        if (n >= u'1' && n <= u'9') {
            // A following digit is taken as part of the number, so %10 is insert 10 and not insert
            // 1 with a zero after it. The first digit is at least 1, so index - 1 below cannot
            // wrap.
            std::size_t index = n - u'0';
            if (i + 1 < text.size() && text[i + 1] >= u'0' && text[i + 1] <= u'9')
                index = index * 10 + (text[++i] - u'0');
            std::u16string_view conversion = u"s";
            if (i + 1 < text.size() && text[i + 1] == u'!') {
                const std::size_t close = text.find(u'!', i + 2);
                if (close != std::u16string_view::npos) {
                    conversion = text.substr(i + 2, close - (i + 2));
                    // Leaves i on the closing mark; the loop's increment steps past it.
                    i = close;
                }
            }
            if (index <= inserts.size()) {
                const MessageInsert& insert = inserts[index - 1];
                // A plain insert uses its ready text, so a number does not reach the formatter
                // with a string conversion.
                if (conversion == u"s")
                    out += insert.text.View();
                else
                    out += FormatOneInsert(insert, conversion).View();
            }
            continue;
        }
        switch (n) {
            case u'0':
                lineEnd = false;
                // Ends the loop, which drops whatever follows %0.
                i = text.size();
                break;
            case u'n':
                out += u"\r\n";
                break;
            case u'r':
                out += u'\r';
                break;
            case u't':
                out += u'\t';
                break;
            case u'b':
                out += u' ';
                break;
            default:
                out += n;
                break;  // %% %. %! and any other character stand for themselves
        }
    }
    if (lineEnd) out += u"\r\n";
    return CString(std::move(out));
}

}  // namespace tessaron
