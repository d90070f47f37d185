// CComVariant: a tagged value of one of the platform's VARTYPEs, and ChangeType, the coercion
// between them. Text conversions are locale-free: numbers use '.', dates read and write
// "YYYY-MM-DD HH:MM:SS" (date only at midnight, time only on 1899-12-30), booleans are -1/0 as
// numbers and "True"/"False" as text. Numbers to integers round half to even; a value that does
// not fit gives DISP_E_OVERFLOW, text that is not a value DISP_E_TYPEMISMATCH, and the variant is
// left unchanged on failure.
#pragma once

#include <cstdint>

#include "platform/text/String.h"
#include "platform/text/Types.h"
#include "platform/time/OleDateTime.h"

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
};

// Currency: a fixed-point number, the value times 10000.
struct CY {
    std::int64_t int64 = 0;
    friend bool operator==(const CY&, const CY&) = default;
};

// A 96-bit unsigned integer (Hi32:Lo64) scaled down by 10^scale (0..28), negative when sign has
// DECIMAL_NEG set.
struct DECIMAL {
    USHORT wReserved = 0;
    BYTE scale = 0;
    BYTE sign = 0;
    ULONG Hi32 = 0;
    ULONGLONG Lo64 = 0;
};
inline constexpr BYTE DECIMAL_NEG = 0x80;

class CComVariant {
public:
    CComVariant() : llVal(0) {}
    CComVariant(bool b) : vt(VT_BOOL), llVal(0) { boolVal = b ? VARIANT_TRUE : VARIANT_FALSE; }
    CComVariant(short v) : vt(VT_I2), llVal(0) { iVal = v; }
    CComVariant(int v) : vt(VT_I4), llVal(0) { lVal = v; }
    // `long` is 64 bits here: values outside 32 bits become VT_I8 instead of being cut.
    CComVariant(long v);
    CComVariant(long long v) : vt(VT_I8), llVal(v) {}
    CComVariant(unsigned short v) : vt(VT_UI2), llVal(0) { uiVal = v; }
    CComVariant(unsigned int v) : vt(VT_UI4), llVal(0) { ulVal = v; }
    CComVariant(unsigned long v);
    CComVariant(unsigned long long v) : vt(VT_UI8), llVal(0) { ullVal = v; }
    CComVariant(char v) : vt(VT_I1), llVal(0) { cVal = v; }
    CComVariant(signed char v) : vt(VT_I1), llVal(0) { cVal = static_cast<char>(v); }
    CComVariant(BYTE v) : vt(VT_UI1), llVal(0) { bVal = v; }
    CComVariant(float v) : vt(VT_R4), llVal(0) { fltVal = v; }
    CComVariant(double v) : vt(VT_R8), llVal(0) { dblVal = v; }
    CComVariant(const CString& s) : vt(VT_BSTR), llVal(0), bstrVal(s) {}
    CComVariant(const char16_t* s) : vt(VT_BSTR), llVal(0), bstrVal(s) {}
    CComVariant(const CY& cy) : vt(VT_CY), llVal(0) { cyVal = cy; }
    CComVariant(const DECIMAL& d) : vt(VT_DECIMAL), llVal(0) { decVal = d; }
    CComVariant(const COleDateTime& d) : vt(VT_DATE), llVal(0) { date = d.m_dt; }
    // A 32-bit value of the given type: VT_I4, VT_ERROR, VT_INT, VT_UI4, VT_UINT, VT_BOOL or any
    // type the value converts to; an impossible request gives VT_ERROR with E_INVALIDARG.
    CComVariant(LONG v, VARTYPE vtSrc);
    static CComVariant FromDate(DATE d) {
        CComVariant v;
        v.vt = VT_DATE;
        v.date = d;
        return v;
    }
    static CComVariant Null() {
        CComVariant v;
        v.vt = VT_NULL;
        return v;
    }

    void Clear() {
        vt = VT_EMPTY;
        llVal = 0;
        decVal = DECIMAL();
        bstrVal.Empty();
    }

    HRESULT ChangeType(VARTYPE vtNew, const CComVariant* pSrc = nullptr);
    // The value as text (empty for VT_EMPTY/VT_NULL or when it has no text form).
    CString ToString() const;

    friend bool operator==(const CComVariant& a, const CComVariant& b);
    friend bool operator!=(const CComVariant& a, const CComVariant& b) { return !(a == b); }

    VARTYPE vt = VT_EMPTY;
    union {
        LONGLONG llVal;
        ULONGLONG ullVal;
        LONG lVal;
        ULONG ulVal;
        SHORT iVal;
        USHORT uiVal;
        char cVal;
        BYTE bVal;
        INT intVal;
        UINT uintVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        HRESULT scode;
        CY cyVal;
        DATE date;
        DECIMAL decVal;
    };
    CString bstrVal;  // the text of a VT_BSTR; empty otherwise
};

// Plain VARIANT parameters are the same value type here.
using VARIANT = CComVariant;
