// CVariantValue: a holder of one VARIANT with its text conversion.
#pragma once

#include "platform/variant/ComVariant.h"

class CVariantValue {
public:
    explicit CVariantValue(const VARIANT& value);
    virtual ~CVariantValue();

    // Text as is; a date through FormatDateTime when a pattern is given; any other value by the
    // standard conversion (empty when it has none). Trailing white space is cut.
    CString ToString(const CString* pattern = nullptr) const;

    VARIANT m_value;
};
