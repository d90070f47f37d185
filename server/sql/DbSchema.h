// The server's view of the user data tables: tables and views, the columns of a table as the
// information schema describes them, the rows of a task in a table, and one page of a query with
// the count of all its rows. Every operation runs on the request's connection; database errors
// come out as CBPException (DbException.h).
#pragma once

#include "foundation/records/FormRecords.h"
#include "platform/containers/Arrays.h"
#include "platform/db/Database.h"

namespace tessaron::server {

class CColumn : public CBColumn {
public:
    CColumn() = default;
    // From the current row of information_schema.columns; reads the identity flag and evaluates
    // the default expression with two further statements on the connection.
    CColumn(const tessaron::Recordset& row, tessaron::Connection& connection);
};

class CColumns : public CArray<CColumn> {
public:
    // Appends the columns of the table or view; kErrNoSuchTable when there is none of that name.
    void Open(tessaron::Connection& connection, const CString& tableName);
};

class CTable : public CBTable {
public:
    CTable() = default;
    explicit CTable(const CString& name) { Name = name; }
    explicit CTable(const tessaron::Recordset& row);

    void GetColumns(tessaron::Connection& connection, CColumns& columns) const;
    // The number of the table's rows whose TaskID is the task id.
    long GetTaskRowCount(tessaron::Connection& connection, long taskId) const;
};

class CTables : public CArray<CTable> {
public:
    CTables() = default;
    // The names of a list text: pieces split at ";" first, else at ","; duplicates (without regard
    // to case) and empty pieces are dropped; pieces are not trimmed.
    explicit CTables(const CString& list);

    // Base tables other than the system's own (SYS_BPS_..., SYS_INST_...), ordered by name.
    void Open(tessaron::Connection& connection);
    void OpenViews(tessaron::Connection& connection);
};

class CPagedQuery {
public:
    virtual ~CPagedQuery() = default;

    // Opens `recordset` on the statement (client-side cursor) positioned at the page, and counts
    // all rows of the statement.
    void Open(tessaron::Connection& connection, const CString& statement, int page, int pageSize,
              tessaron::Recordset& recordset);
    // The same with values bound to the statement's markers (none in its ORDER BY).
    void Open(tessaron::Connection& connection, const CString& statement,
              const tessaron::SqlParams& params, int page, int pageSize,
              tessaron::Recordset& recordset);

    int m_nCurrentPage = 0;
    int m_nPageCount = 0;
    int m_nPageSize = 0;
    int m_nRecordCount = 0;
};

}  // namespace tessaron::server
