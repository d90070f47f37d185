/*
 * Checks the form, column, report and settings records through their public members. Most tests
 * fill a record's fields directly and then ask its methods about them, while the form names, data
 * types and authentication flags run through tables of cases. Inputs in mixed case pin down that
 * names and types compare without regard to case.
 */
#include "foundation/records/FormRecords.h"

#include <gtest/gtest.h>

namespace {

// The refused names each break one rule, such as a zero version, a letter in the version, an empty
// part or a number too large for LONG. All must give the reset values: empty texts and version -1.
TEST(CBForm, ParsesFormFileNames) {
    struct Case {
        const char16_t* file;
        const char16_t* cat;
        LONG version;
        const char16_t* shape;
    } const cases[] = {
        {u"Leave__0003__approve.asp", u"Leave", 3, u"approve"},
        {u"Leave__12__approve", u"Leave", 12, u"approve"},
        {u"Leave__0000__approve.asp", u"", -1, u""},
        {u"Leave__03a__approve.asp", u"", -1, u""},
        {u"__0003__approve.asp", u"", -1, u""},
        {u"Leave__0003__.asp", u"", -1, u""},
        {u"Leave__0003", u"", -1, u""},
        {u"Leave____approve.asp", u"", -1, u""},
        {u"Leave__99999999999__approve.asp", u"", -1, u""},
    };
    for (const Case& c : cases) {
        // Braces are used here because parentheses around CString(c.file) would declare a function
        // instead of a record.
        const CBForm form{CString(c.file)};
        EXPECT_EQ(form.Cat, CString(c.cat)) << CString(c.file).ToUtf8();
        EXPECT_EQ(form.Version, c.version) << CString(c.file).ToUtf8();
        EXPECT_EQ(form.Shape, CString(c.shape)) << CString(c.file).ToUtf8();
    }
    // Versions compare as numbers and names without case, so "3" equals "0003" and a missing
    // extension makes no difference.
    EXPECT_TRUE(CBForm(CString(u"Leave__3__Approve")) ==
                CBForm(CString(u"leave__0003__approve.asp")));
    EXPECT_FALSE(CBForm(CString(u"Leave__3__Approve")) == CBForm(CString(u"Leave__4__Approve")));
    CBVersion v3, v4;
    v3.Version = 3;
    v4.Version = 4;
    EXPECT_TRUE(v4 > v3);
    EXPECT_FALSE(CBVersion().IsValid());
}

TEST(CBFormField, NamesAndTaskNameModes) {
    CBFormField field;
    field.Name = u"Orders.Amount";
    EXPECT_EQ(field.GetTableName(), CString(u"Orders"));
    EXPECT_EQ(field.GetPureName(), CString(u"Amount"));
    EXPECT_TRUE(field.Equal(CString(u"amount")));
    EXPECT_TRUE(field.Equal(CString(u"ORDERS.AMOUNT")));
    // The table part alone must not match, only the full name or the part after the dot.
    EXPECT_FALSE(field.Equal(CString(u"Orders")));
    field.Name = u"Amount";
    EXPECT_EQ(field.GetTableName(), CString());
    EXPECT_EQ(field.GetPureName(), CString(u"Amount"));
    field.strParam1 = u"Append";
    EXPECT_TRUE(field.NeedAppendTaskName());
    EXPECT_FALSE(field.NeedReplaceTaskName());
}

TEST(CBColumn, NamesDefaultsAndTypeGroups) {
    CBColumn column;
    // A new column holds VT_NULL, which counts as having no default.
    EXPECT_FALSE(column.HasDefault());
    EXPECT_EQ(column.Default.vt, VT_NULL);
    column.TableName = u"Orders";
    column.ColumnName = u"Id";
    EXPECT_TRUE(column == CString(u"id"));
    EXPECT_TRUE(column == CString(u"orders.id"));
    EXPECT_EQ(column.GetFullName(), CString(u"Orders.Id"));
    column.TableName.Empty();
    EXPECT_EQ(column.GetFullName(), CString(u"Id"));
    // With an empty table name the comparison still builds "." plus the column name, so ".id"
    // matches although GetFullName gives just "Id".
    EXPECT_TRUE(column == CString(u".id"));
    // A default of zero is still a default, since HasDefault looks at the variant's type and not
    // its value.
    column.Default = CComVariant(0);
    EXPECT_TRUE(column.HasDefault());
    column.Reset();
    EXPECT_EQ(column.Default.vt, VT_NULL);

    struct Case {
        const char16_t* type;
        BOOL isInt, data, nstring, string, date;
    } const cases[] = {
        {u"int", 1, 1, 0, 0, 0},  {u"MONEY", 0, 1, 0, 0, 0},         {u"NVarChar", 0, 0, 1, 0, 0},
        {u"text", 0, 0, 0, 1, 0}, {u"smalldatetime", 0, 0, 0, 0, 1}, {u"decimal", 0, 0, 0, 0, 0},
    };
    // One column serves all rows, as the type tests read nothing but DataType. The "decimal" row
    // belongs to none of the groups tested here.
    for (const Case& c : cases) {
        column.DataType = c.type;
        EXPECT_EQ(column.IsTypeInt(), c.isInt) << CString(c.type).ToUtf8();
        EXPECT_EQ(column.IsTypeData(), c.data) << CString(c.type).ToUtf8();
        EXPECT_EQ(column.IsTypeNString(), c.nstring) << CString(c.type).ToUtf8();
        EXPECT_EQ(column.IsTypeString(), c.string) << CString(c.type).ToUtf8();
        EXPECT_EQ(column.IsTypeDate(), c.date) << CString(c.type).ToUtf8();
    }
}

TEST(CBSysSetting, RegularAuthNormalisesTheFlags) {
    struct Case {
        // With no flags set, 0x02, 0x100 and 0x20 are added, giving 0x122. 0x153 already meets
        // every rule and comes back unchanged.
        unsigned long in, out;
    } const cases[] = {{0, 0x122},   {0x01, 0x121}, {0x50, 0x52},
                       {0x70, 0x32}, {0x40, 0x142}, {0x153, 0x153}};
    for (const Case& c : cases)
        EXPECT_EQ(CBSysSetting::RegularAuth(c.in), c.out) << std::hex << c.in;
    EXPECT_FALSE(CBSysSetting().IsValid());
    const CBServerInfo info;
    EXPECT_EQ(info.Processors, 1);
    EXPECT_EQ(info.AuthFlags, 0x102);
}

TEST(CBReport, Extensions) {
    CBReport report;
    report.FileName = u"sales.XML";
    EXPECT_TRUE(report.IsXMLFile());
    report.FileName = u"sales";
    // Without a dot the extension is empty, so the file cannot count as XML.
    EXPECT_EQ(report.ZGetFileExt(), CString());
    EXPECT_FALSE(report.IsXMLFile());
}

}  // namespace
