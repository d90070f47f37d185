/*
 * Converts page text to separate lines and each line to a form without break characters, and back
 * again. LineEndOf picks the separator; SplitLines and JoinLines must then be given the same one
 * for the text to return unchanged. The display functions share one mapping table and one escape
 * rule, and DisplayPositions has to read escapes just as FromDisplayLine does.
 */
#include "ocx/formeditor/core/SourceLines.h"

namespace lumira {

namespace {

constexpr char16_t kEscape = u'\uE000';

// A character the editor would break a line at, and what it is shown as.
struct Mapped {
    char16_t page;
    char16_t shown;
};
// Reversible only while the values in each column are distinct and no shown character equals the
// escape.
constexpr Mapped kMapped[] = {
    {u'\r', u'\uE00D'}, {u'\n', u'\uE00A'}, {u'\u2028', u'\uE028'}, {u'\u2029', u'\uE029'}};

// True for the escape too, so an escape in the page is itself escaped, by doubling it.
bool IsShownForm(char16_t c) {
    if (c == kEscape) return true;
    for (const Mapped& m : kMapped) {
        if (m.shown == c) return true;
    }
    return false;
}

}  // namespace

LineEnd LineEndOf(std::u16string_view text) {
    const bool lf = text.find(u'\n') != std::u16string_view::npos;
    // One CR LF anywhere decides for CR LF: in "a\nb\r\nc" the lone LF stays inside the first
    // line.
    return lf && text.find(u"\r\n") == std::u16string_view::npos ? LineEnd::kLf : LineEnd::kCrLf;
}

namespace {
std::u16string_view Break(LineEnd end) {
    return end == LineEnd::kLf ? std::u16string_view(u"\n") : std::u16string_view(u"\r\n");
}
}  // namespace

std::vector<std::u16string> SplitLines(std::u16string_view text, LineEnd end) {
    const std::u16string_view separator = Break(end);
    std::vector<std::u16string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        if (at == std::u16string_view::npos) {
            // Reached exactly once, so there is at least one line: empty text gives one empty
            // line, and n separators give n + 1 lines.
            lines.emplace_back(text.substr(start));
            return lines;
        }
        lines.emplace_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

std::u16string JoinLines(const std::vector<std::u16string>& lines, LineEnd end) {
    std::u16string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += Break(end);
        text += lines[i];
    }
    return text;
}

std::u16string ToDisplayLine(std::u16string_view line) {
    std::u16string shown;
    shown.reserve(line.size());
    for (char16_t c : line) {
        // Without the escape, a U+E00D of the page would come back as a CR.
        if (IsShownForm(c)) {
            shown += kEscape;
            shown += c;
            continue;
        }
        char16_t out = c;
        for (const Mapped& m : kMapped) {
            if (m.page == c) out = m.shown;
        }
        shown += out;
    }
    return shown;
}

std::u16string FromDisplayLine(std::u16string_view shown) {
    std::u16string line;
    line.reserve(shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const char16_t c = shown[i];
        // An escape counts only before a character that needs one: U+E000 U+E00D gives U+E00D, not
        // CR. Any other escape, also one at the end, is kept as text.
        if (c == kEscape && i + 1 < shown.size() && IsShownForm(shown[i + 1])) {
            line += shown[++i];
            continue;
        }
        char16_t out = c;
        for (const Mapped& m : kMapped) {
            if (m.shown == c) out = m.page;
        }
        line += out;
    }
    return line;
}

std::vector<int> DisplayPositions(std::u16string_view shown) {
    std::vector<int> positions;
    positions.reserve(shown.size() + 1);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        positions.push_back(static_cast<int>(i));
        // An escaped pair is one page character, so its second half gets no entry. Example: U+E000
        // U+E00D x gives 0, 2, 3.
        if (shown[i] == kEscape && i + 1 < shown.size() && IsShownForm(shown[i + 1])) ++i;
    }
    positions.push_back(static_cast<int>(shown.size()));
    return positions;
}

}  // namespace lumira
