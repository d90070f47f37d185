// Text rules of the list controls without a window: property choice lists and button kinds,
// check cells, the sort order of a column, and the column-width string kept in the profile.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/text/String.h"

namespace zintab {

// --- Property rows --------------------------------------------------------------------------
// Type bits of a property row.
inline constexpr int kPropDropDown = 0x01;
inline constexpr int kPropEditable = 0x02;
inline constexpr int kPropBrowseMask = 0x04 | 0x08 | 0x10;

// Every piece of the list followed by "|" is a choice, in order; text after the last "|" is
// ignored ("a|b" offers only a; "||" offers two empty choices).
std::vector<CString> SplitChoices(const CString& list);
// "true|false|" or "false|true|", without regard to case.
bool IsSwitchList(const CString& list);
// 0 drop-down (wins), 1 browse, -1 no button.
int ButtonTypeOf(int type);

// --- Check cells ----------------------------------------------------------------------------
// "Y" checked, "N" unchecked, lower case when the box is disabled; an empty cell is an enabled,
// unchecked box.
bool IsCheckedCell(const CString& text);
bool IsCheckEnabledCell(const CString& text);
CString CheckCellText(bool checked, bool enabled);
// The cell text with the box enabled (upper case) or disabled (lower case); "N" when empty.
CString EnableCellText(const CString& text, bool enable);

// --- Sort order -----------------------------------------------------------------------------
// Compares by UTF-16 code unit (so upper case sorts before lower case, and a text sorts after
// every text it begins with).
int CompareCodeUnits(std::u16string_view a, std::u16string_view b);
// The row order that sorts `texts` by code unit, ascending or descending, keeping rows with equal
// texts in their present order: result[i] is the present index of the row that goes to place i.
std::vector<int> SortOrder(const std::vector<std::u16string_view>& texts, bool ascending);

// --- Column widths --------------------------------------------------------------------------
// Stored widths below this are not used: the column is sized to its contents instead.
inline constexpr int kMinColumnWidth = 70;
// "120,80,200," for widths 120, 80, 200 (a comma after every number).
CString FormatColumnWidths(const std::vector<int>& widths);
// The number in the comma-separated field `column` (from 0); 0 when missing, empty or not a number.
int StoredColumnWidth(const CString& text, int column);
// The width an auto-sized column gets: the larger of content and header width, at least 70.
int AutoSizeWidth(int contentWidth, int headerWidth);

}  // namespace zintab
