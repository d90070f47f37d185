// The source view's lines. A page's lines end at CR LF, or at LF alone in a page that holds no
// CR LF (pages written on this system); the other break characters stay inside their line. An
// editor widget breaks lines at those characters (and at U+2028, U+2029), so a line is shown with
// each of them mapped to a private-use character, and a private-use character of the mapping that
// the page itself holds is shown behind an escape, U+E000: the mapping is reversible for every
// text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumira {

enum class LineEnd { kCrLf, kLf };

// How the text ends its lines: LF when it holds an LF but no CR LF; CR LF otherwise (also for a
// text of one line).
LineEnd LineEndOf(std::u16string_view text);

// Split at every line end; the rest after the last one (maybe empty) is the last line.
std::vector<std::u16string> SplitLines(std::u16string_view text, LineEnd end = LineEnd::kCrLf);
// The lines joined with the line end.
std::u16string JoinLines(const std::vector<std::u16string>& lines, LineEnd end = LineEnd::kCrLf);

// A page line as the editor shows it, and back.
std::u16string ToDisplayLine(std::u16string_view line);
std::u16string FromDisplayLine(std::u16string_view shown);
// For every character of FromDisplayLine(shown), the position in `shown` where it begins, and
// one more entry: shown's length.
std::vector<int> DisplayPositions(std::u16string_view shown);

}  // namespace lumira
