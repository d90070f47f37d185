/*
 * Turns a page's SQL statement and the request's query string into an HTML table of one page of
 * rows, with sort links, drill-down links and a choice of period. GetReportHTML leads the way:
 * BuildQuery settles order, page, period and filter, CReportPager counts the rows and fetches the
 * wanted ones, and RenderReport writes header and cells. Values from the request travel as
 * numbered parameters, and column names pass a check before they enter the SQL text. Column ids
 * count from 1 while rows and field lists count from 0, so the code converts between them
 * throughout. RenderReport must register the result's columns before header or cells are written.
 */
#include "web/pageobjects/AspReport.h"

#include "foundation/records/BPException.h"
#include "platform/text/Number.h"
#include "platform/time/FormatDateTime.h"
#include "platform/variant/VariantValue.h"
#include "web/pageobjects/PageHelpers.h"
#include "web/pageobjects/WebText.h"

namespace tessaron::web {
namespace {

// Code units that may stand in a column name besides A-Z, a-z, 0-9 and "_": letters of other
// scripts, that is everything above ASCII but blanks and punctuation.
bool IsNameUnit(char16_t c) {
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
        c == u'_')
        return true;
    // The ASCII letters, digits and "_" have already been accepted, so quotes, blanks, brackets,
    // ";" and "=" end here.
    if (c < 0xC0) return false;  // ASCII, controls and Latin-1 signs
    // These four lie among or beyond the letters without being any: the multiplication and
    // division signs and two invisible blanks.
    if (c == 0xD7 || c == 0xF7 || c == 0x1680 || c == 0xFEFF) return false;
    if (c >= 0x2000 && c <= 0x2BFF) return false;  // blanks, punctuation, symbols
    if (c >= 0x3000 && c <= 0x303F) return false;  // CJK blanks and punctuation
    if (c >= 0xFE30 && c <= 0xFE6F) return false;  // compatibility and small forms
    if (c >= 0xFF00 && c <= 0xFF20) return false;  // full-width punctuation and digits' signs
    // With the range above, this leaves the full-width letters, 0xFF21 to 0xFF3A and 0xFF41 to
    // 0xFF5A, as name units.
    if ((c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65)) return false;
    return true;
}

// Columns that hold stored passwords: a filter over them would tell, row by row, whether a guess
// is right.
CString ValueText(const CComVariant& value, const CString* pattern) {
    // Cells pass the display pattern. Values that go into links or on to ShowNumber pass null, so
    // that they do not depend on how the report shows dates.
    CVariantValue holder(value);
    return holder.ToString(pattern);
}

// ` name="value"`, escaped; nothing for an empty value.
CString HtmlAttribute(const char16_t* name, const CString& value) {
    // The leading blank lets callers append the result directly to a tag: width 80 gives `
    // width="80"`, and an unset width leaves the tag as it was. Only the value is escaped, so the
    // name must be a constant of the code.
    return value.IsEmpty() ? CString()
                           : FormatString(CString(u" %s=\"%s\""), name, HtmlEscape(value));
}

}  // namespace

// Columns that hold secrets: password verifiers, and the connection texts (with their passwords)
// of data-adapter nodes.
constexpr const char16_t* kSecretColumns[] = {u"USER_PWD", u"NODE_SPM2"};

// Expects at most one dot, which GetFilterFromQuery ensures by calling IsPlainColumnReference
// first. The part before the dot is dropped, so "u.user_pwd" is compared as "user_pwd", without
// regard to case.
bool IsSecretColumn(const CString& column) {
    const int dot = column.Find(u'.');
    const CString name = dot < 0 ? column : column.Mid(dot + 1);
    for (const char16_t* secret : kSecretColumns)
        if (name.CompareNoCase(secret) == 0) return true;
    return false;
}

