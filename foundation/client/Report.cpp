/*
 * Handles report files and their categories for the client. To decide on an update, the time and
 * size of the local copy are sent to the server, which answers yes or no. The check and the
 * download build the same local place, folder then category, so a downloaded file is the one that
 * the next check looks at. The remaining methods list, add, rename or delete reports and
 * categories, one exchange each, except that deleting a list sends one request per report.
 */
#include "foundation/client/Report.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Exchange.h"

using namespace tessaron::protocol;

namespace tessaron::client {

namespace fs = std::filesystem;

// Removes one separator at most, so that callers can add their own: "a/" becomes "a", and "/"
// becomes empty, which still gives "/Cat" once the category is added.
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
    // A missing path or a folder ends here with false; the error_code overload reports problems
    // without throwing.
    if (!fs::is_regular_file(p, ec)) return false;
    const auto written = fs::last_write_time(p, ec);
    if (ec) return false;
#if defined(_LIBCPP_VERSION)
    // The browser's standard library (libc++) has no file_clock::to_sys; its file clock counts
    // from the same epoch as the system clock.
    const auto system = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            written.time_since_epoch()));
#else
    const auto system = std::chrono::file_clock::to_sys(written);
#endif
    // Nanoseconds divided by 100 give ticks of 100 ns, the unit of the offset below.
    const auto ticks =
        std::chrono::duration_cast<std::chrono::nanoseconds>(system.time_since_epoch()).count() /
        100;
    constexpr std::int64_t kFrom1601 = 116444736000000000LL;  // 1601-01-01 to 1970-01-01 in 100 ns
    // One second after the start of 1970 is 10000000 ticks and gives 116444736010000000. A time
    // before 1601 would be negative and wrap to a huge unsigned number, so it becomes 0.
    time = ticks + kFrom1601 < 0 ? 0 : static_cast<std::uint64_t>(ticks + kFrom1601);
    size = fs::file_size(p, ec);
    return true;
}

// Each 64-bit value goes out as two halves, high one first. A size of 5368709120 is sent as 1 and
// 1073741824.
void AddFileInfoParams(Request& request, std::uint64_t time, std::uint64_t size) {
    request.Params({static_cast<DWORD>(time >> 32), static_cast<DWORD>(time),
                    static_cast<DWORD>(size >> 32), static_cast<DWORD>(size)});
}

BOOL CReport::IsNeedUpdate(const CBPConnection& connection, const CString& localFolder) const {
    const CString local = WithoutTrailingSeparator(localFolder) + u"/" + Cat + u"/" + FileName;
    std::uint64_t time = 0, size = 0;
    // Without a local copy the answer is known, so the server is not asked.
    if (!LocalFileInfo(local, time, size)) return TRUE;
    Request request(request::kReportIsNeedUpdate);
    AddFileInfoParams(request, time, size);
    const CPackage reply = request.Item(*this).Exchange(connection);
    return ReplyCode(reply) == kReplyTrue ? TRUE : FALSE;
}

CString CReport::Download(const CBPConnection& connection, const CString& localFolder) {
    // The server path is joined with backslashes, the local one with forward slashes. The local
    // folder itself must already exist, since create_directory makes no parents.
    const CString serverPath =
        FormatString(CString(u"%s\\%s\\%s"), connection.GetReportFilePath(), Cat, FileName);
    const CString target = WithoutTrailingSeparator(localFolder) + u"/" + Cat;
    std::error_code ignored;  // only this level is made; an existing folder is fine
    fs::create_directory(fs::path(target.ToUtf8()), ignored);
    return connection.DownloadFile(serverPath, target, nullptr);
}

void CReport::Delete(const CBPConnection& connection) {
    Request(request::kReportDelete).Item(*this).Exchange(connection);
}

void CReports::Open(const CBPConnection& connection, const CString& category) {
    ReplaceFromReply(*this, Request(request::kReportsOpen).Params({category}).Exchange(connection));
}

void CReports::Delete(const CBPConnection& connection) {
    // If one delete throws, the loop stops: the reports before it are already deleted on the
    // server, and the later ones are not tried. The list itself keeps its rows either way.
    for (CReport& report : *this) report.Delete(connection);
}

void CReportCat::GetChildReports(const CBPConnection& connection, CReports* reports) const {
    const CPackage reply = Request(request::kReportsOpen).Params({Name}).Exchange(connection);
    // With a null list the request has still been sent; only its rows are dropped.
    if (reports != nullptr) ReplaceFromReply(*reports, reply);
}

void CReportCat::Insert(const CBPConnection& connection) {
    // The category is overwritten with the record from the reply, so it afterwards holds what the
    // server stored.
    LoadRecord(*this, Request(request::kReportCatInsert).Item(*this).Exchange(connection),
               request::kReportCatInsert);
}

void CReportCat::Rename(const CBPConnection& connection, const CString& newName) {
    // The record goes out with its current name, which tells the server what to rename; the new
    // name travels as the parameter. The object's own name changes only through the reply.
    LoadRecord(
        *this,
        Request(request::kReportCatRename).Params({newName}).Item(*this).Exchange(connection),
        request::kReportCatRename);
}

void CReportCat::Delete(const CBPConnection& connection) {
    Request(request::kReportCatDelete).Item(*this).Exchange(connection);
}

void CReportCats::Open(const CBPConnection& connection) {
    ReplaceFromReply(*this, Request(request::kReportCatsOpen).Exchange(connection));
}

}  // namespace tessaron::client
