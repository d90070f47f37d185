/*
 * Keeps one variant and turns it into text by a route chosen from its type, with the same trailing
 * trim after each route.
 */
#include "platform/variant/VariantValue.h"

#include "platform/time/FormatDateTime.h"

CVariantValue::CVariantValue(const VARIANT& value) : m_value(value) {}

CVariantValue::~CVariantValue() {
    m_value.Clear();
}

CString CVariantValue::ToString(const CString* pattern) const {
    CString text;
    if (m_value.vt == VT_BSTR) {
        text = m_value.bstrVal;
    } else if (m_value.vt == VT_DATE && pattern) {
        text = FormatDateTime(COleDateTime(m_value.date), *pattern);
    } else {
        // Converts into a separate variant, so m_value keeps its type.
        CComVariant copy;
        if (copy.ChangeType(VT_BSTR, &m_value) == S_OK) text = copy.bstrVal;
    }
    text.TrimRight();
    return text;
}
