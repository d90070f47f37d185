/*
 * Turns the strings that list controls work with into choices, button kinds, check states, row
 * orders and column widths, and back. The functions keep no state between calls. Two pairs must
 * stay in step: CheckCellText writes the letters that the cell tests read, and FormatColumnWidths
 * writes the commas that StoredColumnWidth counts.
 */
#include "ui/core/ListRules.h"

#include <algorithm>
#include <numeric>

namespace zintab {

std::vector<CString> SplitChoices(const CString& list) {
    std::vector<CString> choices;
    int start = 0;
    // For "a|b|" the bars are at 1 and 3, giving "a" and "b"; the search from 4 then finds
    // nothing.
    for (int bar = list.Find(u'|'); bar >= 0; bar = list.Find(u'|', start)) {
        choices.push_back(list.Mid(start, bar - start));
        start = bar + 1;
    }
    return choices;
}

bool IsSwitchList(const CString& list) {
    return list.CompareNoCase(u"true|false|") == 0 || list.CompareNoCase(u"false|true|") == 0;
}

int ButtonTypeOf(int type) {
    // Tested first, so 0x01 together with 0x04 gives 0. kPropEditable alone gives no button.
    if (type & kPropDropDown) return 0;
    if (type & kPropBrowseMask) return 1;
    return -1;
}

bool IsCheckedCell(const CString& text) {
    return text.CompareNoCase(u"Y") == 0;
}

bool IsCheckEnabledCell(const CString& text) {
    // Only the exact lower-case letters mean disabled, so an empty cell or any other text counts
    // as enabled.
    return !(text == u"y" || text == u"n");
}

CString CheckCellText(bool checked, bool enabled) {
    if (enabled) return checked ? CString(u"Y") : CString(u"N");
    return checked ? CString(u"y") : CString(u"n");
}

CString EnableCellText(const CString& text, bool enable) {
    CString t = text.IsEmpty() ? CString(u"N") : text;
    return enable ? t.MakeUpper() : t.MakeLower();
}

int CompareCodeUnits(std::u16string_view a, std::u16string_view b) {
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::vector<int> SortOrder(const std::vector<std::u16string_view>& texts, bool ascending) {
    std::vector<int> order(texts.size());
    std::iota(order.begin(), order.end(), 0);
    if (ascending) {
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return texts[a] < texts[b]; });
    } else {
        // The operands are swapped instead of reversing an ascending result, which would also turn
        // round rows with equal texts. For "b", "a", "b" this gives 0, 2, 1.
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return texts[b] < texts[a]; });
    }
    return order;
}

CString FormatColumnWidths(const std::vector<int>& widths) {
    CString text;
    for (int w : widths) text.AppendFormat(CString(u"%d,"), w);
    return text;
}

int StoredColumnWidth(const CString& text, int column) {
    if (column < 0) return 0;
    int start = 0;
    // Steps over `column` commas. In "120,80,200," column 1 starts at 4 and ends at 6, giving
    // "80"; column 3 starts at the end of the text, so its field is empty and gives 0.
    for (int i = 0; i < column; ++i) {
        const int comma = text.Find(u',', start);
        if (comma < 0) return 0;
        start = comma + 1;
    }
    const int end = text.Find(u',', start);
    const CString field = end < 0 ? text.Mid(start) : text.Mid(start, end - start);
    // As atoi: optional blanks and sign, then the leading digits.
    int i = 0;
    while (i < field.GetLength() && (field[i] == u' ' || field[i] == u'\t')) ++i;
    bool negative = false;
    if (i < field.GetLength() && (field[i] == u'-' || field[i] == u'+'))
        negative = field[i++] == u'-';
    long long value = 0;
    for (; i < field.GetLength() && field[i] >= u'0' && field[i] <= u'9'; ++i) {
        value = value * 10 + (field[i] - u'0');
        // Tested after each digit, so `value` stays far from overflow however long the field is.
        if (value > 1000000) return 0;  // no column is that wide: not a width of ours
    }
    return static_cast<int>(negative ? -value : value);
}

int AutoSizeWidth(int contentWidth, int headerWidth) {
    return std::max({contentWidth, headerWidth, kMinColumnWidth});
}

}  // namespace zintab
