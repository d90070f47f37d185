/*
 * Recognises notice texts that still carry a retired default and moves them to the current one.
 * UpgradeNoticeTexts walks the constant table of old texts, asks DefaultSettingValue for each
 * replacement, reads the stored row and updates it only on an exact match. The old wording in the
 * table must never be polished, since a changed character would leave matching rows unrecognised.
 */
#include "server/schema/NoticeTexts.h"

#include <string>

#include "server/schema/Schema.h"

namespace tessaron::server {

namespace {

struct OldText {
    int code;
    const char16_t* text;
};

// The texts the earlier versions seeded, word for word.
constexpr OldText kOldTexts[] = {
    {201, u"New step"},
    {202, u"A new step is waiting for you."},
    {203, u"Task approved"},
    {204, u"Your task has been approved."},
    {205, u"Task ended"},
    {206, u"Your task has ended."},
    {207, u"Step forwarded"},
    {208, u"A step has been forwarded to you."},
    {209, u"Step sent back"},
    {210, u"A step has been sent back to you."},
    {211, u"Step returned"},
    {212, u"A step sent back has returned."},
    {213, u"New shared step"},
    {214, u"A shared step is offered to you."},
    {215, u"Step overdue"},
    {216, u"A step waiting for you is overdue."},
    {217, u"Scheduled task started"},
    {218, u"A scheduled task has been started for you."},
    {10201, u"新的待办步骤"},
    {10202, u"有新的步骤等待您处理。"},
    {10203, u"任务已批准"},
    {10204, u"您的任务已获批准。"},
    {10205, u"任务已结束"},
    {10206, u"您的任务已结束。"},
    {10207, u"步骤已转发"},
    {10208, u"有步骤已转发给您。"},
    {10209, u"步骤已退回"},
    {10210, u"有步骤已退回给您。"},
    {10211, u"步骤已返回"},
    {10212, u"退回的步骤已返回。"},
    {10213, u"新的共享步骤"},
    {10214, u"有共享步骤可供您处理。"},
    {10215, u"步骤已超时"},
    {10216, u"您的待办步骤已超时。"},
    {10217, u"定时任务已启动"},
    {10218, u"已为您启动一个定时任务。"},
};

}  // namespace

// Scans the table and hands out a pointer to a string literal, so callers need not copy or free
// it.
const char16_t* OldNoticeText(int code) {
    for (const OldText& old : kOldTexts)
        if (old.code == code) return old.text;
    return nullptr;
}

long UpgradeNoticeTexts(Connection& connection) {
    long changed = 0;
    for (const OldText& old : kOldTexts) {
        const char16_t* now = DefaultSettingValue(old.code);
        // Without a current default there is nothing to write, so the stored text stays.
        if (now == nullptr) continue;
        // Only a row that still holds the old text word for word: an edited text stays, also one
        // that differs in letter case alone (the database's comparison ignores case, so the text
        // is compared here).
        const CComVariant code(static_cast<long>(old.code));
        // Stays false when the row is absent or its value is NULL or not a string, so such
        // settings are left alone.
        bool same = false;
        {
            // The inner block ends the recordset's life before the UPDATE runs on the same
            // connection.
            Recordset rs;
            rs.Open(u"SELECT SETTING_VALUE FROM SYS_BPS_SYSSETTINGS WHERE SETTING_CODE=?1",
                    SqlParams{code}, connection);
            if (!rs.IsEOF()) {
                const CComVariant value = rs.GetValue(0L);
                same = value.vt == VT_BSTR && CString(value.bstrVal) == CString(old.text);
            }
        }
        if (!same) continue;
        changed += connection.Execute(
            u"UPDATE SYS_BPS_SYSSETTINGS SET SETTING_VALUE=?1 WHERE SETTING_CODE=?2",
            SqlParams{CComVariant(now), code});
    }
    // Zero means that no row still held its old default.
    return changed;
}

}  // namespace tessaron::server
