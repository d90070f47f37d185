/*
 * Turns an XML report document into a model, and the model into a SELECT statement and task
 * filters. CXMLReport parses the text and hands the root element to ParseReportDefinition, which
 * fills the public fields of its one definition, using ReadWholeNumber, ColumnFromText and
 * CReportLink for the texts. Parsing accepts incomplete definitions: missing columns, tables or
 * joins come to light only when BuildReportSql throws. The builders are const and assemble their
 * text afresh from the fields at each call.
 */
#include "web/pageobjects/ReportDefinition.h"

#include <climits>

#include "foundation/records/BPException.h"
#include "platform/xml/XmlDocument.h"

namespace tessaron::web {

// Input that is no number or too large is not reported, so a caller cannot tell a bad text from a
// real 0.
long ReadWholeNumber(const CString& text) {
    const std::u16string_view s = text.View();
    size_t i = 0;
    while (i < s.size() && (s[i] == u' ' || s[i] == u'\t' || s[i] == u'\r' || s[i] == u'\n')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) negative = s[i++] == u'-';
    long long value = 0;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
        value = value * 10 + (s[i] - u'0');
        // Cutting back to INT_MAX + 1 after each digit prevents overflow however long the text is,
        // and leaves room for -2147483648. For 99999999999 the value sticks at 2147483648, and the
        // last check lowers it to 2147483647.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<long>(value);
}

CBColumn ColumnFromText(const CString& text) {
    CBColumn c;
    const int dot = text.Find(u'.');
    if (dot < 0) {
        c.ColumnName = text;
    } else {
        c.TableName = text.Left(dot);
        c.ColumnName = text.Mid(dot + 1);
    }
    return c;
}

CReportLink::CReportLink(const CString& text, const CString& file, const CString& columns)
    : m_strText(text), m_strFile(file) {
    CString rest = columns;
    while (!rest.IsEmpty()) {
        int cut = rest.Find(u';');
        // The separator is chosen again for what remains: 3;4,5 gives 3, then 4 and 5 by the
        // comma. In 1,2;3 the first part is 1,2, which reads as 1 because reading stops at the
        // comma.
        if (cut < 0) cut = rest.Find(u',');
        const CString part = cut < 0 ? rest : rest.Left(cut);
        rest = cut < 0 ? CString() : rest.Mid(cut + 1);
        long n = ReadWholeNumber(part);
        // An empty or non-numeric part reads 0 and so becomes 1. The list 0;-4;7 ends as 1 and 7,
        // because the second 1 is already held.
        if (n < 1) n = 1;
        if (!HasColumn(n)) m_columns.push_back(n);
    }
}

BOOL CReportLink::HasColumn(long column) const {
    for (long c : m_columns)
        if (c == column) return TRUE;
    return FALSE;
}

void CReportDefinition::ParseReportDefinition(const xml::XmlElement& root) {
    // Leaving before the resets below keeps the earlier values of the model.
    if (!root.IsValid()) return;
    auto first = [&root](const char16_t* tag) {
        auto all = root.ElementsByTagName(tag);
        return all.empty() ? xml::XmlElement() : all.front();
    };
    auto attribute = [](const xml::XmlElement& e, const char16_t* name) {
        return e.Attribute(name).value_or(CString());
    };

    Title.Empty();
    if (auto e = first(u"title"); e.IsValid()) Title = e.Text();
    Order = 100;
    // The default stands only when the element is missing; one without digits gives 0.
    if (auto e = first(u"order"); e.IsValid()) Order = ReadWholeNumber(e.Text());
    for (const auto& e : root.ElementsByTagName(u"table")) Tables.push_back(e.Text());
    for (const auto& e : root.ElementsByTagName(u"join")) {
        CReportJoin join;
        if (auto from = e.Attribute(u"from")) join.from = ColumnFromText(*from);
        if (auto to = e.Attribute(u"to")) join.to = ColumnFromText(*to);
        Joins.push_back(join);
    }
    for (const auto& e : root.ElementsByTagName(u"displayField")) {
        CReportColumn column;
        column.field = e.Text();
        column.text = attribute(e, u"displayName");
        column.width = attribute(e, u"width");
        column.align = attribute(e, u"align");
        Columns.push_back(column);
    }
    for (const auto& e : root.ElementsByTagName(u"link"))
        Links.emplace_back(e.Text(), attribute(e, u"file"), attribute(e, u"inheritcolumn"));
    for (const auto& e : root.ElementsByTagName(u"groupField"))
        GroupFields.push_back(ColumnFromText(e.Text()));
    for (const auto& e : root.ElementsByTagName(u"summary"))
        Summaries.push_back({attribute(e, u"type"), ColumnFromText(e.Text())});
    for (const auto& e : root.ElementsByTagName(u"sort"))
        Sorts.push_back({attribute(e, u"order"), ColumnFromText(e.Text())});
    if (auto e = first(u"dateField"); e.IsValid()) {
        DateField = ColumnFromText(e.Text());
        if (auto day = e.Attribute(u"monthendday")) MonthEndDay = ReadWholeNumber(*day);
    }
    if (auto e = first(u"taskidField"); e.IsValid()) TaskIdField = e.Text();
    PageItems = 10;
    if (auto e = first(u"pageItems"); e.IsValid()) PageItems = ReadWholeNumber(e.Text());
    Language = u"CH";
    if (auto e = first(u"language"); e.IsValid()) Language = e.Text();
}

void CReportDefinition::CheckReportDefinition() const {
    if (Columns.empty()) throw CBPException(kErrReportNoColumn);
    if (Tables.empty()) throw CBPException(kErrReportNoTable);
}

CString CReportDefinition::BuildReportSql() const {
    // Runs first because Tables.front() below needs at least one table.
    CheckReportDefinition();
    CString select;
    for (const CReportColumn& column : Columns) {
        if (!select.IsEmpty()) select += u",";
        const CReportSummary* summary = nullptr;
        // The first matching summary wraps the field and later ones are passed over. A summary
        // that matches no displayed column leaves no trace in the statement.
        for (const CReportSummary& s : Summaries)
            if (s.column == column.field) {
                summary = &s;
                break;
            }
        select +=
            summary ? FormatString(CString(u"%s(%s)"), summary->type, column.field) : column.field;
    }

    // The number of the first table of that name, or -1.
    auto tableIndex = [this](const CString& name) {
        for (size_t k = 0; k < Tables.size(); ++k)
            if (Tables[k].CompareNoCase(name) == 0) return static_cast<long>(k);
        return -1L;
    };
    // The first table opens the from clause and each later one must join to a table already in it,
    // so the order of the table elements matters.
    CString from = Tables.front();
    for (size_t i = 1; i < Tables.size(); ++i) {
        const CReportJoin* chosen = nullptr;
        for (const CReportJoin& j : Joins) {
            // A side that names no listed table gets -1 and cannot match. The other side must also
            // come before i: with t1, t2 and t3, a join from t3.a to t3.b has index 2 on both
            // sides and does not serve t3.
            const long toIndex = tableIndex(j.to.TableName);
            const long fromIndex = tableIndex(j.from.TableName);
            const bool toHere = j.to.TableName.CompareNoCase(Tables[i]) == 0 && fromIndex >= 0 &&
                                fromIndex < static_cast<long>(i);
            const bool fromHere = j.from.TableName.CompareNoCase(Tables[i]) == 0 && toIndex >= 0 &&
                                  toIndex < static_cast<long>(i);
            if (toHere || fromHere) {
                // The first fitting join wins, so a table gets a single on condition even if
                // several joins link it.
                chosen = &j;
                break;
            }
        }
        if (!chosen) throw CBPException(kErrReportNoJoin, Tables[i]);
        from.AppendFormat(u" inner join %s on %s=%s", Tables[i], chosen->from.GetFullName(),
                          chosen->to.GetFullName());
    }

    CString group;
    for (const CBColumn& g : GroupFields) group += (group.IsEmpty() ? u"" : u",") + g.GetFullName();
    CString order;
    for (const CReportSort& s : Sorts)
        order += (order.IsEmpty() ? CString() : CString(u",")) +
                 FormatString(CString(u"%s %s"), s.column.GetFullName(), s.order);

    CString sql = CString(u"select ") + select + u" from " + from;
    if (!group.IsEmpty()) sql += CString(u" group by ") + group;
    if (!order.IsEmpty()) sql += CString(u" order by ") + order;
    return sql;
}

CString CReportDefinition::BuildTaskIdFilter() const {
    if (TaskIdField.IsEmpty()) return CString();
    return FormatString(CString(u"%s in (select TASK_ID from SYS_INST_TASKS where TASK_Finished=1 "
                                u"and TASK_ApproveReject=1)"),
                        TaskIdField);
}

// The condition is appended after formatting, so a percent sign in it, as in a like pattern, is
// not taken for a format marker.
CString CReportDefinition::MakeTaskIDFilterFromWhere(const CString& whereBody) const {
    if (TaskIdField.IsEmpty()) return CString();
    return FormatString(CString(u"%s in (select TASK_ID from SYS_INST_TASKS where "), TaskIdField) +
           whereBody + u")";
}

bool CXMLReport::Load(const CString& xmlText) {
    return LoadUtf8(xmlText.ToUtf8());
}

// Success means only that the text parsed, not that a statement can be built. A second load on the
// same object adds its tables, columns and other lists to those of the first.
bool CXMLReport::LoadUtf8(std::string_view xmlText) {
    xml::XmlDocument doc;
    if (!doc.LoadText(xmlText)) return false;
    m_definition.ParseReportDefinition(doc.DocumentElement());
    return true;
}

}  // namespace tessaron::web
