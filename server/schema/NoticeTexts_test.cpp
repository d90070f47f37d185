#include "server/schema/NoticeTexts.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/db/testing/TestDatabases.h"
#include "server/schema/Schema.h"
#include "server/schema/Tallies.h"

namespace tessaron::server {
namespace {

constexpr int kNoticeCodes[] = {201,   202,   203,   204,   205,   206,   207,   208,   209,
                                210,   211,   212,   213,   214,   215,   216,   217,   218,
                                10201, 10202, 10203, 10204, 10205, 10206, 10207, 10208, 10209,
                                10210, 10211, 10212, 10213, 10214, 10215, 10216, 10217, 10218};

class NoticeTextsTest : public tessaron::testing::BackendDatabaseTest {
protected:
    void MakeTables() override { CreateDatabase(m_cn); }
    void Store(int code, const CString& text) {
        m_cn.Execute(u"UPDATE SYS_BPS_SYSSETTINGS SET SETTING_VALUE=?1 WHERE SETTING_CODE=?2",
                     SqlParams{CComVariant(text), CComVariant(static_cast<long>(code))});
    }
    std::map<int, CString> Stored() {
        std::map<int, CString> values;
        Recordset rs;
        rs.Open(u"SELECT SETTING_CODE, SETTING_VALUE FROM SYS_BPS_SYSSETTINGS", m_cn);
        for (; !rs.IsEOF(); rs.MoveNext()) {
            CComVariant code = rs.GetValue(0L);
            code.ChangeType(VT_I4);
            const CComVariant value = rs.GetValue(1L);
            values[static_cast<int>(code.lVal)] =
                value.vt == VT_BSTR ? CString(value.bstrVal) : CString(u"(null)");
        }
        return values;
    }
};

// An install of an older version: every notice text at its old default but those an
// administrator changed. The upgrade gives the old defaults the new texts and leaves the rest.
TEST_P(NoticeTextsTest, AnUpgradeReplacesOnlyTheOldDefaultTexts) {
    for (int code : kNoticeCodes) {
        ASSERT_NE(OldNoticeText(code), nullptr) << code;
        ASSERT_NE(DefaultSettingValue(code), nullptr) << code;
        Store(code, OldNoticeText(code));
    }
    struct Edited {
        int code;
        const char16_t* text;
    };
    // Texts an administrator wrote: one of their own, an old default with a word added, one with
    // a trailing space, one in another case.
    const Edited kEdited[] = {
        {202, u"Please look at task <%=sysTaskID%>."},
        {204, u"Your task has been approved. Thanks!"},
        {201, u"New step "},
        {10201, u"新的待办步骤 "},
        {206, u"your task has ended."},
    };
    for (const Edited& e : kEdited) Store(e.code, e.text);
    const std::map<int, CString> before = Stored();

    UpgradeDatabase(m_cn);
    const std::map<int, CString> after = Stored();
    ASSERT_EQ(after.size(), before.size());
    for (int code : kNoticeCodes) {
        const Edited* edited = nullptr;
        for (const Edited& e : kEdited)
            if (e.code == code) edited = &e;
        EXPECT_EQ(after.at(code),
                  edited != nullptr ? CString(edited->text) : CString(DefaultSettingValue(code)))
            << code;
    }
    // The new texts name the workflow and the task and carry the link.
    EXPECT_NE(after.at(208).Find(u"<%=sysWorkflowName%>"), -1);
    EXPECT_NE(after.at(203).Find(u"<%=sysTaskID%>"), -1);
    EXPECT_NE(after.at(10202).Find(u"<%=mailOpenFormProcLink%>"), -1);
    // Nothing else changed.
    for (const auto& [code, value] : before) {
        if (code % 10000 < 201 || code % 10000 > 218) {
            EXPECT_EQ(after.at(code), value) << code;
        }
    }
    // A second upgrade finds nothing left to replace.
    EXPECT_EQ(UpgradeNoticeTexts(m_cn), 0);
    EXPECT_EQ(Stored(), after);
}

// A new install already holds the new texts; an empty or missing text stays as it is.
TEST_P(NoticeTextsTest, NewTextsEmptyAndMissingRowsStay) {
    Store(208, CString());
    m_cn.Execute(u"UPDATE SYS_BPS_SYSSETTINGS SET SETTING_VALUE=NULL WHERE SETTING_CODE=210");
    m_cn.Execute(u"DELETE FROM SYS_BPS_SYSSETTINGS WHERE SETTING_CODE=212");
    const std::map<int, CString> before = Stored();
    EXPECT_EQ(UpgradeNoticeTexts(m_cn), 0);
    EXPECT_EQ(Stored(), before);
    EXPECT_EQ(before.count(212), 0u);
}

INSTANTIATE_TEST_SUITE_P(Backends, NoticeTextsTest,
                         ::testing::Values(DbBackend::SQLite, DbBackend::PostgreSQL),
                         tessaron::testing::BackendTestName);

}  // namespace
}  // namespace tessaron::server
