// The server's system settings (SYS_BPS_SYSSETTINGS): the setting object, its update, and the
// read functions every subsystem uses. Reads go through the settings cache; an update writes the
// table and then the cached value.
//
// Language variants: a text setting with a code from 100 to 10000 has its Chinese text under the
// code plus 10000, read when the reader's language is "CH" (A-Z without case); there is no
// fall-back to the base code.
#pragma once

#include "foundation/records/Records.h"
#include "platform/containers/Arrays.h"
#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "server/sql/Rows.h"

namespace tessaron::server {

// Setting codes the server reads itself (besides those of FormRecords.h).
inline constexpr int kSettingOpenFormLinkText = 103;
inline constexpr int kSettingShowFormLinkText = 104;
inline constexpr int kSettingPostDatePattern = 301;
inline constexpr int kSettingReceiveDatePattern = 302;
inline constexpr int kSettingPriorityName0 = 401;

class CSysSetting : public CBSysSetting {
public:
    CSysSetting() = default;
    explicit CSysSetting(const CBSysSetting& record) : CBSysSetting(record) {}
    // The row constructor of the settings cache.
    explicit CSysSetting(const tessaron::server::Row& row);

    // Copies the cached setting of the code; an unknown code gives code 0 and empty texts.
    void Open(int slot, tessaron::Connection& conn, int code);
    // Writes the value to the table, then to the cache (left unchanged when the statement fails).
    void Update(int slot, tessaron::Connection& conn);
};

class CSysSettings : public CArray<CSysSetting> {};

CString GetSysSettingText(int slot, tessaron::Connection& conn, int code);
CString GetSysSettingTextForLanguage(int slot, tessaron::Connection& conn, const CString& language,
                                     int code);
CString GetSysSettingTextForUser(int slot, tessaron::Connection& conn, const CBUser& user,
                                 int code);

// The code read for a language: code + 10000 for "CH" and 100 <= code <= 10000, else the code.
int SettingCodeForLanguage(const CString& language, int code);
// Setting 3 read as a decimal number (blanks, sign, digits; no digits gives 0).
unsigned long ParseAuthFlags(const CString& text);
// Request kSetBaseURL: stores the base URL (setting 2) when it differs from the stored one.
void StoreBaseUrl(int slot, Connection& conn, const CString& url);

}  // namespace tessaron::server
