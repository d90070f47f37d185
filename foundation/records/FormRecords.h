// Form, data and system records: form categories, shapes, sources, forms, versions and field
// values; user tables and their columns; report folders and reports; system settings, system
// variables and the server's description of itself.
#pragma once

#include "foundation/records/BPItem.h"
#include "foundation/records/OrganisationRecords.h"

#define TESSARON_CBFORMCAT_FIELDS(X) X(CString, Name, CString())

// A form category: one form with all its versions.
class CBFormCat : public CBPItem {
    TESSARON_RECORD(CBFormCat, 0x300501, TESSARON_CBFORMCAT_FIELDS, virtual, protected)

    BOOL IsValid() const { return Name.IsEmpty() ? FALSE : TRUE; }
    bool operator==(const CBFormCat& other) const {
        return tessaron::record::SameName(Name, other.Name);
    }
    bool operator==(const CString& name) const { return tessaron::record::SameName(Name, name); }
};

#define TESSARON_CBFORMSHAPE_FIELDS(X) X(CString, Name, CString())

// A shape: one state of a form, such as the view of one step.
class CBFormShape : public CBPItem {
    TESSARON_RECORD(CBFormShape, 0x300502, TESSARON_CBFORMSHAPE_FIELDS, virtual, protected)

    BOOL IsValid() const { return Name.IsEmpty() ? FALSE : TRUE; }
    bool operator==(const CBFormShape& other) const {
        return tessaron::record::SameName(Name, other.Name);
    }
    bool operator==(const CString& name) const { return tessaron::record::SameName(Name, name); }
};

#define TESSARON_CBFORMSOURCE_FIELDS(X) X(CString, Source, CString())

// The whole page source of a form file.
class CBFormSource : public CBPItem {
    TESSARON_RECORD(CBFormSource, 0x300503, TESSARON_CBFORMSOURCE_FIELDS, virtual, protected)
};

#define TESSARON_CBFORM_FIELDS(X) \
    X(CString, Cat, CString())    \
    X(CString, Shape, CString())  \
    X(LONG, Version, -1)

// One form file, named category "__" version (four digits) "__" shape ".asp".
class CBForm : public CBPItem {
    TESSARON_RECORD(CBForm, 0x300504, TESSARON_CBFORM_FIELDS, virtual, protected)

    // Parses a form file name; a name that does not parse leaves the record reset.
    explicit CBForm(const CString& fileName);
    BOOL IsValid() const {
        return !Cat.IsEmpty() && !Shape.IsEmpty() && Version != -1 ? TRUE : FALSE;
    }
    bool operator==(const CBForm& other) const {
        return tessaron::record::SameName(Cat, other.Cat) &&
               tessaron::record::SameName(Shape, other.Shape) && Version == other.Version;
    }
};

#define TESSARON_CBVERSION_FIELDS(X) X(LONG, Version, -1)

class CBVersion : public CBPItem {
    TESSARON_RECORD(CBVersion, 0x300601, TESSARON_CBVERSION_FIELDS, virtual, protected)

    BOOL IsValid() const { return Version != -1 ? TRUE : FALSE; }
    bool operator==(const CBVersion& other) const { return Version == other.Version; }
    bool operator>(const CBVersion& other) const { return Version > other.Version; }
};

#define TESSARON_CBTABLE_FIELDS(X) X(CString, Name, CString())

// A user data table or view.
class CBTable : public CBPItem {
    TESSARON_RECORD(CBTable, 0x300701, TESSARON_CBTABLE_FIELDS, virtual, protected)

    BOOL IsValid() const { return Name.IsEmpty() ? FALSE : TRUE; }
    bool operator==(const CBTable& other) const {
        return tessaron::record::SameName(Name, other.Name);
    }
    bool operator==(const CString& name) const { return tessaron::record::SameName(Name, name); }
};

#define TESSARON_CBCOLUMN_FIELDS(X)              \
    X(CString, TableName, CString())             \
    X(CString, ColumnName, CString())            \
    X(LONG, Ordinal, 0)                          \
    X(CComVariant, Default, CComVariant::Null()) \
    X(LONG, IsNullable, 0)                       \
    X(CString, DataType, CString())              \
    X(LONG, MaxLength, 0)                        \
    X(LONG, IsIdentity, 0)                       \
    X(LONG, NumericScale, 0)

