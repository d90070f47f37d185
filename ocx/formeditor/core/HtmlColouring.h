// Colouring of a form page's source text: HTML with server script between "<%" and "%>" and
// client script inside SCRIPT elements. The source view colours one line at a time; the state at
// the end of a line is the only thing carried into the next, so a line's colours depend on its
// own text and the state the line before ended in.
//
// Thread safety: plain functions on values.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace lumira {

// Line state bits. Only those in kLineStateKept survive the end of a line.
namespace line_state {
inline constexpr std::uint32_t kInTag = 0x00000001;
inline constexpr std::uint32_t kEndTag = 0x00000002;
inline constexpr std::uint32_t kDoubleQuotedValue = 0x00000004;
inline constexpr std::uint32_t kSingleQuotedValue = 0x00000008;
inline constexpr std::uint32_t kTagNameExpected = 0x00000010;
inline constexpr std::uint32_t kAttributeNameExpected = 0x00000020;
inline constexpr std::uint32_t kValueExpected = 0x00000040;
inline constexpr std::uint32_t kHtmlComment = 0x00000080;
inline constexpr std::uint32_t kServerScript = 0x00001000;
inline constexpr std::uint32_t kServerString = 0x00002000;
inline constexpr std::uint32_t kServerComment = 0x00004000;
inline constexpr std::uint32_t kScriptStartTag = 0x00100000;
inline constexpr std::uint32_t kClientScript = 0x00200000;
inline constexpr std::uint32_t kClientLineComment = 0x00400000;
inline constexpr std::uint32_t kClientBlockComment = 0x00800000;
inline constexpr std::uint32_t kClientDoubleString = 0x01000000;
inline constexpr std::uint32_t kClientSingleString = 0x02000000;
inline constexpr std::uint32_t kLineStateKept = 0x03B030FF;
}  // namespace line_state

// Colour indices the colouring uses (0 to 5 belong to the editor itself).
namespace colour_index {
inline constexpr int kNormal = 2;
inline constexpr int kAttributeName = 6;
inline constexpr int kEventName = 7;
inline constexpr int kTagName = 8;
inline constexpr int kUnquotedValue = 9;  // also "="
inline constexpr int kTagOpen = 10;       // "<" and "</"
inline constexpr int kTagClose = 11;      // ">" and "/>"
inline constexpr int kUnknownName = 12;
inline constexpr int kQuotedValue = 17;
inline constexpr int kHtmlComment = 19;
inline constexpr int kNbsp = 20;
inline constexpr int kServerDelimiter = 27;
inline constexpr int kServerComment = 28;
inline constexpr int kServerString = 29;
inline constexpr int kServerKeyword = 30;
inline constexpr int kClientComment = 31;
inline constexpr int kClientString = 32;
inline constexpr int kClientKeyword = 33;
}  // namespace colour_index

// A block colours the line from its position up to the next block's position.
struct TextBlock {
    int charPos = 0;
    int colorIndex = 0;
    friend bool operator==(const TextBlock&, const TextBlock&) = default;
};

// Colours one line starting in state `cookie` and returns the state at its end (masked with
// kLineStateKept). Blocks are appended to `blocks` when given, in ascending position; a block at
// the position of the one before replaces it. With `blocks` null only the state is computed.
// The caller may keep `blocks` between lines, so that colouring allocates nothing once warm.
std::uint32_t ParseHtmlLine(std::uint32_t cookie, std::u16string_view line,
                            std::vector<TextBlock>* blocks);

// Vocabulary lookups, without regard to ASCII letter case; a word over 99 characters is in none.
bool IsVBScriptKeyword(std::u16string_view word);
bool IsJScriptKeyword(std::u16string_view word);
bool IsHtmlAttribute(std::u16string_view word);
bool IsHtmlEvent(std::u16string_view word);
bool IsHtmlTag(std::u16string_view word);
// The same comparison against one lower-case constant.
bool IsWord(std::u16string_view word, std::string_view lowerCaseConstant);

// What a colour index paints: an RGB value or one of the desktop's colours.
enum class SystemColour { kNone, kWindow, kWindowText, kScrollBar, kButtonFace };
struct ColourSpec {
    SystemColour system = SystemColour::kNone;  // kNone: use rgb
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const ColourSpec&, const ColourSpec&) = default;
};
ColourSpec GetColor(int index);
ColourSpec GetBackColor(int index);

}  // namespace lumira
