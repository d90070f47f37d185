// CColumnCheck: whether a text fits a column of an SQL type: the characters of a number, its sign,
// decimal point and digit counts, or the length of a text. The browser form control checks typed
// keys with the same rules.
#pragma once

#include "foundation/records/FormRecords.h"
#include "platform/text/String.h"

class CColumnCheck {
public:
    // Sign and digit limits start unset (-1): negatives allowed, any number of digits.
    CColumnCheck(const CString& dataType, int maxLength);
    virtual ~CColumnCheck() = default;

    BOOL IsNumeric() const;
    BOOL IsText() const;
    BOOL AllowsSign() const;
    BOOL AllowsDecimalPoint() const;

    // 0, or -1001 a character that is no part of a number, -1002 a minus sign not allowed there,
    // -1003 a decimal point not allowed, -1004 too many integer digits, -1005 too many decimals.
    // `text` is the text before the key; the character replaces [selStart, selEnd).
    int CheckKey(const CString& text, int selStart, int selEnd, char16_t ch) const;
    int CheckNumber(const CString& text) const;
    // -1006 when the text is longer than the column.
    int CheckLength(const CString& text) const;
    int Check(const CString& text) const;
    // Throws the error of Check's result (0xC0021012 .. 0xC0021017) with the field's name and,
    // as extra value, its integer parameter.
    void CheckField(const CBFormField& field) const;

    CString m_strDataType;
    int m_nMaxLength = -1;
    int m_nSign = -1;  // 0 refuses negative numbers
    int m_nIntegerDigits = -1;
    int m_nDecimals = -1;
};