// Returns the first listed name that stands in the statement as a whole word, or an empty string.
// The text is searched, not parsed, so a name inside a literal or an alias counts as well.
CString SecretColumnIn(const CString& sql) {
    // Find tells upper from lower case, so the search runs on an upper-case copy. Entries of
    // kSecretColumns must therefore be written in upper case.
    CString upper = sql;
    upper.MakeUpper();
    const auto isWord = [](char16_t ch) {
        return (ch >= u'A' && ch <= u'Z') || (ch >= u'0' && ch <= u'9') || ch == u'_' ||
               (ch >= u'a' && ch <= u'z');
    };
    for (const char16_t* secret : kSecretColumns) {
        const CString name(secret);
        // A hit inside a longer name must not hide a later real one, so the search goes on one
        // unit further. In "USER_PWD2, USER_PWD" the hit at 0 is refused because "2" follows it,
        // and the one at 11 is returned.
        for (int at = upper.Find(name); at >= 0; at = upper.Find(name, at + 1)) {
            const int end = at + name.GetLength();
            // The start and the end of the text count as word boundaries, and testing them first
            // keeps both index accesses in range.
            if ((at == 0 || !isWord(upper[at - 1])) &&
                (end >= upper.GetLength() || !isWord(upper[end])))
                return name;
        }
    }
    return CString();
}

// Accepts "name" or "prefix.name" and nothing else, since the text is written into the SQL as it
// stands. "DEPT" and "u.DEPT" pass; an empty text, ".DEPT", "u.", "a..b" and "a.b.c" do not.
bool IsPlainColumnReference(const CString& text) {
    int dots = 0;
    bool partEmpty = true;
    for (char16_t c : text.View()) {
        if (c == u'.') {
            // A dot needs a name before it, and a second dot ends the check. The name after the
            // dot is tested by the final return.
            if (partEmpty || ++dots > 1) return false;
            partEmpty = true;
        } else if (IsNameUnit(c)) {
            partEmpty = false;
        } else {
            return false;
        }
    }
    return !partEmpty;
}

// ---------------------------------------------------------------------------------------------
long CReportColumns::Find(long id) const {
    // Gives the position in m_items, not the id, or -1. Columns stand in the order they were
    // added, which need not be the order of their ids.
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].id == id) return static_cast<long>(i);
    return -1;
}

// The pointer leads into m_items, so use it before the list changes.
const CReportColumn* CReportColumns::Get(long id) const {
    const long at = Find(id);
    return at < 0 ? nullptr : &m_items[static_cast<size_t>(at)];
}

// Does not look for an existing entry. Callers check first, because Find would go on returning the
// older of two columns with the same id.
CReportColumn& CReportColumns::Add(long id) {
    CReportColumn c;
    c.id = id;
    m_items.push_back(c);
    return m_items.back();
}

CReportColumn& CReportColumns::FindOrAdd(long id) {
    const long at = Find(id);
    return at < 0 ? Add(id) : m_items[static_cast<size_t>(at)];
}

// Creates the column when it is missing, as do SetWidth and SetAlign, so a page can describe its
// columns before the query has told how many there are.
void CReportColumns::SetText(long id, const CString& text) {
    FindOrAdd(id).text = text;
}
void CReportColumns::SetWidth(long id, const CString& width) {
    FindOrAdd(id).width = width;
}
void CReportColumns::SetAlign(long id, const CString& align) {
    FindOrAdd(id).align = align;
}

// Unlike the other setters, this one ignores an unknown id. RenderReport therefore adds the column
// before it sets the field.
void CReportColumns::SetField(long id, const CString& name) {
    const long at = Find(id);
    if (at >= 0) m_items[static_cast<size_t>(at)].field = name;
}

