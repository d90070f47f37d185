// Report files: one folder per report category under Reports, XML definitions and ASP pages in
// them, each with a title and a sort order read from the file's first lines. Deleted
// categories and reports go to Reports/recybin. No table is involved.
//
// Category and file names from requests are single path components; a name that is not is
// refused like an empty one.
#pragma once

#include <cstdint>
#include <filesystem>

#include "foundation/protocol/ErrorCodes.h"
#include "foundation/records/FormRecords.h"
#include "platform/containers/Arrays.h"

namespace tessaron::server {

std::filesystem::path ReportsFolder(const std::filesystem::path& home);

class CReport : public CBReport {
public:
    CReport() = default;
    CReport(const CString& category, const CString& fileName);

    // Title and order from the file's header: "Untitled Report" and 100 when missing.
    void ReadHeader(const std::filesystem::path& home);
    // True when the file exists and was last written at or after the client's copy.
    BOOL IsNeedUpdate(const std::filesystem::path& home, std::uint64_t clientFileTime) const;
    // Moves the file into the recycle folder, replacing an earlier copy.
    void Delete(const std::filesystem::path& home) const;
};

class CReports : public CArray<CReport> {
public:
    // Inserts before the first report of a greater order, so equal orders keep their order.
    void AddSorted(const CReport& report);
};

class CReportCat : public CBReportCat {
public:
    CReportCat() = default;
    explicit CReportCat(const CString& name) { Name = name; }

    void GetChildReports(const std::filesystem::path& home, CReports& reports) const;
    void Insert(const std::filesystem::path& home) const;
    void Rename(const std::filesystem::path& home, const CString& newName);
    void Delete(const std::filesystem::path& home) const;
};

class CReportCats : public CArray<CReportCat> {
public:
    void Open(const std::filesystem::path& home);
};

}  // namespace tessaron::server
