#include "foundation/client/Report.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Exchange.h"

using tessaron::Request;
namespace fs = std::filesystem;

namespace tessaron {

CString WithoutTrailingSeparator(const CString& folder) {
    if (!folder.IsEmpty()) {
        const char16_t last = folder.GetAt(folder.GetLength() - 1);
        if (last == u'\\' || last == u'/') return folder.Left(folder.GetLength() - 1);
    }
    return folder;
}

bool LocalFileInfo(const CString& path, std::uint64_t& time, std::uint64_t& size) {
    std::error_code ec;
    const fs::path p(path.ToUtf8());
    if (!fs::is_regular_file(p, ec)) return false;
    const auto written = fs::last_write_time(p, ec);
    if (ec) return false;
    const auto system = std::chrono::file_clock::to_sys(written);
    const auto ticks =
        std::chrono::duration_cast<std::chrono::nanoseconds>(system.time_since_epoch()).count() /
        100;
    constexpr std::int64_t kFrom1601 = 116444736000000000LL;  // 1601-01-01 to 1970-01-01 in 100 ns
    time = ticks + kFrom1601 < 0 ? 0 : static_cast<std::uint64_t>(ticks + kFrom1601);
    size = fs::file_size(p, ec);
    return true;
}

void AddFileInfoParams(Request& request, std::uint64_t time, std::uint64_t size) {
    request.Params({static_cast<DWORD>(time >> 32), static_cast<DWORD>(time),
                    static_cast<DWORD>(size >> 32), static_cast<DWORD>(size)});
}

}  // namespace tessaron

BOOL CReport::IsNeedUpdate(const CBPConnection& connection, const CString& localFolder) const {
    const CString local =
        tessaron::WithoutTrailingSeparator(localFolder) + u"/" + Cat + u"/" + FileName;
    std::uint64_t time = 0, size = 0;
    if (!tessaron::LocalFileInfo(local, time, size)) return TRUE;
    Request request(0x103001);
    tessaron::AddFileInfoParams(request, time, size);
    const CPackage reply = request.Item(*this).Exchange(connection);
    return tessaron::ReplyCode(reply) == tessaron::kReplyTrue ? TRUE : FALSE;
}

CString CReport::Download(const CBPConnection& connection, const CString& localFolder) {
    const CString serverPath =
        FormatString(CString(u"%s\\%s\\%s"), connection.GetReportFilePath(), Cat, FileName);
    const CString target = tessaron::WithoutTrailingSeparator(localFolder) + u"/" + Cat;
    std::error_code ignored;  // only this level is made; an existing folder is fine
    fs::create_directory(fs::path(target.ToUtf8()), ignored);
    return connection.DownloadFile(serverPath, target, nullptr);
}

void CReport::Delete(const CBPConnection& connection) {
    Request(0x103201).Item(*this).Exchange(connection);
}

void CReports::Open(const CBPConnection& connection, const CString& category) {
    tessaron::ReplaceFromReply(*this, Request(0x102F01).Params({category}).Exchange(connection));
}

void CReports::Delete(const CBPConnection& connection) {
    for (CReport& report : *this) report.Delete(connection);
}

void CReportCat::GetChildReports(const CBPConnection& connection, CReports* reports) const {
    const CPackage reply = Request(0x102F01).Params({Name}).Exchange(connection);
    if (reports != nullptr) tessaron::ReplaceFromReply(*reports, reply);
}

void CReportCat::Insert(const CBPConnection& connection) {
    tessaron::LoadRecord(*this, Request(0x103101).Item(*this).Exchange(connection), 0x103101);
}

void CReportCat::Rename(const CBPConnection& connection, const CString& newName) {
    tessaron::LoadRecord(
        *this, Request(0x103102).Params({newName}).Item(*this).Exchange(connection), 0x103102);
}

void CReportCat::Delete(const CBPConnection& connection) {
    Request(0x103103).Item(*this).Exchange(connection);
}

void CReportCats::Open(const CBPConnection& connection) {
    tessaron::ReplaceFromReply(*this, Request(0x102E01).Exchange(connection));
}