// ---------------------------------------------------------------------------------------------
void CReportPager::CountQueryRows(Connection& db, const CString& statement, const SqlParams& params,
                                  LONG requestedPage, LONG requestedPageSize, Recordset& page) {
    // A size of zero or less means 20 rows, which also keeps the division below from dividing by
    // zero.
    pageSize = requestedPageSize <= 0 ? 20 : requestedPageSize;
    const LONG wanted = requestedPage < 1 ? 1 : requestedPage;
    try {
        Recordset count;
        // The whole statement becomes a subquery, so it must be one complete select that can stand
        // in brackets. It takes the same parameters here as in the page query.
        count.Open(CString(u"select count(*) from (") + statement + u") tsn_rows", params, db);
        if (!count.IsEOF()) {
            const CComVariant value = count.GetValue(0L);
            CComVariant total;
            if (total.ChangeType(VT_I4, &value) == S_OK) totalRecords = total.lVal;
        }
        count.Close();

        // Rounds up: 41 rows at 20 a page give 2 full pages and 1 for the rest, so 3.
        pageCount = totalRecords / pageSize + (totalRecords % pageSize != 0 ? 1 : 0);
        // An empty result still has one page, which keeps curPage at 1 or more and the offset from
        // going negative.
        if (pageCount < 1) pageCount = 1;
        // A page past the end shows the last one, for instance when a filter has shortened the
        // result since the link was made.
        curPage = wanted < pageCount ? wanted : pageCount;

        // Only the rows of the current page leave the database.
        SqlParams pageParams = params;
        // The two new markers continue the statement's own numbering: after three parameters they
        // are ?4 and ?5. The values must be appended in that order, limit before offset.
        const int limitMarker = static_cast<int>(params.size()) + 1;
        pageParams.push_back(CComVariant(static_cast<int>(pageSize)));
        // The product is widened before the multiplication, so a high page number cannot overflow
        // a LONG. Page 3 at 20 rows starts at offset 40.
        pageParams.push_back(CComVariant(static_cast<long long>(curPage - 1) * pageSize));
        page.SetCursorLocation(CursorLocation::UseClient);
        page.Open(statement +
                      FormatString(CString(u" limit ?%d offset ?%d"), limitMarker, limitMarker + 1),
                  pageParams, db);
    } catch (const DbError& e) {
        // Callers meet database errors as CBPException, with source, code and description carried
        // over.
        throw CBPException(e.Source(), static_cast<DWORD>(e.Code()), e.Description());
    }
}

// ---------------------------------------------------------------------------------------------
HRESULT CASPReport::GetColumnText(long index, CString& text) const {
    // Ids below 1 and unknown columns give E_INVALIDARG and leave the output argument untouched.
    // The width and align getters follow the same rule.
    const CReportColumn* c = index < 1 ? nullptr : m_columns.Get(index);
    if (!c) return E_INVALIDARG;
    text = c->text;
    return S_OK;
}

HRESULT CASPReport::GetColumnWidth(long index, CString& width) const {
    const CReportColumn* c = index < 1 ? nullptr : m_columns.Get(index);
    if (!c) return E_INVALIDARG;
    width = c->width;
    return S_OK;
}

HRESULT CASPReport::GetColumnAlign(long index, CString& align) const {
    const CReportColumn* c = index < 1 ? nullptr : m_columns.Get(index);
    if (!c) return E_INVALIDARG;
    align = c->align;
    return S_OK;
}

// Only the lower bound is checked, since the number of columns is not known before the query runs.
// An id beyond the result's columns is stored and simply never shown.
HRESULT CASPReport::PutColumnText(long index, const CString& text) {
    if (index < 1) return E_INVALIDARG;
    m_columns.SetText(index, text);
    return S_OK;
}

HRESULT CASPReport::PutColumnWidth(long index, const CString& width) {
    if (index < 1) return E_INVALIDARG;
    m_columns.SetWidth(index, width);
    return S_OK;
}

HRESULT CASPReport::PutColumnAlign(long index, const CString& align) {
    if (index < 1) return E_INVALIDARG;
    m_columns.SetAlign(index, align);
    return S_OK;
}

