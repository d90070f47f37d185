/*
 * Swaps server blocks for numbered placeholders before a page is loaded and puts them back after
 * it is serialised. Protect walks the page once, tracking whether it stands in text, a tag, a
 * comment or a special element, and stores the replaced blocks in m_blocks, where a block's index
 * is the number in its token. It then records attribute spellings in m_spellings. Unprotect and
 * MissingBlocks read what the last Protect call stored, so they belong after it on the same guard.
 * Both find tokens through ForEachToken, and both directions find names through
 * ForEachAttributeName.
 */
#include "ocx/formeditor/core/MarkupGuard.h"

#include <cctype>
#include <random>
#include <utility>

namespace lumira {
namespace {

// The context decides a block's placeholder: a comment in kText, no placeholder in kRawText, and a
// bare token in the other three.
enum class Context { kText, kTag, kComment, kRawText, kEscapableText };

// `lower` must already be lower case, since only `text` is folded. `pos` must not exceed the
// text's size, or the unsigned subtraction wraps and the length check passes wrongly.
bool StartsWithNoCase(std::string_view text, std::size_t pos, std::string_view lower) {
    if (text.size() - pos < lower.size()) return false;
    for (std::size_t k = 0; k < lower.size(); ++k) {
        if (std::tolower(static_cast<unsigned char>(text[pos + k])) != lower[k]) return false;
    }
    return true;
}

// Decides whether "<" opens a tag: "<b" does, while "a < b" stays text.
bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Quotes are not in this set, so a stray quote where a name is expected is taken as part of the
// name.
bool EndsAttributeName(char c) {
    return c == '=' || c == '>' || c == '/' || std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Calls `visit(position, length)` for every attribute name of every tag in `html`, skipping
// comments and the text of script, style, textarea and title elements.
template <class Visit>
void ForEachAttributeName(std::string_view html, Visit visit) {
    // The scan holds a view of the caller's string while `visit` may edit that string, so a
    // visitor has to keep its length, as Unprotect does.
    std::size_t i = 0;
    const std::size_t n = html.size();
    while (i < n) {
        // compare clamps its count at the end of the view, so a tail shorter than four characters
        // just compares unequal. An unclosed comment ends the scan.
        if (html.compare(i, 4, "<!--") == 0) {
            const std::size_t end = html.find("-->", i + 4);
            i = end == std::string_view::npos ? n : end + 3;
            continue;
        }
        // End tags and declarations fail the letter test and are stepped over one character at a
        // time, so no names are reported from them.
        if (html[i] != '<' || i + 1 >= n || !IsAsciiLetter(html[i + 1])) {
            ++i;
            continue;
        }
        ++i;
        const std::size_t nameStart = i;
        while (i < n && std::isalnum(static_cast<unsigned char>(html[i]))) ++i;
        const std::string tag = Lower(html.substr(nameStart, i - nameStart));
        while (i < n && html[i] != '>') {
            if (EndsAttributeName(html[i])) {
                ++i;
                continue;
            }
            const std::size_t start = i;
            while (i < n && !EndsAttributeName(html[i])) ++i;
            // For "<td width=100>" this reports position 4, length 5. The value is skipped
            // afterwards, so words inside it are not mistaken for names.
            visit(start, i - start);
            while (i < n && std::isspace(static_cast<unsigned char>(html[i]))) ++i;
            // A name without a value leaves `i` at the next name or at ">", where the outer loop
            // carries on.
            if (i >= n || html[i] != '=') continue;
            ++i;
            while (i < n && std::isspace(static_cast<unsigned char>(html[i]))) ++i;
            if (i < n && (html[i] == '"' || html[i] == '\'')) {
                // Looking for the same quote character lets a value contain ">" or the other kind
                // of quote. An unclosed value runs to the end of the text.
                const std::size_t close = html.find(html[i], i + 1);
                i = close == std::string_view::npos ? n : close + 1;
            } else {
                // "/" does not end an unquoted value, so in href=a/b the "b" is not reported as a
                // name.
                while (i < n && html[i] != '>' &&
                       !std::isspace(static_cast<unsigned char>(html[i])))
                    ++i;
            }
        }
        // Markup inside these elements is plain text, and a name-like word there must not be
        // respelt. The scan stops on the closing tag, which the main loop then passes over.
        if (tag == "script" || tag == "style" || tag == "textarea" || tag == "title") {
            const std::string closing = "</" + tag;
            while (i < n && !(html[i] == '<' && StartsWithNoCase(html, i, closing))) ++i;
        }
    }
}

// The form markup's own attributes as its pages spell them; the engine writes every name in
// lower case.
constexpr std::string_view kMarkupSpellings[] = {
    "formDataSrc",  "formDataTag",  "formDataFormat",  "UpdateTaskName",    "inputType",
    "buttonType",   "GRIDROWCHECK", "formBindTable",   "gridHeadRows",      "gridDynamicRows",
    "gridInitRows", "FORMGRID",     "selectBindTable", "selectValueColumn", "selectDisplayColumn"};

}  // namespace

std::string CMarkupGuard::NewNonce() {
    // Sixteen digits with sixteen choices each give 64 bits, which makes a clash with page text
    // very unlikely; Protect still checks for one.
    std::random_device device;
    std::uniform_int_distribution<int> digit(0, 15);
    std::string nonce;
    for (int k = 0; k < 16; ++k) nonce += "0123456789abcdef"[digit(device)];
    return nonce;
}

// The trailing "z" keeps one token from being the start of another (1z, 12z).
std::string CMarkupGuard::Token(std::size_t index) const {
    // With nonce "k7", block 12 becomes "lumira-k7-12z". ForEachToken parses exactly this form, so
    // the two must change together.
    return "lumira-" + m_nonce + "-" + std::to_string(index) + "z";
}

std::optional<std::string> CMarkupGuard::Protect(std::string_view page) {
    // Emptied before the clash check, so a refused page leaves the guard with no blocks.
    m_blocks.clear();
    if (page.find("lumira-" + m_nonce + "-") != std::string_view::npos) return std::nullopt;

    std::string out;
    out.reserve(page.size());
    Context context = Context::kText;
    std::string tagName;  // lower case, of the tag being read
    // Keeps "</script>" from being treated as the start of script text once its ">" is reached.
    bool endTag = false;
    char quote = 0;               // the quote of the attribute value being read, if any
    std::string_view closingTag;  // "</script" and the like, for raw and escapable text

    std::size_t i = 0;
    // Copies `mark` when the page continues with it and moves to `next`.
    auto take = [&](std::string_view mark, Context next) {
        // On a mismatch nothing is copied or moved, so the caller can go on to test the same
        // character for something else.
        if (page.compare(i, mark.size(), mark) != 0) return false;
        out += mark;
        i += mark.size();
        context = next;
        return true;
    };
    while (i < page.size()) {
        // Tested ahead of the context, so a block is recognised within quoted values and comments
        // too, and quotes or ">" inside it never alter the context. An unclosed block extends to
        // the end of the page.
        if (page.compare(i, 2, "<%") == 0) {
            const std::size_t close = page.find("%>", i + 2);
            const std::size_t end = close == std::string_view::npos ? page.size() : close + 2;
            const std::string_view text = page.substr(i, end - i);
            // Although copied unchanged, the block is still passed over whole, so a "</script"
            // inside it does not end the element.
            if (context == Context::kRawText) {
                out += text;
            } else {
                // A comment placeholder is possible only between elements: inside a page comment
                // its "-->" would close that comment early. The last field remembers an ="" that
                // belongs to the page, so Unprotect can tell it from one added by the engine.
                Block block{std::string(text), context == Context::kText,
                            page.compare(end, 3, "=\"\"") == 0};
                // The token takes the index the block is about to get, so it must be built before
                // the push. "<p><%=x%></p>" becomes "<p><!--lumira-k7-0z--></p>", and "<td
                // <%=x%>>" becomes "<td lumira-k7-0z>".
                const std::string token = Token(m_blocks.size());
                out += block.asComment ? "<!--" + token + "-->" : token;
                m_blocks.push_back(std::move(block));
            }
            i = end;
            continue;
        }
        const char c = page[i];
        switch (context) {
            case Context::kText:
                // Has to come before the tag test, which also accepts "<!" and would read a
                // comment as a tag.
                if (take("<!--", Context::kComment)) continue;
                if (c == '<' && i + 1 < page.size() &&
                    (IsAsciiLetter(page[i + 1]) || page[i + 1] == '/' || page[i + 1] == '!' ||
                     page[i + 1] == '?')) {
                    context = Context::kTag;
                    endTag = page[i + 1] == '/';
                    tagName.clear();
                    quote = 0;
                    out += c;
                    ++i;
                    // The slash is consumed here so that the name loop below starts on the first
                    // letter of the name.
                    if (endTag) {
                        out += '/';
                        ++i;
                    }
                    while (i < page.size() && (std::isalnum(static_cast<unsigned char>(page[i])))) {
                        tagName += char(std::tolower(static_cast<unsigned char>(page[i])));
                        out += page[i++];
                    }
                    continue;
                }
                break;
            case Context::kTag:
                // Inside a value only the matching quote has meaning, so a ">" there does not
                // close the tag.
                if (quote != 0) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    context = Context::kText;
                    if (!endTag && (tagName == "script" || tagName == "style")) {
                        context = Context::kRawText;
                        // The closing mark leaves out ">", so an end tag with spaces before its
                        // ">" is found as well.
                        closingTag = tagName == "script" ? "</script" : "</style";
                    } else if (!endTag && (tagName == "textarea" || tagName == "title")) {
                        context = Context::kEscapableText;
                        closingTag = tagName == "textarea" ? "</textarea" : "</title";
                    }
                }
                break;
            case Context::kComment:
                if (take("-->", Context::kText)) continue;
                break;
            case Context::kRawText:
            case Context::kEscapableText:
                if (c == '<' && StartsWithNoCase(page, i, closingTag)) {
                    // Nothing is copied and `i` stays put. The next round sees the same "<" as
                    // text and opens the end tag, so the scan still advances.
                    context = Context::kText;
                    continue;  // read again as the end tag
                }
                break;
        }
        out += c;
        ++i;
    }
    // The first spelling of each attribute name in the page, else the markup's own; a name the
    // page also writes in lower case keeps the lower case (a page given back unchanged must be
    // the page).
    m_spellings.clear();
    // Run on the protected text, where quotes and ">" of server blocks are already out of the way
    // in tags. A token standing as a name is itself lower case and maps to itself.
    ForEachAttributeName(out, [&](std::size_t pos, std::size_t length) {
        const std::string_view name = std::string_view(out).substr(pos, length);
        const std::string lower = Lower(name);
        // With onClick and later ONCLICK, the first is kept. If onclick occurs anywhere as well,
        // it overwrites either one.
        if (name == lower) {
            m_spellings[lower] = lower;
        } else {
            m_spellings.try_emplace(lower, name);
        }
    });
    // Added last and without overwriting, so a spelling found in the page wins over the built-in
    // one.
    for (std::string_view name : kMarkupSpellings) m_spellings.try_emplace(Lower(name), name);
    return out;
}

// Names are respelt while the tokens still stand in for the blocks; doing it after the blocks are
// back would let markup inside server script be altered.
std::string CMarkupGuard::Unprotect(std::string_view serialised) const {
    std::string out(serialised);
    // Names the engine wrote in lower case get the page's spelling back; the length stays.
    ForEachAttributeName(out, [&](std::size_t pos, std::size_t length) {
        const std::string_view name = std::string_view(out).substr(pos, length);
        // A name that still has a capital was not lowered by the engine and stays as it is.
        if (name != Lower(name)) return;
        const auto spelling = m_spellings.find(std::string(name));
        if (spelling != m_spellings.end()) out.replace(pos, length, spelling->second);
    });
    // One pass over the placeholders: a comment placeholder goes back with its comment marks, a
    // token the engine wrote as an attribute name with its empty value.
    std::string result;
    result.reserve(out.size());
    // End of the part of `out` already written or replaced; text between it and the next
    // placeholder is copied unchanged.
    std::size_t copied = 0;
    ForEachToken(out, [&](std::size_t pos, std::size_t end, std::size_t k) {
        const Block& block = m_blocks[k];
        const std::string_view text(out);
        std::size_t from = pos;
        std::size_t to = end;
        // The test on `pos` keeps the subtraction from wrapping, and the one on `copied` keeps the
        // marks from reaching back into text already used. Without both marks around it, just the
        // token is replaced.
        if (block.asComment && pos >= 4 && text.substr(pos - 4, 4) == "<!--" &&
            text.substr(end, 3) == "-->" && pos - 4 >= copied) {
            from = pos - 4;
            to = end + 3;
        } else if (!block.asComment && !block.followedByEmptyValue &&
                   text.substr(end, 3) == "=\"\"") {
            // Serialised as "<td lumira-k7-0z="">", the tag returns to "<td <%=x%>>". Had the page
            // written ="" itself, it would stay.
            to = end + 3;
        }
        result.append(text.substr(copied, from - copied));
        result += block.text;
        copied = to;
    });
    result.append(std::string_view(out).substr(copied));
    return result;
}

// A token occurring twice counts as present once, and a comment placeholder counts even without
// its marks. Blocks in script or style were never stored, so they are not reported.
std::vector<std::string> CMarkupGuard::MissingBlocks(std::string_view serialised) const {
    std::vector<bool> present(m_blocks.size(), false);
    ForEachToken(serialised, [&](std::size_t, std::size_t, std::size_t k) { present[k] = true; });
    std::vector<std::string> missing;
    for (std::size_t k = 0; k < m_blocks.size(); ++k) {
        if (!present[k]) missing.push_back(m_blocks[k].text);
    }
    return missing;
}

// Accepts the prefix, at least one digit, a "z" and an index within m_blocks; anything else that
// begins like a token is left as ordinary text.
template <class Visit>
void CMarkupGuard::ForEachToken(std::string_view text, Visit visit) const {
    const std::string prefix = "lumira-" + m_nonce + "-";
    std::size_t pos = text.find(prefix);
    while (pos != std::string_view::npos) {
        std::size_t end = pos + prefix.size();
        std::size_t index = 0;
        bool digits = false;
        // Reading stops once the index leaves the range, so a long run of digits cannot overflow
        // it. With 3 blocks, "12z" reads 1, then 12, and is rejected; with no blocks, no digit is
        // read and nothing is visited.
        while (end < text.size() && text[end] >= '0' && text[end] <= '9' &&
               index < m_blocks.size()) {
            index = index * 10 + static_cast<std::size_t>(text[end] - '0');
            digits = true;
            ++end;
        }
        if (digits && end < text.size() && text[end] == 'z' && index < m_blocks.size()) {
            visit(pos, end + 1, index);
            pos = text.find(prefix, end + 1);
        } else {
            // Resumes one character further on, so a genuine token beginning within the rejected
            // text is still found.
            pos = text.find(prefix, pos + 1);
        }
    }
}

}  // namespace lumira
