/*
 * Parses form file names into category, version and shape, matches column and field names with or
 * without their table part, sorts database types into groups and normalises authentication flags.
 * Name and type comparisons ignore case. The type tests share one lookup helper, and a file name
 * is accepted only as a whole or not at all.
 */
#include "foundation/records/FormRecords.h"

#include <initializer_list>

namespace {

bool InGroup(const CString& type, std::initializer_list<const char16_t*> names) {
    for (const char16_t* name : names) {
        if (type.CompareNoCase(CString(name)) == 0) return true;
    }
    return false;
}

// True for empty text as well, so a caller that needs a number must check for emptiness itself.
bool AllDigits(const CString& text) {
    for (int i = 0; i < text.GetLength(); ++i) {
        if (text.GetAt(i) < u'0' || text.GetAt(i) > u'9') return false;
    }
    return true;
}

}  // namespace

CBForm::CBForm(const CString& fileName) {
    Reset();
    const int b = fileName.Find(CString(u"__"));
    if (b < 0) return;
    // Searching from b + 1 lets the separators overlap: in "Leave____approve.asp" b is 5 and c is
    // 6, so the version counts as empty and the name is refused.
    const int c = fileName.Find(CString(u"__"), b + 1);
    if (c < 0) return;
    const CString cat = fileName.Left(b);
    if (cat.IsEmpty()) return;
    const CString version = c >= b + 2 ? fileName.Mid(b + 2, c - b - 2) : CString();
    if (version.IsEmpty() || !AllDigits(version)) return;
    // Leading zeros are many; only the value has to fit.
    long long value = 0;
    for (int i = 0; i < version.GetLength(); ++i) {
        value = value * 10 + (version.GetAt(i) - u'0');
        // Tested after each digit, so value stays far below the long long limit however long the
        // text is; "99999999999" stops at its tenth digit.
        if (value > 0x7FFFFFFF) return;
    }
    if (value < 1) return;
    CString shape = fileName.Mid(c + 2);
    const int dot = shape.Find(u'.');
    if (dot >= 0) shape = shape.Left(dot);
    if (shape.IsEmpty()) return;
    // Fields are set only after the last check, so an early return leaves the values from Reset.
    Cat = cat;
    Version = static_cast<LONG>(value);
    Shape = shape;
}

bool CBColumn::operator==(const CString& name) const {
    return name.CompareNoCase(ColumnName) == 0 ||
           name.CompareNoCase(TableName + u"." + ColumnName) == 0;
}

BOOL CBColumn::IsTypeInt() const {
    return InGroup(DataType, {u"int"}) ? TRUE : FALSE;
}
BOOL CBColumn::IsTypeWholeNumber() const {
    return InGroup(DataType, {u"bit", u"int", u"smallint", u"tinyint"}) ? TRUE : FALSE;
}
BOOL CBColumn::IsTypeData() const {
    return InGroup(DataType, {u"bit", u"int", u"money", u"numeric", u"float", u"real", u"smallint",
                              u"smallmoney", u"tinyint"})
               ? TRUE
               : FALSE;
}
BOOL CBColumn::IsTypeNString() const {
    return InGroup(DataType, {u"nchar", u"ntext", u"nvarchar"}) ? TRUE : FALSE;
}
BOOL CBColumn::IsTypeString() const {
    return InGroup(DataType, {u"char", u"text", u"varchar"}) ? TRUE : FALSE;
}
BOOL CBColumn::IsTypeDate() const {
    return InGroup(DataType, {u"datetime", u"smalldatetime"}) ? TRUE : FALSE;
}

CString CBFormField::GetTableName() const {
    const int dot = Name.Find(u'.');
    return dot < 0 ? CString() : Name.Left(dot);
}

CString CBFormField::GetPureName() const {
    const int dot = Name.Find(u'.');
    return dot < 0 ? Name : Name.Mid(dot + 1);
}

BOOL CBFormField::Equal(const CString& name, const CString& text) const {
    CString full = name;
    CString wanted = text;
    full.MakeLower();
    wanted.MakeLower();
    if (wanted == full) return TRUE;
    const int dot = full.Find(u'.');
    // Only the part after the dot matches alone: "Orders.Amount" accepts "amount" but not
    // "orders".
    return dot >= 0 && wanted == full.Mid(dot + 1) ? TRUE : FALSE;
}

CString CBReport::ZGetFileExt() const {
    const int dot = FileName.ReverseFind(u'.');
    return dot < 0 ? CString() : FileName.Mid(dot + 1);
}

unsigned long CBSysSetting::RegularAuth(unsigned long flags) {
    using namespace tessaron;
    if (!(flags & kAuthClientSystem)) flags |= kAuthClientStored;
    if (!(flags & kAuthWebSystem)) flags |= kAuthWebStored;
    if (!(flags & kAuthWebServer)) {
        flags |= kAuthWebSystemPassword;
    } else if (flags & kAuthWebSystemPassword) {
        // When both web modes are set the password check wins: 0x70 gains 0x02, then loses 0x40,
        // giving 0x32.
        flags &= ~kAuthWebServer;
    }
    return flags;
}