// The order of the calls is the order of the link cells in each row.
void CASPReport::AddLink(const CString& text, const CString& file, const CString& columnsInherit) {
    m_links.emplace_back(text, file, columnsInherit);
}

void CASPReport::InsertCondition(CString& statement, const CString& condition) {
    InsertWhereCondition(statement, condition);
}

// Numbering starts at firstMarker so that the condition fits behind parameters already in the
// statement. With firstMarker 3, the item sys_filter_u.DEPT='A1' gives the text "u.DEPT=?3" and
// the parameter A1.
SqlCondition CASPReport::GetFilterFromQuery(const PageRequest& request, int firstMarker) {
    SqlCondition c;
    int marker = firstMarker;
    for (const QueryItem& item : request.query) {
        if (item.values.empty() || item.key.Find(u"sys_filter_") != 0) continue;
        // 11 is the length of "sys_filter_"; what follows it is the column.
        const CString column = item.key.Mid(11);
        // The name goes into the SQL text, where no parameter can stand for it. A refused item is
        // skipped without a message, and the marker does not advance, so the numbering stays
        // without gaps.
        if (!IsPlainColumnReference(column) || IsSecretColumn(column)) continue;
        CString value = item.values.front();
        // Removes the quotes that BuildDrillDownLink puts around each value. The length test keeps
        // a single quote mark from being taken for a pair.
        if (value.GetLength() >= 2 && value[0] == u'\'' && value[value.GetLength() - 1] == u'\'')
            value = value.Mid(1, value.GetLength() - 2);
        if (!c.text.IsEmpty()) c.text += u" and ";
        c.text.AppendFormat(u"%s=?%d", column, marker++);
        c.params.push_back(CComVariant(value));
    }
    return c;
}

ReportQuery CASPReport::BuildQuery(const PageRequest& request, const COleDateTime& today) const {
    ReportQuery q;
    const CString order = GetQueryValue(request, u"order");
    if (!order.IsEmpty()) {
        // The value is a column number with an optional direction: "3 desc" sorts by column 3
        // downwards, "3" upwards. Any other second word also means upwards.
        const int blank = order.Find(u' ');
        const long column = ReadWholeNumber(blank < 0 ? order : order.Left(blank));
        q.sortColumn = column < 1 ? 1 : static_cast<LONG>(column);
        if (blank >= 0) {
            CString direction = order.Mid(blank + 1);
            direction.TrimLeft();
            q.descending = direction.CompareNoCase(u"desc") == 0;
        }
    }
    const long page = ReadWholeNumber(GetQueryValue(request, u"CurPage"));
    q.requestedPage = page < 1 ? 1 : static_cast<LONG>(page);

    CString lower = m_strSQL;
    lower.MakeLower();
    // An "order by" found anywhere in the page's SQL means that the page sorts for itself. No
    // order is added then, and HeaderCells writes the captions without sort links.
    q.ownOrder = lower.Find(u"order by ") >= 0;
    q.statement = m_strSQL;
    // Sorting goes by the column's position in the select list, so only a number reaches the SQL
    // from the request.
    if (!q.ownOrder)
        q.statement.AppendFormat(q.descending ? u" order by %d desc" : u" order by %d",
                                 q.sortColumn);

    // Markers and q.params must grow in step, the period first and the filter after it. If the
    // period takes ?1 and ?2, the filter starts at ?3.
    int marker = 1;
    if (!m_strUseDateField.IsEmpty()) {
        const SqlCondition period = BuildDateCondition(
            m_strUseDateField, ResolveReportPeriod(request, today, m_endDayOfMonth), marker);
        // The statement may already end in an order clause, so the condition cannot just be
        // appended to it.
        InsertWhereCondition(q.statement, period.text);
        q.params.insert(q.params.end(), period.params.begin(), period.params.end());
        marker += static_cast<int>(period.params.size());
    }
    q.filter = GetFilterFromQuery(request, marker);
    if (!q.filter.text.IsEmpty()) {
        InsertWhereCondition(q.statement, q.filter.text);
        q.params.insert(q.params.end(), q.filter.params.begin(), q.filter.params.end());
    }
    return q;
}

