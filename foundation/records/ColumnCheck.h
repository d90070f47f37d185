// CColumnCheck: checks a value typed or posted for a column against the column's SQL type, its
// maximum length, and the optional sign, integer-digit and decimal limits. The server checks
// every posted form field with it; the browser form control checks each typed character with the
// same rules before it reaches the server. Plain value type, reentrant.
#pragma once

#include "foundation/records/FormRecords.h"
#include "platform/text/String.h"
#include "platform/text/Types.h"

class CColumnCheck {
public:
    // Results of the checks: 0 accepted, or one of these.
    static constexpr int kBadChar = -1001;        // no digit, "-" or "." in a number
    static constexpr int kBadSign = -1002;        // a minus sign where none may stand
    static constexpr int kBadPoint = -1003;       // a decimal point where none may stand
    static constexpr int kTooManyDigits = -1004;  // too many digits before the point
    static constexpr int kTooManyDecimals = -1005;
    static constexpr int kTooLong = -1006;  // text longer than the column

    // Sign flag, digit and decimal limits start unchecked (-1). The scale is the column's count
    // of digits after the point: a decimal or numeric column takes a point only when it is above
    // 0, and then at most that many digits after it.
    CColumnCheck(const CString& dataType, int maxLength, int scale = 0);
    virtual ~CColumnCheck() = default;

    BOOL IsNumeric() const;
    BOOL IsText() const;
    BOOL AllowsSign() const;
    BOOL AllowsDecimalPoint() const;

    // The character typed over the selection [start, end) of the text (the text before the key).
    // Selection ends outside the text are brought inside it.
    int CheckKey(const CString& text, int start, int end, char16_t character) const;
    int CheckChar(const CString& text, int start, int end, char16_t character) const {
        return CheckKey(text, start, end, character);
    }
    // The text typed from empty, character by character; the first refusal (kBadChar for a
    // text without a digit).
    int CheckNumber(const CString& text) const;
    int CheckLength(const CString& text) const;
    // CheckNumber for numeric types, CheckLength for text types, 0 for the others.
    int Check(const CString& text) const;
    // Check of the field's text; a refusal is thrown as the field error of its code (kErrValueType
    // to kErrValueTooLong) with the field's name as insert and its integer parameter as extra
    // value.
    void CheckField(const CBFormField& field) const;

    CString m_strDataType;
    int m_nMaxLength = -1;
    int m_nSign = -1;       // 0: no minus sign; any other value: allowed; -1: unchecked
    int m_nIntDigits = -1;  // digits before the point
    int m_nDecimals = -1;   // digits after the point
    int m_nScale = 0;       // digits after the point that a decimal or numeric column stores

private:
    // The decimal limit in force: the set limit, narrowed by the scale of a decimal column.
    int DecimalLimit() const;
    BOOL IsScaledType() const;
};
