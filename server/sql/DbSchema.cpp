/*
 * Reads the names of tables and views and the columns of a table from information_schema, and
 * opens one page of a statement together with its row count. A CTable passes its name to
 * CColumns::Open, which checks that the table exists and then builds one CColumn per schema row.
 * The paged query counts first, because the count limits the page number and decides how many rows
 * the second statement may fetch. DbError is turned into CBPException here; where a statement's
 * text is at hand it goes along as the context, so that the failure is logged.
 */
#include "server/sql/DbSchema.h"

#include "server/sql/DbException.h"
#include "server/sql/SqlText.h"

namespace tessaron::server {

using tessaron::Connection;
using tessaron::CursorLocation;
using tessaron::CursorType;
using tessaron::DbError;
using tessaron::Recordset;

namespace {

// Anything but a string, a NULL value included, reads as empty text.
CString Text(const CComVariant& v) {
    return v.vt == VT_BSTR ? v.bstrVal : CString();
}

// Types not listed, VT_NULL among them, give 0, so a column without a numeric scale reads as scale
// 0. A VT_R8 value loses its fraction.
long LongOf(const CComVariant& v) {
    switch (v.vt) {
        case VT_I2:
            return v.iVal;
        case VT_I4:
            return v.lVal;
        case VT_I8:
            return static_cast<long>(v.llVal);
        case VT_R8:
            return static_cast<long>(v.dblVal);
        default:
            return 0;
    }
}

Recordset OpenClient(Connection& connection, const CString& sql) {
    Recordset rs;
    rs.SetCursorLocation(CursorLocation::UseClient);
    rs.Open(sql, connection, CursorType::ForwardOnly);
    return rs;
}

}  // namespace

// Loading a table costs one or two further statements per column: the identity query is always
// sent, the second one only when there is a default expression.
CColumn::CColumn(const Recordset& row, Connection& connection) {
    try {
        TableName = Text(row.GetValue(u"TABLE_NAME"));
        ColumnName = Text(row.GetValue(u"COLUMN_NAME"));
        CComVariant ordinal = row.GetValue(u"ORDINAL_POSITION");
        Ordinal = ordinal.vt == VT_I2 ? ordinal.iVal : LongOf(ordinal);
        Default = row.GetValue(u"COLUMN_DEFAULT");
        CString nullable = Text(row.GetValue(u"IS_NULLABLE"));
        nullable.TrimRight();
        // Only "No", in any case, means not nullable; an empty or other text counts as nullable.
        // The blanks are trimmed first because a padded "No " would fail the comparison.
        IsNullable = nullable.CompareNoCase(u"No") == 0 ? 0 : 1;
        DataType = Text(row.GetValue(u"DATA_TYPE"));
        CComVariant length = row.GetValue(u"CHARACTER_MAXIMUM_LENGTH");
        // The length is NULL for types such as int, which gives 0.
        MaxLength = length.vt == VT_I2 ? length.iVal : length.vt == VT_I4 ? length.lVal : 0;
        NumericScale = LongOf(row.GetValue(u"NUMERIC_SCALE"));

        Recordset identity = OpenClient(
            connection,
            FormatString(CString(u"select COLUMNPROPERTY(object_id(N'%s'),N'%s','IsIdentity')"),
                         EscapeSqlQuotes(TableName), EscapeSqlQuotes(ColumnName)));
        // A NULL answer counts as 0, so the column is then no identity.
        if (!identity.IsEOF()) IsIdentity = LongOf(identity.GetValue(0L)) != 0 ? 1 : 0;
        // A column without a default holds VT_NULL and skips this. Otherwise the variant changes
        // type: the text "(7)" becomes the integer 7, and "(getdate())" becomes a date. If the
        // select gives no row, the text stays.
        if (Default.vt == VT_BSTR) {
            // The default is the column's default expression: deliver it evaluated.
            Recordset value =
                OpenClient(connection, FormatString(CString(u"select %s"), Default.bstrVal));
            if (!value.IsEOF()) Default = value.GetValue(0L);
        }
    } catch (const DbError& e) {
        throw DbException(e);
    }
}

void CColumns::Open(Connection& connection, const CString& tableName) {
    // Declared before the try and reused for the second statement, so that the catch logs the one
    // that was running.
    CString sql = FormatString(
        CString(u"SELECT COUNT(*) FROM information_schema.tables \t\t\twhere TABLE_NAME=N'%s'"),
        EscapeSqlQuotes(tableName));
    try {
        Recordset count = OpenClient(connection, sql);
        // The column query would merely return no rows for an unknown name, so the missing table
        // has to be found by this count.
        if (count.IsEOF() || LongOf(count.GetValue(0L)) == 0)
            throw CBPException(kErrNoSuchTable, tableName);
        sql = FormatString(
            CString(u"SELECT * FROM information_schema.columns \t\t\twhere TABLE_NAME=N'%s'"),
            EscapeSqlQuotes(tableName));
        Recordset rs;
        rs.Open(sql, connection, CursorType::ForwardOnly);
        // The outer recordset stays open while each CColumn runs its own statements on the same
        // connection.
        for (; !rs.IsEOF(); rs.MoveNext()) Add(CColumn(rs, connection));
    } catch (const DbError& e) {
        throw DbException(e, sql);
    }
}

CTable::CTable(const Recordset& row) {
    try {
        Name = Text(row.GetValue(u"TABLE_NAME"));
    } catch (const DbError& e) {
        // No statement is known at this point, so no context is passed and nothing is logged.
        throw DbException(e);
    }
}

void CTable::GetColumns(Connection& connection, CColumns& columns) const {
    columns.Open(connection, Name);
}

long CTable::GetTaskRowCount(Connection& connection, long taskId) const {
    // A table name cannot be bound as a value, so it goes into the text through SqlIdentifier.
    CString sql = FormatString(CString(u"SELECT COUNT(*) FROM %s WHERE TaskID=%d"),
                               SqlIdentifier(Name), taskId);
    try {
        Recordset rs;
        rs.Open(sql, connection, CursorType::ForwardOnly);
        long n = rs.IsEOF() ? 0 : LongOf(rs.GetValue(0L));
        rs.Close();
        return n;
    } catch (const DbError& e) {
        throw DbException(e, sql);
    }
}

CTables::CTables(const CString& list) {
    CString rest = list;
    while (!rest.IsEmpty()) {
        // The separator is chosen anew for each piece: a comma counts only once no semicolon is
        // left in the rest. "A;b,C" gives A, b and C, while "A,b;C" gives "A,b" and C.
        int cut = rest.Find(u';');
        if (cut < 0) cut = rest.Find(u',');
        CString piece = cut < 0 ? rest : rest.Left(cut);
        rest = cut < 0 ? CString() : rest.Mid(cut + 1);
        if (piece.IsEmpty()) continue;
        bool seen = false;
        // The first spelling wins: with "A;b,C;a" the last piece is dropped because A is already
        // in the list.
        for (int i = 0; i < GetSize() && !seen; ++i)
            seen = (*this)[i].Name.CompareNoCase(piece) == 0;
        if (!seen) Add(CTable(piece));
    }
}

void CTables::Open(Connection& connection) {
    // Unlike CColumns::Open, this replaces the earlier content, so one object can be opened again.
    RemoveAll();
    // The lengths 8 and 9 must match the prefixes they are compared with. The underscore is an
    // ordinary character here, so a table named SYS_BPSX stays in the list.
    const CString sql(
        u"SELECT * FROM information_schema.tables where \t\t\tTABLE_TYPE='BASE TABLE' and "
        u"\t\t\tleft(TABLE_NAME,8) <> "
        u"'SYS_BPS_' and \t\t\tleft(TABLE_NAME,9) <> 'SYS_INST_' and \t\t\tTABLE_NAME not "
        u"in('dtproperties') \t\t\torder "
        u"by TABLE_NAME");
    try {
        for (Recordset rs = OpenClient(connection, sql); !rs.IsEOF(); rs.MoveNext())
            Add(CTable(rs));
    } catch (const DbError& e) {
        throw DbException(e, sql);
    }
}

void CTables::OpenViews(Connection& connection) {
    RemoveAll();
    // Views are not filtered by the SYS_ prefixes, only by these two names.
    const CString sql(
        u"SELECT * FROM information_schema.tables \t\t\twhere TABLE_TYPE='VIEW' and TABLE_NAME not "
        u"in('sysconstraints','syssegments') \t\t\torder by TABLE_NAME");
    try {
        for (Recordset rs = OpenClient(connection, sql); !rs.IsEOF(); rs.MoveNext())
            Add(CTable(rs));
    } catch (const DbError& e) {
        throw DbException(e, sql);
    }
}

void CPagedQuery::Open(Connection& connection, const CString& statement, int page, int pageSize,
                       Recordset& recordset) {
    Open(connection, statement, SqlParams{}, page, pageSize, recordset);
}

// The count fields are set before the page is opened, so they already hold the new values if the
// second statement fails.
void CPagedQuery::Open(Connection& connection, const CString& statement, const SqlParams& params,
                       int page, int pageSize, Recordset& recordset) {
    if (pageSize <= 0) pageSize = 20;
    if (page < 1) page = 1;
    // Keywords are found in an upper-case copy; the texts are cut from the statement itself, so
    // that the count compares the same literals as the page (an upper-cased literal would count
    // other rows wherever the comparison minds case).
    CString upper = statement;
    // Positions found in this copy are used to cut the original statement, so both must keep the
    // same length.
    upper.MakeUpper();
    int from = upper.Find(CString(u"FROM "));
    if (from < 0) from = upper.Find(CString(u"FROM\t"));
    CString count(u"SELECT COUNT(*) ");
    CString countUpper = count;
    if (from >= 0) {
        count += statement.Mid(from);
        countUpper += upper.Mid(from);
    }
    // The order is the statement's last clause; a literal may hold the same words.
    const std::size_t order = countUpper.Str().rfind(u"ORDER BY");
    if (order != std::u16string::npos) {
        // The count is opened with the same bound values as the page. A marker in the part cut off
        // here would leave a value without a place, which is why the ORDER BY may hold none. Both
        // texts are cut alike to stay in step.
        count = count.Left(static_cast<int>(order));
        countUpper = countUpper.Left(static_cast<int>(order));
    }
    // With GROUP BY the count returns one row per group, and the page query also has one row per
    // group, so the rows are counted instead of summed. For 45 orders in 7 Qty groups the result
    // is 7, not 45.
    const bool grouped = countUpper.Find(CString(u"GROUP BY")) >= 0;

    // Holds the text of the statement being run, for the log entry in the catch below.
    CString running = count;
    try {
        Recordset counter;
        counter.Open(count, params, connection, CursorType::ForwardOnly);
        long sum = 0, rows = 0;
        for (; !counter.IsEOF(); counter.MoveNext()) {
            sum += LongOf(counter.GetValue(0L));
            ++rows;
        }
        counter.Close();
        m_nRecordCount = static_cast<int>(grouped ? rows : sum);
        // Rounds up: 45 rows at 20 a page give 2 full pages and 5 rows over, so 3 pages. No rows
        // still make one page, and a request for page 5 of 3 ends on page 3.
        unsigned pages = static_cast<unsigned>(m_nRecordCount) / static_cast<unsigned>(pageSize);
        if (static_cast<unsigned>(m_nRecordCount) % static_cast<unsigned>(pageSize)) ++pages;
        m_nPageCount = pages == 0 ? 1 : static_cast<int>(pages);
        m_nCurrentPage = page > m_nPageCount ? m_nPageCount : page;
        m_nPageSize = pageSize;

        // Rows past the page are never needed: the statement reads no more than the pages up to it.
        running = statement;
        // The product is formed in 64 bits because page times size may exceed an int. Page 2 of 20
        // needs 40 of 45 rows and gets TOP 40; page 3 would need 60, so the statement runs
        // unchanged.
        const long long needed = static_cast<long long>(m_nCurrentPage) * pageSize;
        const bool plainSelect =
            upper.Left(7) == CString(u"SELECT ") || upper.Left(7) == CString(u"SELECT\t");
        // TOP has to follow DISTINCT or ALL and may appear only once, so statements starting with
        // these words are left as they are. A column name beginning with TOP matches too, which
        // only costs the row limit.
        CString next = upper.Mid(7);
        next.TrimLeft();
        if (plainSelect && needed < m_nRecordCount && next.Find(CString(u"DISTINCT")) != 0 &&
            next.Find(CString(u"TOP")) != 0 && next.Find(CString(u"ALL ")) != 0) {
            // The cast cannot overflow, since the number is below the int record count.
            running = FormatString(CString(u"SELECT TOP %d "), static_cast<int>(needed)) +
                      statement.Mid(7);
        }
        recordset.SetCursorLocation(CursorLocation::UseClient);
        recordset.Open(running, params, connection, CursorType::ForwardOnly);
        // The page size must be set before the page is chosen, because it determines the row at
        // which a page starts.
        recordset.SetPageSize(pageSize);
        try {
            recordset.SetAbsolutePage(m_nCurrentPage);
        } catch (const DbError&) {
            // An empty result has no page to move to.
        }
    } catch (const DbError& e) {
        throw DbException(e, running);
    }
}

}  // namespace tessaron::server