CString CASPReport::GetReportHTML(Connection& db, const PageRequest& request,
                                  const COleDateTime& today) {
    const ReportQuery q = BuildQuery(request, today);
    CReportPager pager;
    Recordset page;
    // The pager may correct the requested page and size, so the code below reads them from the
    // pager and not from the query.
    pager.CountQueryRows(db, q.statement, q.params, q.requestedPage, m_pageItems, page);
    std::vector<CString> names;
    std::vector<int> scales;
    std::vector<std::vector<CComVariant>> rows;
    try {
        for (long i = 0; i < page.GetFieldCount(); ++i) {
            names.push_back(page.GetFieldName(i));
            scales.push_back(page.GetFieldScale(i));
        }
        // Rows are copied into memory so that the recordset can be closed before any HTML is
        // built.
        for (; !page.IsEOF() && static_cast<LONG>(rows.size()) < pager.pageSize; page.MoveNext()) {
            std::vector<CComVariant> row;
            for (long i = 0; i < page.GetFieldCount(); ++i) row.push_back(page.GetValue(i));
            rows.push_back(std::move(row));
        }
        page.Close();
    } catch (const DbError& e) {
        throw CBPException(e.Source(), static_cast<DWORD>(e.Code()), e.Description());
    }
    CString html = RenderReport(names, rows, request, q, scales);
    // The members are set last: if the query or the rendering throws, they keep the values of the
    // previous report. The filter text keeps its markers as numbered in the full statement, so
    // they need not start at ?1.
    m_totalItems = pager.totalRecords;
    m_curPage = pager.curPage;
    m_strCurrentFilterString = q.filter.text;
    m_currentFilterParams = q.filter.params;
    return html;
}

// Hands values of the clicked row to another report as sys_filter_ items, the form
// GetFilterFromQuery reads. For a link on column 2 with field DEPT and value A1, the item is
// sys_filter_DEPT with 'A1' in quotes, each part encoded by itself so that the "=" and "&" between
// them keep their meaning.
CString CASPReport::BuildDrillDownLink(const CReportLink& link, const std::vector<CComVariant>& row,
                                       const CString& inherited, const PageRequest& request) const {
    CString params;
    for (long d : link.m_columns) {
        const CReportColumn* column = m_columns.Get(d);
        if (!column) continue;
        // Link columns count from 1 and the row from 0. A column that is described but absent from
        // the result gives an empty value between the quotes.
        const CString value = d - 1 < static_cast<long>(row.size())
                                  ? ValueText(row[static_cast<size_t>(d - 1)], nullptr)
                                  : CString();
        if (!params.IsEmpty()) params += u"&";
        params += CString(u"sys_filter_") + UrlEncodePart(column->field) + u"=" +
                  UrlEncodePart(CString(u"'") + value + u"'");
    }
    if (!inherited.IsEmpty()) params = params.IsEmpty() ? inherited : params + u"&" + inherited;

    const CString xmlfile = GetQueryValue(request, u"xmlfile");
    // The folder is the part of xmlfile before the first slash of either kind: "sales/a.xml" gives
    // "sales", and the target file is looked for there.
    const int cut = xmlfile.FindOneOf(u"/\\");
    const CString prefix = cut < 0 ? CString() : xmlfile.Left(cut);
    const CString& file = link.m_strFile;
    CString lowerFile = file;
    lowerFile.MakeLower();
    const bool xml = lowerFile.GetLength() >= 4 && lowerFile.Right(4) == CString(u".xml");
    // An .xml target is a report definition and is passed as a parameter; any other file is a page
    // of its own. With xmlfile "sales/a.xml", "b.xml" gives "?xmlfile=sales/b.xml&" and "b.asp"
    // gives "sales/b.asp?", each followed by the filter items.
    if (xml) {
        const CString target =
            xmlfile.IsEmpty()
                ? CString(u"../Report.asp?xmlfile=") + UrlEncodePart(file)
                : CString(u"?xmlfile=") + UrlEncodePart(prefix) + u"/" + UrlEncodePart(file);
        return target + u"&" + params;
    }
    const CString target = xmlfile.IsEmpty() ? UrlEncodePart(file)
                                             : UrlEncodePart(prefix) + u"/" + UrlEncodePart(file);
    return target + u"?" + params;
}