// One column of a user data table; DataType is the database's type name, as "nvarchar".
// NumericScale is the count of digits after the point of a decimal or numeric column (0 for
// whole numbers); it travels last, so a block without it reads as a whole-number column.
class CBColumn : public CBPItem {
    TESSARON_RECORD(CBColumn, 0x300801, TESSARON_CBCOLUMN_FIELDS, virtual, public)

    // The column name, or the table name "." the column name, without regard to case.
    bool operator==(const CString& name) const;
    CString GetName() const { return ColumnName; }
    CString GetTableName() const { return TableName; }
    CString GetDataType() const { return DataType; }
    CString GetFullName() const {
        return TableName.IsEmpty() ? ColumnName : TableName + u"." + ColumnName;
    }
    LONG AllowNull() const { return IsNullable; }
    LONG GetMaxLength() const { return MaxLength; }
    LONG IsIDENTITY() const { return IsIdentity; }
    BOOL HasDefault() const {
        return Default.vt != VT_EMPTY && Default.vt != VT_NULL ? TRUE : FALSE;
    }
    BOOL IsTypeInt() const;
    // bit, int, smallint, tinyint: numbers without a fraction.
    BOOL IsTypeWholeNumber() const;
    BOOL IsTypeData() const;
    BOOL IsTypeNString() const;
    BOOL IsTypeString() const;
    BOOL IsTypeDate() const;
};

#define TESSARON_CBSYSVARIABLE_FIELDS(X) \
    X(CString, Name, CString())          \
    X(CString, Value, CString())

// A named variable, as "sysLoginUser.Account", with its value as text.
class CBSysVariable : public CBPItem {
    TESSARON_RECORD(CBSysVariable, 0x300901, TESSARON_CBSYSVARIABLE_FIELDS, virtual, protected)

    BOOL IsValid() const { return TRUE; }
    bool operator==(const CString& name) const { return tessaron::record::SameName(Name, name); }
};

#define TESSARON_CBFORMFIELD_FIELDS(X)   \
    X(LONG, FieldType, 1)                \
    X(CString, Name, CString())          \
    X(CString, Text, CString())          \
    X(LONG, lParam, 0)                   \
    X(CComVariant, Value, CComVariant()) \
    X(CString, strParam1, CString())     \
    X(CString, strParam2, CString())     \
    X(CString, strParam3, CString())

// One value of a form field "table.field". FieldType 1 an ordinary value, 2 a serial number
// generated from the mask in Text; strParam1 of a serial number is "replace" or "append" (what
// the number does to the task's name).
class CBFormField : public CBPItem {
    TESSARON_RECORD(CBFormField, 0x300A01, TESSARON_CBFORMFIELD_FIELDS, virtual, protected)

    bool operator==(const CString& name) const { return tessaron::record::SameName(Name, name); }
    // The text equals the name or the name's part after its first "." (both lowered).
    BOOL Equal(const CString& text) const { return Equal(Name, text); }
    BOOL IsValid() const { return Name.IsEmpty() ? FALSE : TRUE; }
    CString GetTableName() const;
    CString GetPureName() const;
    BOOL NeedReplaceTaskName() const {
        return strParam1.CompareNoCase(CString(u"replace")) == 0 ? TRUE : FALSE;
    }
    BOOL NeedAppendTaskName() const {
        return strParam1.CompareNoCase(CString(u"append")) == 0 ? TRUE : FALSE;
    }

protected:
    BOOL Equal(const CString& name, const CString& text) const;
    void RegularType() {
        if (FieldType != 1 && FieldType != 2) FieldType = 1;
    }
};

#define TESSARON_CBFORMSTATE_FIELDS(X) \
    X(CString, Name, CString())        \
    X(LONG, Flag, 0)                   \
    X(CString, Param1, CString())      \
    X(CString, Param2, CString())

class CBFormState : public CBPItem {
    TESSARON_RECORD(CBFormState, 0x300B01, TESSARON_CBFORMSTATE_FIELDS, virtual, protected)

    BOOL IsValid() const { return TRUE; }
};

#define TESSARON_CBREPORTCAT_FIELDS(X) X(CString, Name, CString())

// A report folder.
class CBReportCat : public CBPItem {
    TESSARON_RECORD(CBReportCat, 0x301501, TESSARON_CBREPORTCAT_FIELDS, virtual, protected)

