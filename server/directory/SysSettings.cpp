/*
 * Reads and writes the rows of SYS_BPS_SYSSETTINGS, with reads served by the settings cache. The
 * text getters build on one another: user to language, language to code, code to cached value.
 * Update writes the table and then brings the caches into line, and StoreBaseUrl calls it only for
 * a changed value.
 */
#include "server/directory/SysSettings.h"

#include <cstdlib>

#include "server/directory/DirectorySql.h"
#include "server/directory/MemCaches.h"
#include "server/directory/ValueLimits.h"
#include "server/store/NodeNotices.h"

namespace tessaron::server {

using tessaron::Connection;

CSysSetting::CSysSetting(const tessaron::server::Row& row) {
    server::ReadInt(row, u"SETTING_CODE", SETTING_CODE);
    server::ReadText(row, u"SETTING_DESC", SETTING_DESC);
    server::ReadText(row, u"SETTING_VALUE", SETTING_VALUE);
}

void CSysSetting::Open(int slot, Connection& conn, int code) {
    *this = CMemSysSettings(slot, conn, FALSE).GetSetting(code);
}

void CSysSetting::Update(int slot, Connection& conn) {
    // The value column has no declared length, but a setting must still travel in one block.
    server::CheckRecordText("SYS_BPS_SYSSETTINGS", *this);
    server::CheckRecordFitsBlock(*this, FormatString(CString(u"setting %d"), SETTING_CODE));
    server::ExecSql(
        conn, CString(u"UPDATE SYS_BPS_SYSSETTINGS SET SETTING_VALUE=?1 WHERE SETTING_CODE=?2"),
        {server::BoundText(SETTING_VALUE), CComVariant(SETTING_CODE)});
    // The cache here takes the value in place; the other nodes read the row again.
    const CString code = FormatString(CString(u"%d"), static_cast<int>(SETTING_CODE));
    // Comes after the UPDATE, so that a node told to read the row again can find the new value.
    server::AnnounceCacheRows(conn, server::CacheId::SysSettings, {{u"SETTING_CODE", code, code}});
    CMemSysSettings(slot, conn, FALSE).SetValue(SETTING_CODE, SETTING_VALUE);
}

CString GetSysSettingText(int slot, Connection& conn, int code) {
    return CMemSysSettings(slot, conn, FALSE).GetSetting(code).SETTING_VALUE;
}

CString GetSysSettingTextForLanguage(int slot, Connection& conn, const CString& language,
                                     int code) {
    return GetSysSettingText(slot, conn, server::SettingCodeForLanguage(language, code));
}

CString GetSysSettingTextForUser(int slot, Connection& conn, const CBUser& user, int code) {
    return GetSysSettingTextForLanguage(slot, conn, user.USER_Language, code);
}

// From 100 to 10000, both included, the CH text has its own code 10000 higher: 250 becomes 10250,
// while 99 stays. A shifted code is above the range, so a second call leaves it alone.
int SettingCodeForLanguage(const CString& language, int code) {
    if (code >= 100 && code <= 10000 && KeyEquals(language, CString(u"CH"))) return code + 10000;
    return code;
}

// Reads blanks, one optional sign and then digits up to the first other character: 12abc gives 12,
// a text without digits gives 0.
unsigned long ParseAuthFlags(const CString& text) {
    const std::string s = text.ToUtf8();
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    unsigned long value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        value = value * 10u + static_cast<unsigned long>(s[i] - '0');
    // Only the low 32 bits count, also where unsigned long is wider: 4294967297 gives 1, and -1
    // gives 4294967295.
    value &= 0xFFFFFFFFul;
    return negative ? (0u - value) & 0xFFFFFFFFul : value;
}

void StoreBaseUrl(int slot, Connection& conn, const CString& url) {
    CSysSetting setting;
    setting.Open(slot, conn, kSettingBaseUrl);
    if (setting.SETTING_VALUE == url) return;
    // Open replaces the whole object, so the code is set again for the WHERE of Update.
    setting.SETTING_CODE = kSettingBaseUrl;
    setting.SETTING_VALUE = url;
    setting.Update(slot, conn);
}

}  // namespace tessaron::server