CString CASPReport::RenderReport(const std::vector<CString>& fieldNames,
                                 const std::vector<std::vector<CComVariant>>& rows,
                                 const PageRequest& request, const ReportQuery& q,
                                 const std::vector<int>& scales) {
    long taskColumn = -1;
    for (size_t i = 0; i < fieldNames.size(); ++i) {
        const long id = static_cast<long>(i) + 1;
        // taskColumn is a position from 0, unlike the ids, and -1 means that there is no such
        // column and so no form link.
        if (fieldNames[i].CompareNoCase(u"TaskID") == 0) taskColumn = static_cast<long>(i);
        // A column the page has described keeps its caption, width and align; the others get an
        // empty entry. The header must be built after this loop, because HeaderCells uses each
        // column without testing for null.
        if (!m_columns.Get(id)) m_columns.Add(id);
        m_columns.SetField(id, fieldNames[i]);
    }
    CString html = FormatString(CString(u"<tr>%s</tr>"),
                                HeaderCells(fieldNames.size(), taskColumn >= 0, request, q));
    // These texts are the same for all rows and are worked out once. The inherited query leaves
    // out the page and the order, which belong to this report, and xmlfile, which
    // BuildDrillDownLink sets anew.
    const RowLinks links{
        BuildQueryStringExcept(request, {u"curpage", u"order", u"xmlfile"}),
        m_strDspStrDateFMT.IsEmpty() ? LoadLangString(m_strLanguage, 108) : m_strDspStrDateFMT,
        m_strDspStrOpenForm.IsEmpty() ? LoadLangString(m_strLanguage, 107) : m_strDspStrOpenForm,
        taskColumn, scales};
    for (const std::vector<CComVariant>& row : rows)
        html.AppendFormat(u"<TR>%s</TR>", RowCells(row, links, request));
    return html;
}

CString CASPReport::HeaderCells(size_t columns, bool taskLinks, const PageRequest& request,
                                const ReportQuery& q) const {
    // Everything but the order stays in the sort links, so filter and period survive a change of
    // order.
    const CString keepOrder = BuildQueryStringExcept(request, {u"order"});
    CString header;
    for (size_t i = 0; i < columns; ++i) {
        const long j = static_cast<long>(i) + 1;
        const CReportColumn& r = *m_columns.Get(j);
        const CString w = HtmlAttribute(u"width", r.width);
        const CString a = HtmlAttribute(u"align", r.align);
        const CString caption = HtmlEscape(r.text.IsEmpty() ? r.field : r.text);
        // A click on the current sort column turns the direction: sorted upwards by 2, its link
        // reads order=2%20desc, and once downwards, order=2. The doubled percent sign is the
        // format's way to write one.
        CString link = j == q.sortColumn && !q.descending
                           ? FormatString(CString(u"order=%d%%20desc"), j)
                           : FormatString(CString(u"order=%d"), j);
        if (!keepOrder.IsEmpty()) link += CString(u"&") + keepOrder;
        if (q.ownOrder) {
            header.AppendFormat(u"<td class=head1%s%s>%s</td>", w, a, caption);
        } else if (j == q.sortColumn) {
            header.AppendFormat(
                u"<td class=head1%s%s><table border=0 cellspacing=0 cellpadding=0><tr><td><a "
                u"href=\"?%s\">%s"
                u"</a></td><td width=10><img SRC='%s%s' WIDTH=14 HEIGHT=16></td></tr></table></td>",
                w, a, HtmlEscape(link), caption, HtmlEscape(m_strResourceDir),
                q.descending ? u"dn.gif" : u"up.gif");
        } else {
            header.AppendFormat(u"<td class=head1%s%s><a href=\"?%s\">%s</a></td>", w, a,
                                HtmlEscape(link), caption);
        }
    }
    // One caption spans all link cells of RowCells, so this sum must match what is written there:
    // two links and a task column give a colspan of 3.
    const long extra = static_cast<long>(m_links.size()) + (taskLinks ? 1 : 0);
    if (extra > 0)
        header.AppendFormat(u"<td class=head1 align=center colspan=%d>%s</td>", extra,
                            HtmlEscape(LoadLangString(m_strLanguage, 106)));
    return header;
}

