/*
 * Serves report categories as folders and reports as files directly under the Reports folder of a
 * given home path. Names are checked first, then matched to the entry stored on disk, and only
 * then used in a path. Listing a category runs each XML or ASP file through ReadHeader, which
 * scans lines until it has a title and an order, and AddSorted puts the result in its place.
 * Deleting is a move into the recycle folder, where an earlier copy of the same name gives way.
 * Changes report failure by throwing CBPException with a code of their own, while the lookups
 * answer a refused name with nothing or FALSE.
 */
#include "server/definitions/Reports.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "foundation/records/BPException.h"
#include "server/definitions/DefinitionFiles.h"
#include "server/sql/ServerFiles.h"

namespace tessaron::server {

namespace fs = std::filesystem;
using server::files::NameKind;

fs::path ReportsFolder(const fs::path& home) {
    return home / "Reports";
}

namespace {

bool CategoryOk(const CString& name) {
    return server::files::IsFileNameOk(name, NameKind::kReportCategory);
}
bool FileOk(const CString& name) {
    return server::files::IsFileNameOk(name, NameKind::kReportFile);
}

CString SystemText(int error) {
    return CString::FromUtf8(std::generic_category().message(error));
}

// The text between <tag> and </tag> on one line (tags without regard to case), trimmed; "" when
// the line does not hold both in that order.
CString TagValue(const CString& line, const char16_t* tag) {
    // The lowered copy serves only for finding the tags; the value is cut from the original line
    // and keeps its letters. Callers must pass the tag in lower case, or it never matches.
    CString lower = line;
    lower.MakeLower();
    const CString open = FormatString(CString(u"<%s>"), tag),
                  close = FormatString(CString(u"</%s>"), tag);
    const int start = lower.Find(open);
    if (start < 0) return CString();
    const int end = lower.Find(close);
    const int valueStart = start + open.GetLength();
    // Also covers a missing closing tag, where end is -1. For "<title> Sales </title>", start is
    // 0, valueStart 7 and end 14, so seven characters are cut and trimmed to "Sales".
    if (end < valueStart) return CString();
    CString value = line.Mid(valueStart, end - valueStart);
    value.Trim();
    return value;
}

// Reads lines of a report file: UTF-16LE after the mark FF FE, else 8-bit (UTF-8) text.
class LineReader {
public:
    explicit LineReader(server::files::File file) : m_file(std::move(file)) {
        const int a = std::fgetc(m_file.get()), b = a == EOF ? EOF : std::fgetc(m_file.get());
        m_wide = a == 0xFF && b == 0xFE;
        // Without the mark the two bytes read are already text, so reading starts over.
        if (!m_wide) std::rewind(m_file.get());
    }
    // The result tells a blank line, which is true with empty text, from the end of the file,
    // which is false. A last line without a line break still counts.
    bool Next(CString& line) {
        if (m_wide) {
            std::u16string text;
            bool any = false;
            int lo, hi;
            // Each character takes two bytes, low byte first; a single byte left over at the end
            // is dropped.
            while ((lo = std::fgetc(m_file.get())) != EOF &&
                   (hi = std::fgetc(m_file.get())) != EOF) {
                any = true;
                const char16_t c = static_cast<char16_t>(lo | (hi << 8));
                if (c == u'\n') break;
                text += c;
            }
            line = CString(text);
            return any;
        }
        std::string text;
        bool any = false;
        int c;
        while ((c = std::fgetc(m_file.get())) != EOF) {
            any = true;
            if (c == '\n') break;
            text += static_cast<char>(c);
        }
        if (!text.empty() && text.back() == '\r') text.pop_back();
        line = CString::FromUtf8(text);
        return any;
    }
    // Next also stops on a read error, so callers must ask here after the loop to tell an error
    // from the end of the file.
    bool Failed() const { return std::ferror(m_file.get()) != 0; }

private:
    server::files::File m_file;
    bool m_wide = false;
};

// As the C library's atol reads a number: white space, a sign, the leading digits.
LONG LeadingNumber(const CString& text) {
    // Text without leading digits gives 0, so "letters" is order 0 and not a missing order.
    return static_cast<LONG>(std::atol(text.ToUtf8().c_str()));
}

}  // namespace

CReport::CReport(const CString& category, const CString& fileName) {
    Cat = category;
    FileName = fileName;
}

// An empty Title and an Order of -1 mean "not found yet", so the first value found for each wins
// and reading stops once both are set. A file that says <order>-1</order> is therefore read on,
// and a later <order>3</order> counts. The names are used as they are, so the caller must have
// checked them.
void CReport::ReadHeader(const fs::path& home) {
    const fs::path folder = server::ReportsFolder(home) / Cat.ToUtf8();
    int error = 0;
    server::files::File file = OpenStdioFileBeneath(folder, FileName.ToUtf8(), "rb", &error);
    if (!file) server::files::ThrowFileError(FileName, error, false);
    LineReader reader(std::move(file));
    CString line;
    while ((Title.IsEmpty() || Order == -1) && reader.Next(line)) {
        if (Title.IsEmpty()) Title = TagValue(line, u"title");
        if (Order == -1) {
            const CString order = TagValue(line, u"order");
            if (!order.IsEmpty()) Order = LeadingNumber(order);
        }
    }
    // Must come before the defaults, or a file that broke off while being read would pass as an
    // untitled report.
    if (reader.Failed()) server::files::ThrowFileError(FileName, EIO, false);
    if (Title.IsEmpty()) Title = u"Untitled Report";
    if (Order == -1) Order = 100;
}

BOOL CReport::IsNeedUpdate(const fs::path& home, std::uint64_t clientFileTime) const {
    if (!CategoryOk(Cat) || !FileOk(FileName)) return FALSE;
    const fs::path folder = server::files::EntryPath(server::ReportsFolder(home), Cat);
    const auto time = server::files::FileTime(server::files::EntryPath(folder, FileName));
    return time && *time >= clientFileTime ? TRUE : FALSE;
}

void CReport::Delete(const fs::path& home) const {
    if (!CategoryOk(Cat)) throw CBPException(tessaron::kErrReportNoCategory);
    if (!FileOk(FileName)) throw CBPException(tessaron::kErrReportNoFile);
    const fs::path reports = server::ReportsFolder(home);
    const fs::path bin = reports / server::files::kRecycleFolder;
    std::error_code ec;
    // The result is not looked at: the folder may well exist already, and if it could not be made,
    // the rename below fails and reports it.
    fs::create_directory(bin, ec);
    const fs::path binCategory = server::files::EntryPath(bin, Cat);
    fs::create_directory(binCategory, ec);
    const fs::path from =
        server::files::EntryPath(server::files::EntryPath(reports, Cat), FileName);
    const fs::path to = server::files::EntryPath(binCategory, FileName);
    ec.clear();
    // A folder on either side is refused, because this moves single files and a rename could
    // otherwise carry a whole folder along. symlink_status looks at the entry itself, not at what
    // a link points to.
    if (fs::is_directory(fs::symlink_status(from, ec)) ||
        fs::is_directory(fs::symlink_status(to, ec))) {
        ec = std::make_error_code(std::errc::is_a_directory);
    } else {
        ec.clear();
        fs::rename(from, to, ec);
    }
    if (ec) throw CBPException(tessaron::kErrReportDelete, Cat, static_cast<LONG>(ec.value()));
}

void CReports::AddSorted(const CReport& report) {
    // With orders 5, 5 and 100 in the list, another 5 stops at the 100 and goes in at index 2.
    for (int i = 0; i < GetSize(); ++i) {
        if ((*this)[i].Order > report.Order) {
            InsertAt(i, report);
            return;
        }
    }
    Add(report);
}

// Adds to the list without emptying it. A refused or unknown category adds nothing, but a file
// that cannot be read throws and ends the listing.
void CReportCat::GetChildReports(const fs::path& home, CReports& reports) const {
    if (!CategoryOk(Name)) return;
    const auto stored = server::files::EntryName(server::ReportsFolder(home), Name);
    if (!stored) return;
    for (const CString& file :
         server::files::ListEntries(server::ReportsFolder(home) / stored->ToUtf8(), false)) {
        // Only the part after the last dot counts, so "old.xml.bak" is skipped.
        const int dot = file.ReverseFind(u'.');
        const CString extension = dot < 0 ? CString() : file.Mid(dot + 1);
        if (extension.CompareNoCase(CString(u"xml")) != 0 &&
            extension.CompareNoCase(CString(u"asp")) != 0)
            continue;
        // Takes the stored spelling, since ReadHeader builds its path directly from Cat.
        CReport report(*stored, file);
        report.ReadHeader(home);
        reports.AddSorted(report);
    }
}

void CReportCat::Insert(const fs::path& home) const {
    if (!CategoryOk(Name)) throw CBPException(tessaron::kErrReportCatNoName);
    const fs::path reports = server::ReportsFolder(home);
    std::error_code ec;
    fs::create_directory(reports, ec);
    ec.clear();
    // Finds a folder whose name differs only in case, which a case-sensitive file system would let
    // create_directory add as a second category.
    if (server::files::EntryName(reports, Name)) {
        ec = std::make_error_code(std::errc::file_exists);
    } else if (!fs::create_directory(reports / Name.ToUtf8(), ec) && !ec) {
        ec = std::make_error_code(std::errc::file_exists);
    }
    if (ec) throw CBPException(tessaron::kErrReportCatCreate, Name, SystemText(ec.value()));
}

void CReportCat::Rename(const fs::path& home, const CString& newName) {
    if (!CategoryOk(newName) || !CategoryOk(Name))
        throw CBPException(tessaron::kErrReportCatNoName);
    if (newName.CompareNoCase(Name) == 0) return;
    const fs::path reports = server::ReportsFolder(home);
    std::error_code ec;
    const auto stored = server::files::EntryName(reports, Name);
    if (!stored || !fs::is_directory(fs::symlink_status(reports / stored->ToUtf8(), ec))) {
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
    } else if (server::files::EntryName(reports, newName)) {
        ec = std::make_error_code(std::errc::file_exists);  // a move never replaces a folder
    } else {
        ec.clear();
        fs::rename(reports / stored->ToUtf8(), reports / newName.ToUtf8(), ec);
    }
    if (ec) throw CBPException(tessaron::kErrReportCatRename, Name, SystemText(ec.value()));
    // Set only after the move, so after an exception the object still names the folder that
    // exists.
    Name = newName;
}

void CReportCat::Delete(const fs::path& home) const {
    if (!CategoryOk(Name)) throw CBPException(tessaron::kErrReportCatDeleteNoName);
    const fs::path reports = server::ReportsFolder(home);
    const fs::path bin = reports / server::files::kRecycleFolder;
    std::error_code ec;
    fs::create_directory(bin, ec);
    const fs::path old = server::files::EntryPath(bin, Name);
    // A rename cannot replace a folder that has files in it, so the earlier copy has to go first.
    if (fs::exists(fs::symlink_status(old, ec))) RemoveFolder(CString::FromUtf8(old.string()));
    const auto stored = server::files::EntryName(reports, Name);
    ec.clear();
    if (!stored || !fs::is_directory(fs::symlink_status(reports / stored->ToUtf8(), ec))) {
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
    } else {
        fs::rename(reports / stored->ToUtf8(), bin / stored->ToUtf8(), ec);
    }
    if (ec) throw CBPException(tessaron::kErrReportCatDelete, Name, static_cast<LONG>(ec.value()));
}

void CReportCats::Open(const fs::path& home) {
    for (const CString& folder : server::files::ListEntries(server::ReportsFolder(home), true)) {
        // Compared without regard to case, so a bin spelled "RecyBin" does not show up as a
        // category.
        if (folder.CompareNoCase(CString(server::files::kRecycleFolder)) == 0) continue;
        Add(CReportCat(folder));
    }
}

}  // namespace tessaron::server
