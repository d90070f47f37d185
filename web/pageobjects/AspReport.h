// The report table renderer: one page of a report statement's rows as HTML table rows, sorted by
// the column the request names, limited to the requested period and to the drill-down filters the
// request carries, with a link cell per drill-down link and an open-form cell for rows with a task
// id; and the date bar and period line of reports over dated rows.
//
// Values from the request reach the statement only as bound values or as numbers; every value
// written into the HTML is escaped, every URL part percent-encoded.
#pragma once

#include <vector>

#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "platform/text/Types.h"
#include "platform/time/OleDateTime.h"
#include "web/pageobjects/ReportDefinition.h"
#include "web/pageobjects/ReportPeriod.h"
#include "web/pageobjects/RequestReaders.h"

namespace tessaron::web {

// The report's column records, keyed by their 1-based result-column number.
class CReportColumns {
public:
    long Find(long id) const;
    void SetText(long id, const CString& text);
    void SetWidth(long id, const CString& width);
    void SetAlign(long id, const CString& align);
    void SetField(long id, const CString& name);  // nothing when there is no record of that id
    const CReportColumn* Get(long id) const;
    CReportColumn& Add(long id);
    size_t Count() const { return m_items.size(); }

private:
    CReportColumn& FindOrAdd(long id);
    std::vector<CReportColumn> m_items;
};

// Counts a statement's rows and reads one page of them.
struct CReportPager {
    LONG curPage = 1;
    LONG pageCount = 1;
    LONG pageSize = 20;
    LONG totalRecords = 0;

    // The total is COUNT(*) over the statement as a sub-select (so a grouped statement counts its
    // groups); a page size of 0 or below pages by 20 rows; a page below 1 is 1, beyond the last the
    // last. Opens `page` on the rows of the current page only. Database errors become CBPException
    // with the error's code.
    void CountQueryRows(Connection& db, const CString& statement, const SqlParams& params,
                        LONG requestedPage, LONG requestedPageSize, Recordset& page);
};

// What a request asks of a report: the statement with its conditions and values, and the sort.
struct ReportQuery {
    CString statement;
    SqlParams params;
    LONG sortColumn = 1;
    bool descending = false;
    bool ownOrder = false;
    LONG requestedPage = 1;
    SqlCondition filter;  // the drill-down condition
};

class CASPReport {
public:
    CString m_strSQL;
    CReportColumns m_columns;
    std::vector<CReportLink> m_links;
    LONG m_pageItems = 10;
    LONG m_curPage = 0;
    LONG m_totalItems = 0;
    CString m_strLanguage = u"CH";
    CString m_strResourceDir;
    CString m_strDspStrOpenForm;
    // Where a row's open-form link leads: this address with the row's task id appended
    // (percent-encoded). Empty: the page's script function OpenForm, called with the id.
    CString m_strOpenFormLink;
    CString m_strDspStrDateFMT;
    CString m_strUseDateField;
    LONG m_endDayOfMonth = 20;
    // The drill-down condition of the last rendering, with the values of its markers.
    CString m_strCurrentFilterString;
    SqlParams m_currentFilterParams;

    // Column accessors: E_INVALIDARG for an index below 1 (and for a get, one without a record).
    HRESULT GetColumnText(long index, CString& text) const;
    HRESULT GetColumnWidth(long index, CString& width) const;
    HRESULT GetColumnAlign(long index, CString& align) const;
    HRESULT PutColumnText(long index, const CString& text);
    HRESULT PutColumnWidth(long index, const CString& width);
    HRESULT PutColumnAlign(long index, const CString& align);

    void AddLink(const CString& text, const CString& file,
                 const CString& columnsInherit = CString());
    // Adds a condition of the page's own (never a request's text) to the statement at once.
    void AddFilter(const CString& condition) { InsertCondition(m_strSQL, condition); }

    // The sort, page, period and drill-down filter the request asks for, applied to the statement.
    ReportQuery BuildQuery(const PageRequest& request, const COleDateTime& today) const;
    // Counts and reads the page on `db`, then renders it; sets CurPage, TotalItems, the current
    // filter and the column records. Throws CBPException on database errors.
    CString GetReportHTML(Connection& db, const PageRequest& request, const COleDateTime& today);
    // The header row and data rows of a page of result rows (the rendering alone). `fieldNames`
    // become the fields of the column records; `scales` holds the decimals each decimal column
    // declares (-1 or missing: the value as it is), so that 189.50 is not shown as 189.5.
    CString RenderReport(const std::vector<CString>& fieldNames,
                         const std::vector<std::vector<CComVariant>>& rows,
                         const PageRequest& request, const ReportQuery& query,
                         const std::vector<int>& scales = {});

    CString GetDateNavigateBar(const PageRequest& request, const COleDateTime& today) const;
    // The date bar as a form that needs no script: the year and month lists (named "reportyear"
    // and "reportmonth") and the Update button reload the page with the request's other
    // parameters (less "curpage"), which it carries as hidden fields.
    CString GetDateNavigateForm(const PageRequest& request, const COleDateTime& today) const;
    CString GetReportPeriod(const PageRequest& request, const COleDateTime& today) const;

    // The drill-down condition of the request's "sys_filter_<column>" parameters: "column=?n"
    // terms joined by " and ", numbered from `firstMarker`, each value bound as text (less one pair
    // of single quotes around it). A column that is no plain column reference, or names a stored
    // password, is skipped.
    static SqlCondition GetFilterFromQuery(const PageRequest& request, int firstMarker);
    // The target of a drill-down link for a row.
    CString BuildDrillDownLink(const CReportLink& link, const std::vector<CComVariant>& row,
                               const CString& inherited, const PageRequest& request) const;

private:
    static void InsertCondition(CString& statement, const CString& condition);
    // What every data row's links need: the request's parameters a drill-down carries, the date
    // pattern, the open-form caption and the TaskID column (-1: none).
    struct RowLinks {
        CString inherited;
        CString datePattern;
        CString openForm;
        long taskColumn;
        const std::vector<int>& scales;
    };
    // The header row's cells: a sort link per column, then the links' heading.
    CString HeaderCells(size_t columns, bool taskLinks, const PageRequest& request,
                        const ReportQuery& query) const;
    // A data row's cells: its values, its drill-down links and its open-form link.
    CString RowCells(const std::vector<CComVariant>& row, const RowLinks& links,
                     const PageRequest& request) const;
    // The date bar's year list (the eleven years up to today's) and month list, the request's
    // period selected.
    void DateLists(const PageRequest& request, const COleDateTime& today, CString& years,
                   CString& months) const;
};

// True for a column that holds a secret (a password verifier, an adapter's stored connection
// text), "table.column" or alone, in any case. A report never shows or filters on one.
bool IsSecretColumn(const CString& column);
// The first secret column a statement names as a word, empty when none.
CString SecretColumnIn(const CString& sql);

// "t.col" or "col": letters of any script, digits and underscores, at most one "." between two
// such names.
bool IsPlainColumnReference(const CString& text);

}  // namespace tessaron::web
