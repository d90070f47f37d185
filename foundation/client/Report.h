// CReportCat and CReport with their lists: the report files that the server keeps in one folder
// per category, their titles and orders, and local copies of them below a folder of the
// caller's choosing ("folder/category/file").
#pragma once

#include <cstdint>

#include "foundation/client/Collections.h"
#include "foundation/records/FormRecords.h"
#include "platform/text/String.h"

namespace tessaron::client {

class CBPConnection;
class CReports;

class CReport : public CBReport {
public:
    // TRUE when the local copy is missing or the server's file is not older than it.
    BOOL IsNeedUpdate(const CBPConnection& connection, const CString& localFolder) const;
    // Downloads the report into localFolder/category (that folder is created); returns its path.
    CString Download(const CBPConnection& connection, const CString& localFolder);
    void Delete(const CBPConnection& connection);
};

class CReports : public Collection<CReport> {
public:
    // Replaces the list with the category's reports in ascending order.
    void Open(const CBPConnection& connection, const CString& category);
    // Deletes every report of the list on the server; the list stays.
    void Delete(const CBPConnection& connection);
};

class CReportCat : public CBReportCat {
public:
    CReportCat() = default;
    explicit CReportCat(const CString& name) { Name = name; }

    void GetChildReports(const CBPConnection& connection, CReports* reports) const;
    void Insert(const CBPConnection& connection);
    void Rename(const CBPConnection& connection, const CString& newName);
    void Delete(const CBPConnection& connection);
};

class CReportCats : public Collection<CReportCat> {
public:
    void Open(const CBPConnection& connection);
};

class Request;

// A local folder without one trailing separator ("\" or "/").
CString WithoutTrailingSeparator(const CString& folder);
// The last-write time (100 ns since 1601-01-01 UTC) and size of a local file; false when the
// path names no file.
bool LocalFileInfo(const CString& path, std::uint64_t& time, std::uint64_t& size);
// The parameter block of a file comparison: time high, time low, size high, size low.
void AddFileInfoParams(Request& request, std::uint64_t time, std::uint64_t size);

}  // namespace tessaron::client
