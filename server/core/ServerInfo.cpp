/*
 * Collects what the server reports about itself and writes back the few settings that can be
 * changed. The CServerInfo constructor fills the record from constants, the database, the system
 * settings and the platform; Update stores three of its values again. Database questions go
 * through QueryText, which turns a database error into the server's exception, so building the
 * record can throw.
 */
#include "server/core/ServerInfo.h"

#include <climits>
#include <cstdint>
#include <filesystem>

#include "platform/system/SystemInfo.h"
#include "server/core/SysSettings.h"
#include "server/directory/DirectorySql.h"
#include "server/directory/TableCache.h"

using tessaron::Connection;

namespace tessaron {

CString OperatingSystemText() {
    const std::string text = OsDescription();
    return text.empty() ? CString(u"Unknow OS") : CString::FromUtf8(text);
}

namespace {

// Runs a one-value query; a failure becomes the server's CBPException with the statement.
CString QueryText(Connection& conn, const CString& sql, long column) {
    CountDirectoryStatement();
    try {
        Recordset rs;
        rs.SetCursorLocation(CursorLocation::UseClient);
        rs.Open(sql, conn);
        CString text;
        // No row, or a value that is not text, gives an empty string and no error.
        if (!rs.IsEOF()) {
            CComVariant v = rs.GetValue(column);
            if (v.vt == VT_BSTR) text = v.bstrVal;
        }
        rs.Close();
        return text;
    } catch (const DbError& e) {
        ThrowFromDbError(e, &sql);
    }
}

LONG PhysicalMemory() {
    // The field is 32 bits wide: a larger memory reports the largest value it can hold.
    const std::uint64_t bytes = PhysicalMemoryBytes();
    // With 8 GB the field reads 2147483647.
    return bytes > INT32_MAX ? INT32_MAX : static_cast<LONG>(bytes);
}

LONG Processors() {
    return OnlineProcessorCount();
}

}  // namespace

CString DatabaseNameOf(Connection& conn) {
    if (conn.Backend() == DbBackend::PostgreSQL)
        return QueryText(conn, CString(u"SELECT current_database()"), 0);
    // SQLite names a database by its file: the file name without folder and extension.
    const CString file =
        QueryText(conn, CString(u"SELECT file FROM pragma_database_list WHERE name='main'"), 0);
    // "/data/main.db" gives "main". A database held only in memory has no file, so its name is
    // empty.
    return CString::FromUtf8(std::filesystem::path(file.ToUtf8()).stem().string());
}

}  // namespace tessaron

CServerInfo::CServerInfo(int slot, Connection& conn, const CString& programFolder) {
    Product = tessaron::kProductText;
    ProductVersion = tessaron::kProductVersion;
    ProgramFolder = programFolder;
    const CString versionSql(u"select @@SERVERNAME,@@VERSION");
    // QueryText returns a single column, so the statement runs once for the name and again for the
    // version.
    DbServerName = tessaron::QueryText(conn, versionSql, 0);
    DbServerVersion = tessaron::QueryText(conn, versionSql, 1);
    DatabaseName = tessaron::DatabaseNameOf(conn);
    ServerInfo = GetSysSettingText(slot, conn, tessaron::kSettingServerText);
    // The qualification is needed: inside the class the plain name means the field, which hides
    // the function.
    Processors = tessaron::Processors();
    OSVersion = tessaron::OperatingSystemText();
    PhysicalMemory = tessaron::PhysicalMemory();
    const unsigned long flags =
        tessaron::ParseAuthFlags(GetSysSettingText(slot, conn, tessaron::kSettingAuthFlags));
    AuthFlags = static_cast<LONG>(static_cast<std::uint32_t>(CBSysSetting::RegularAuth(flags)));
    DefaultDomain = GetSysSettingText(slot, conn, tessaron::kSettingDomainPrefix);
    DefaultLanguage = GetSysSettingText(slot, conn, tessaron::kSettingDefaultLanguage);
}

// Writes the authentication flags, domain prefix and default language; the other fields are only
// for reading.
void CServerInfo::Update(int slot, Connection& conn) {
    const struct {
        int code;
        CString value;
    } values[] = {
        {tessaron::kSettingAuthFlags,
         FormatString(CString(u"%u"), static_cast<std::uint32_t>(AuthFlags))},
        {tessaron::kSettingDomainPrefix, DefaultDomain},
        {tessaron::kSettingDefaultLanguage, DefaultLanguage},
    };
    for (const auto& v : values) {
        CSysSetting setting;
        setting.Open(slot, conn, v.code);
        // The code is set again: an unknown code opens as code 0, which must not be written.
        setting.SETTING_CODE = v.code;
        setting.SETTING_VALUE = v.value;
        setting.Update(slot, conn);
    }
}