    BOOL IsValid() const { return Name.IsEmpty() ? FALSE : TRUE; }
    bool operator==(const CBReportCat& other) const {
        return tessaron::record::SameName(Name, other.Name);
    }
    bool operator==(const CString& name) const { return tessaron::record::SameName(Name, name); }
};

#define TESSARON_CBREPORT_FIELDS(X) \
    X(CString, Cat, CString())      \
    X(CString, Title, CString())    \
    X(LONG, Order, -1)              \
    X(CString, FileName, CString())

// One report file of a report folder, with the title and order from its headers.
class CBReport : public CBPItem {
    TESSARON_RECORD(CBReport, 0x301601, TESSARON_CBREPORT_FIELDS, virtual, protected)

    bool operator==(const CBReport& other) const {
        return tessaron::record::SameName(Cat, other.Cat) &&
               tessaron::record::SameName(FileName, other.FileName);
    }
    BOOL IsValid() const { return FileName.IsEmpty() ? FALSE : TRUE; }
    CString ZGetFileExt() const;
    BOOL IsXMLFile() const {
        return ZGetFileExt().CompareNoCase(CString(u"xml")) == 0 ? TRUE : FALSE;
    }
};

#define TESSARON_CBSYSSETTING_FIELDS(X) \
    X(LONG, SETTING_CODE, 0)            \
    X(CString, SETTING_DESC, CString()) \
    X(CString, SETTING_VALUE, CString())

namespace tessaron {
// The setting codes of the server's description and the logins, read by server and clients.
inline constexpr int kSettingServerText = 1;
inline constexpr int kSettingBaseUrl = 2;
inline constexpr int kSettingAuthFlags = 3;
inline constexpr int kSettingDomainPrefix = 4;
inline constexpr int kSettingDefaultLanguage = 5;

// The authentication flags that setting 3 holds as decimal text.
inline constexpr unsigned long kAuthClientSystem = 0x01;  // client logins check a system password
inline constexpr unsigned long kAuthClientStored = 0x02;  // client logins take the stored password
inline constexpr unsigned long kAuthWebSystem = 0x10;     // web logins use system authentication
// With kAuthWebSystem: web passwords are checked as system passwords, or the web server
// authenticates users itself.
inline constexpr unsigned long kAuthWebSystemPassword = 0x20;
inline constexpr unsigned long kAuthWebServer = 0x40;
inline constexpr unsigned long kAuthWebStored = 0x100;  // web logins take the stored password
}  // namespace tessaron

// One row of the system settings. Setting 3 holds the authentication flags above.
class CBSysSetting : public CBPItem {
    TESSARON_RECORD(CBSysSetting, 0x301201, TESSARON_CBSYSSETTING_FIELDS, , protected)

    bool operator==(const CBSysSetting& other) const { return SETTING_CODE == other.SETTING_CODE; }
    bool operator==(unsigned long code) const {
        return static_cast<unsigned long>(SETTING_CODE) == code;
    }
    BOOL IsValid() const { return SETTING_CODE != 0 ? TRUE : FALSE; }
    // Normalises the flags: at least one of the client's system and stored passwords and of the
    // web's, exactly one of kAuthWebSystemPassword and kAuthWebServer.
    static unsigned long RegularAuth(unsigned long flags);
};

#define TESSARON_CBSERVERINFO_FIELDS(X)                \
    X(CString, Product, CString())                     \
    X(CString, ProductVersion, CString())              \
    X(CString, DbServerName, CString())                \
    X(CString, DbServerVersion, CString())             \
    X(CString, DatabaseName, CString())                \
    X(CString, ServerInfo, CString())                  \
    X(CString, OSVersion, CString())                   \
    X(LONG, PhysicalMemory, 0)                         \
    X(LONG, Processors, 1)                             \
    X(CString, ProgramFolder, CString())               \
    X(LONG, AuthFlags, 0x102)                          \
    X(CString, DefaultDomain, tessaron::record::kKeep) \
    X(CString, DefaultLanguage, CString())

// What the server reports about itself; ServerInfo, AuthFlags (normalised), DefaultDomain and
// DefaultLanguage are system settings 1, 3, 4 and 5.
class CBServerInfo : public CBPItem {
    TESSARON_RECORD(CBServerInfo, 0x301301, TESSARON_CBSERVERINFO_FIELDS, virtual, protected)

    BOOL IsValid() const { return Product.IsEmpty() ? FALSE : TRUE; }
};
