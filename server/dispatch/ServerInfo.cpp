#include "server/dispatch/ServerInfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>

#include "server/directory/DirectorySql.h"
#include "server/directory/SysSettings.h"
#include "server/directory/TableCache.h"

namespace tessaron::server {

using tessaron::Connection;

CString OperatingSystemText() {
    struct utsname u {};
    if (uname(&u) != 0) return CString(u"Unknow OS");
    return CString::FromUtf8(std::string(u.sysname) + " " + u.release + " " + u.version + " " +
                             u.machine);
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
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || size <= 0) return 0;
    // The field is 32 bits wide: a larger memory reports the largest value it can hold.
    const std::int64_t bytes = static_cast<std::int64_t>(pages) * size;
    return bytes > INT32_MAX ? INT32_MAX : static_cast<LONG>(bytes);
}

LONG Processors() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<LONG>(n) : 1;
}

}  // namespace

CString DatabaseNameOf(Connection& conn) {
    if (conn.Backend() == DbBackend::PostgreSQL)
        return QueryText(conn, CString(u"SELECT current_database()"), 0);
    // SQLite names a database by its file: the file name without folder and extension.
    const CString file =
        QueryText(conn, CString(u"SELECT file FROM pragma_database_list WHERE name='main'"), 0);
    return CString::FromUtf8(std::filesystem::path(file.ToUtf8()).stem().string());
}

CServerInfo::CServerInfo(int slot, Connection& conn, const CString& programFolder) {
    Product = server::kProductText;
    ProductVersion = server::kProductVersion;
    ProgramFolder = programFolder;
    const CString versionSql(u"select @@SERVERNAME,@@VERSION");
    DbServerName = server::QueryText(conn, versionSql, 0);
    DbServerVersion = server::QueryText(conn, versionSql, 1);
    DatabaseName = server::DatabaseNameOf(conn);
    ServerInfo = GetSysSettingText(slot, conn, server::kSettingServerText);
    Processors = server::Processors();
    OSVersion = server::OperatingSystemText();
    PhysicalMemory = server::PhysicalMemory();
    const unsigned long flags =
        server::ParseAuthFlags(GetSysSettingText(slot, conn, server::kSettingAuthFlags));
    AuthFlags = static_cast<LONG>(static_cast<std::uint32_t>(CBSysSetting::RegularAuth(flags)));
    DefaultDomain = GetSysSettingText(slot, conn, server::kSettingDomainPrefix);
    DefaultLanguage = GetSysSettingText(slot, conn, server::kSettingDefaultLanguage);
}

void CServerInfo::Update(int slot, Connection& conn) {
    const struct {
        int code;
        CString value;
    } values[] = {
        {server::kSettingAuthFlags,
         FormatString(CString(u"%u"), static_cast<std::uint32_t>(AuthFlags))},
        {server::kSettingDomainPrefix, DefaultDomain},
        {server::kSettingDefaultLanguage, DefaultLanguage},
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

}  // namespace tessaron::server
