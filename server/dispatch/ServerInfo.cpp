#include "server/dispatch/ServerInfo.h"

#include <climits>
#include <cstdint>
#include <filesystem>

#include "platform/system/SystemInfo.h"
#include "server/directory/DirectorySql.h"
#include "server/directory/SysSettings.h"
#include "server/store/TableCache.h"

namespace tessaron::server {

using tessaron::Connection;

CString OperatingSystemText() {
    const std::string text = OsDescription();
    return text.empty() ? CString(u"Unknow OS") : CString::FromUtf8(text);
}

namespace {

// Runs a one-value query; a failure becomes the server's CBPException with the statement.
CString QueryText(Connection& conn, const CString& sql, long column) {
    CString text;
    bool first = true;
    QueryRows(conn, sql, [&](const Row& row) {
        if (!first) return;
        first = false;
        const CComVariant v = row.Value(column);
        if (v.vt == VT_BSTR) text = v.bstrVal;
    });
    return text;
}

LONG PhysicalMemory() {
    // The field is 32 bits wide: a larger memory reports the largest value it can hold.
    const std::uint64_t bytes = PhysicalMemoryBytes();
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
    ServerInfo = GetSysSettingText(slot, conn, tessaron::kSettingServerText);
    Processors = server::Processors();
    OSVersion = server::OperatingSystemText();
    PhysicalMemory = server::PhysicalMemory();
    const unsigned long flags =
        server::ParseAuthFlags(GetSysSettingText(slot, conn, tessaron::kSettingAuthFlags));
    AuthFlags = static_cast<LONG>(static_cast<std::uint32_t>(CBSysSetting::RegularAuth(flags)));
    DefaultDomain = GetSysSettingText(slot, conn, tessaron::kSettingDomainPrefix);
    DefaultLanguage = GetSysSettingText(slot, conn, tessaron::kSettingDefaultLanguage);
}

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

}  // namespace tessaron::server
