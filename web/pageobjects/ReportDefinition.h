// XML report definitions: the model read from a definition file, the SELECT statement built from
// it and the task filters. Definitions are admin files; their texts go into the statement as they
// stand, which is why they are read only from the reports folder.
#pragma once

#include <vector>

#include "foundation/protocol/ErrorCodes.h"
#include "foundation/records/FormRecords.h"
#include "platform/text/String.h"
#include "platform/text/Types.h"

namespace tessaron::xml {
class XmlElement;
}

namespace tessaron::web {

// A result column of a report: its number (from 1, -1 until set), caption, width, alignment and
// the select expression (for a rendered report, the field name of the result).
struct CReportColumn {
    long id = -1;
    CString text;
    CString width;
    CString align;
    CString field;
};

// A drill-down link: display text, target file and the distinct result-column numbers whose
// values it passes on.
class CReportLink {
public:
    CReportLink() = default;
    // The list text is cut at ";" (at "," where no ";" is left); every part is read as a whole
    // number, below 1 counts as 1, and a number already held is not added again.
    CReportLink(const CString& text, const CString& file, const CString& columns);
    BOOL HasColumn(long column) const;

    CString m_strText;
    CString m_strFile;
    std::vector<long> m_columns;
};

struct CReportJoin {
    CBColumn from;
    CBColumn to;
};

struct CReportSummary {
    CString type;
    CBColumn column;
};

struct CReportSort {
    CString order;
    CBColumn column;
};

// A column reference "table.column" split at its first "."; without "." the table stays empty.
CBColumn ColumnFromText(const CString& text);

// Whole number read from the start of a text: blanks skipped, an optional sign, then the digits
// up to the first other character; text without digits reads 0 (values beyond 32 bits are cut to
// the nearer end).
long ReadWholeNumber(const CString& text);

class CReportDefinition {
public:
    CString Title;
    long Order = 100;
    CString Language = u"CH";
    long PageItems = 10;
    std::vector<CString> Tables;
    std::vector<CReportJoin> Joins;
    std::vector<CReportColumn> Columns;
    std::vector<CReportLink> Links;
    std::vector<CBColumn> GroupFields;
    std::vector<CReportSummary> Summaries;
    std::vector<CReportSort> Sorts;
    CBColumn DateField;
    long MonthEndDay = 20;
    CString TaskIdField;

    // Reads the definition below the root element (every element found by tag name anywhere below
    // it). Title, Order, PageItems and Language start again; the lists grow; DateField, MonthEndDay
    // and TaskIdField keep their values when the document lacks them.
    void ParseReportDefinition(const xml::XmlElement& root);
    // Throws CBPException kErrReportNoColumn, else kErrReportNoTable.
    void CheckReportDefinition() const;
    // "select ... from ... [inner join ...] [group by ...] [order by ...]"; throws as
    // CheckReportDefinition, or kErrReportNoJoin when a further table has no join to one before it.
    CString BuildReportSql() const;
    // "<TaskIdField> in (select TASK_ID from SYS_INST_TASKS where TASK_Finished=1 and
    // TASK_ApproveReject=1)", empty without a task-id field.
    CString BuildTaskIdFilter() const;
    // The same with the caller's condition in place of the finished-and-approved one.
    CString MakeTaskIDFilterFromWhere(const CString& whereBody) const;
};

// The XML report object of a page: one definition, loaded from a document's text.
class CXMLReport {
public:
    // False when the text is no XML document (nothing is read then).
    bool Load(const CString& xmlText);
    bool LoadUtf8(std::string_view xmlText);
    CString GetSQL() const { return m_definition.BuildReportSql(); }
    CString GetTaskIDFilterString() const { return m_definition.BuildTaskIdFilter(); }
    CString MakeTaskIDFilterFromWhere(const CString& whereBody) const {
        return m_definition.MakeTaskIDFilterFromWhere(whereBody);
    }
    const CReportDefinition& Definition() const { return m_definition; }

private:
    CReportDefinition m_definition;
};

}  // namespace tessaron::web
