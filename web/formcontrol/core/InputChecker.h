// CInputChecker: the column-type check of one typed key (CColumnCheck with the field's display
// format: sign rule, integer digits, decimals) and the number formatter that calculated fields
// are written with. Lives for one key press or one formatted number.
#pragma once

#include "foundation/records/ColumnCheck.h"

namespace pelto {

class CInputChecker : public CColumnCheck {
public:
    CInputChecker(const CString& dataType, int maxLength, int scale = 0)
        : CColumnCheck(dataType, maxLength, scale) {}

    // Format text: "+" (no minus sign) or "-" (minus sign allowed) first, then the integer digits,
    // then "." and the decimals; a part left out stays unchecked. The column type's limits then
    // fill in what the format leaves open, and a format never widens them.
    void SetFormat(const CString& format);
    // TRUE when the character may replace the selection [start, end) of the text: numeric columns
    // by the column check, text columns by length; other columns (dates ...) take no typed key.
    BOOL CheckKey(const CString& text, int start, int end, char16_t character) const;
    // The text with the selection replaced by one character still fits the column.
    BOOL CheckLength(const CString& text, int start, int end) const;
    using CColumnCheck::CheckLength;
    // "%.<decimals>f", or the plain conversion of the number when the decimals are unchecked.
    CString FormatNumber(double value) const;

    // The decimals a number of the column shows: the field's format's, else the column's
    // declared scale (2 for money); -1 for as many as the number has.
    static int ShownDecimals(const CBColumn& column, const CString& format = CString());
};

}  // namespace pelto