CString CASPReport::RowCells(const std::vector<CComVariant>& row, const RowLinks& links,
                             const PageRequest& request) const {
    CString cells;
    for (size_t z = 0; z < row.size(); ++z) {
        const CReportColumn* r = m_columns.Get(static_cast<long>(z) + 1);
        const CString a = r ? HtmlAttribute(u"align", r->align) : CString();
        // A scale of 0 or more marks a number to be shown with that many decimals; -1 sends the
        // value through the date pattern instead.
        const int scale = z < links.scales.size() ? links.scales[z] : -1;
        const CString text =
            HtmlEscape(scale >= 0 ? ShowNumber(ValueText(row[z], nullptr), u'.', scale)
                                  : ValueText(row[z], &links.datePattern));
        // The filler for an empty cell is put in after the escaping, else its "&" would be shown
        // as text.
        cells.AppendFormat(u"<td class=cell1%s>%s</td>", a,
                           text.IsEmpty() ? CString(u"&nbsp;") : text);
    }
    for (const CReportLink& link : m_links)
        cells.AppendFormat(u"<td class=cell1 align=center><a href=\"%s\">%s</a></td>",
                           HtmlEscape(BuildDrillDownLink(link, row, links.inherited, request)),
                           HtmlEscape(link.m_strText));
    const long taskColumn = links.taskColumn;
    if (taskColumn >= 0 && static_cast<size_t>(taskColumn) < row.size()) {
        const CString task = ValueText(row[static_cast<size_t>(taskColumn)], nullptr);
        const CString target =
            m_strOpenFormLink.IsEmpty()
                ? u"javascript:OpenForm('" + HtmlEscape(JsStringEscape(task)) + u"')"
                : HtmlEscape(m_strOpenFormLink + UrlEncodePart(task));
        cells.AppendFormat(u"<td class=cell1 align=center><a href=\"%s\">%s</a></td>", target,
                           HtmlEscape(links.openForm));
    }
    return cells;
}

void CASPReport::DateLists(const PageRequest& request, const COleDateTime& today, CString& years,
                           CString& months) const {
    // Resolved just as in BuildQuery, so the lists show the period the rows were selected by.
    const ReportPeriod period = ResolveReportPeriod(request, today, m_endDayOfMonth);
    const int thisYear = today.GetYear();
    years.Empty();
    // Offers eleven years, in 2024 those from 2014 to 2024. A period outside them leaves no year
    // marked.
    for (int y = thisYear - 10; y <= thisYear; ++y)
        years.AppendFormat(y == period.year ? u"<option value=%d selected>%d</option>"
                                            : u"<option value=%d>%d</option>",
                           y, y);
    years = FormatString(CString(u"<select id=sysele_report_year>%s</select>"), years);
    months = LoadLangString(m_strLanguage, 102);
    // A choice of months is coded as 1, first month, last month: January to March is 10103.
    // Language text 102 must use the same code in its options, since the mark is found by its text
    // and nothing is selected when it is absent.
    const CString mark = FormatString(CString(u"1%02d%02d"), period.firstMonth, period.lastMonth);
    months.Replace(mark, mark + u" selected");
}

CString CASPReport::GetDateNavigateBar(const PageRequest& request,
                                       const COleDateTime& today) const {
    CString years, months;
    DateLists(request, today, years, months);

    // Percent-encoded pairs only: nothing in them can end the script's string or element.
    CString prefix = BuildQueryStringExcept(request, {u"reportmonth", u"reportyear", u"curpage"});
    if (!prefix.IsEmpty()) prefix += u"&";
    const CString script = FormatString(
        CString(u"\n<script LANGUAGE=\"javascript\">\n\t\t\t<!--\n\t\t\t\tfunction "
                u"sys_updatereportbydate()\n\t\t\t\t{\n"
                u"\t\t\t\t\twindow.location.href = \"?%sreportyear=\" + sysele_report_year.value + "
                u"\"&reportmonth=\" + "
                u"sysele_report_month.value;\n\t\t\t\t}\n\t\t\t//-->\n\t\t\t</script>\n"),
        prefix);
    const CString button =
        FormatString(CString(u"<INPUT type=button style=\"height=24px\" value=\"%s\" "
                             u"onclick=\"javascript:sys_updatereportbydate();\">"),
                     HtmlEscape(LoadLangString(m_strLanguage, 103)));
    // Language text 101 is a format with four places: script, years, months, button.
    // GetDateNavigateForm fills the same four and leaves the first empty.
    return FormatString(LoadLangString(m_strLanguage, 101), script, years, months, button);
}

// Offers the same choice without script: the browser submits the lists by their names.
CString CASPReport::GetDateNavigateForm(const PageRequest& request,
                                        const COleDateTime& today) const {
    CString years, months;
    DateLists(request, today, years, months);
    // The lists come without a name, and a browser sends only named fields. Both replacements look
    // for the exact tag text, so a change to the tag in DateLists or in language text 102 has to
    // be made here too.
    years.Replace(CString(u"<select id=sysele_report_year>"),
                  CString(u"<select id=sysele_report_year name=reportyear>"));
    months.Replace(CString(u"<select id=sysele_report_month>"),
                   CString(u"<select id=sysele_report_month name=reportmonth>"));
    // The request's other parameters go along as they came (a drill-down's filter, the report).
    CString kept;
    // A form sent by get replaces the whole query string, so what is to survive must be a hidden
    // field. Month and year are left out because the lists supply them, and only the first value
    // of a repeated key is kept.
    for (const QueryItem& q : request.query) {
        if (q.values.empty() || q.key.CompareNoCase(u"reportmonth") == 0 ||
            q.key.CompareNoCase(u"reportyear") == 0 || q.key.CompareNoCase(u"curpage") == 0)
            continue;
        kept.AppendFormat(u"<input type=hidden name=\"%s\" value=\"%s\">", HtmlEscape(q.key),
                          HtmlEscape(q.values.front()));
    }
    const CString button = FormatString(CString(u"<button type=submit>%s</button>"),
                                        HtmlEscape(LoadLangString(m_strLanguage, 103)));
    return u"<form method=get>" + kept +
           FormatString(LoadLangString(m_strLanguage, 101), CString(), years, months, button) +
           u"</form>";
}

CString CASPReport::GetReportPeriod(const PageRequest& request, const COleDateTime& today) const {
    // Without a date field the rows are not limited by a period, so there is none to name.
    if (m_strUseDateField.IsEmpty()) return CString();
    const ReportPeriod period = ResolveReportPeriod(request, today, m_endDayOfMonth);
    const CString pattern = LoadLangString(m_strLanguage, 105);
    return FormatString(LoadLangString(m_strLanguage, 104), FormatDateTime(period.start, pattern),
                        FormatDateTime(period.end, pattern));
}

}  // namespace tessaron::web
