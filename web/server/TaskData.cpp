/*
 * Turns a task into the field list and grids its pages show. ReadTaskData collects the form files
 * of the task's steps and computes a page model from each, DataTablesOf merges the models into
 * tables with columns, and BuildTaskData formats the rows the server gave for them. Tables and
 * rows belong together by index alone, so neither list may be reordered or filtered once the rows
 * are being read. A server error that IsPageLocalError accepts costs only the part being read; any
 * other leaves ReadTaskData as an exception.
 */
#include "web/server/TaskData.h"

#include <algorithm>

#include "foundation/client/Instances.h"
#include "foundation/records/BPException.h"
#include "platform/time/FormatDateTime.h"
#include "web/formcontrol/core/InputChecker.h"
#include "web/formcontrol/core/NumberText.h"
#include "web/formcontrol/html/HtmlDocument.h"
#include "web/server/PageBook.h"
#include "web/server/WebPages.h"

namespace tessaron::web {
namespace {

// Splits at the first dot: "Orders.Qty" gives "Orders", and a name without a dot gives an empty
// string.
CString TablePart(const CString& name) {
    const int dot = name.Find(u'.');
    return dot < 0 ? CString() : name.Left(dot);
}

// The counterpart of TablePart: "Orders.Qty" gives "Qty", "a.b.c" gives "b.c", and a name without
// a dot is returned whole.
CString ColumnPart(const CString& name) {
    const int dot = name.Find(u'.');
    return dot < 0 ? name : name.Mid(dot + 1);
}

// The task's key and a grid's line order are the system's, not what the user typed.
bool IsSystemColumn(const CString& column) {
    return column.CompareNoCase(u"TaskID") == 0 || column.CompareNoCase(u"GridOrder") == 0;
}

// The first spelling met is kept: after "Qty", a later "QTY" adds nothing.
void AddColumn(DataTable& table, const CString& column) {
    if (column.IsEmpty() || IsSystemColumn(column)) return;
    for (const CString& known : table.columns)
        if (known.CompareNoCase(column) == 0) return;
    table.columns.push_back(column);
}

// Finds the table or appends it. The reference points into the vector, so it must not be used
// after another call, whose push_back may move the elements.
DataTable& TableNamed(std::vector<DataTable>& tables, const CString& name) {
    for (DataTable& table : tables)
        if (table.name.CompareNoCase(name) == 0) return table;
    tables.push_back(DataTable{name, false, {}, {}});
    return tables.back();
}

CString ValueText(const CComVariant& value, int decimals, char16_t mark) {
    // Tested first, so that an empty number column shows as blank and is not passed to ShowNumber.
    if (value.vt == VT_EMPTY || value.vt == VT_NULL) return CString();
    if (decimals != DataTable::kText) return pelto::ShowNumber(value.ToString(), mark, decimals);
    if (value.vt == VT_DATE) {
        const COleDateTime date(value.date);
        // A date without a time of day is shown as the day alone: 5 March 2024 at 00:00:00 gives
        // "2024-03-05", at 14:30 "2024-03-05 14:30".
        const bool midnight = date.GetHour() == 0 && date.GetMinute() == 0 && date.GetSecond() == 0;
        return FormatDateTime(date, midnight ? u"%Y-%m-%d" : u"%Y-%m-%d %H:%M");
    }
    return value.ToString();
}

// The value of the n-th row of "table.column" (matched without regard to case), and whether the
// row has it.
const client::CFormField* FieldAt(const client::CFormFields& fields, const CString& name, int n) {
    for (const client::CFormField& field : fields) {
        if (field.Name.CompareNoCase(name) != 0) continue;
        // Counts down over the matching fields only: with n = 1 the first match is passed over and
        // the second is returned.
        if (n-- == 0) return &field;
    }
    return nullptr;
}

// Counts how often the first field's name occurs, as a column comes once per row: six fields over
// three columns make two rows.
int RowCount(const client::CFormFields& fields) {
    if (fields.GetSize() == 0) return 0;
    int rows = 0;
    for (const client::CFormField& field : fields)
        if (field.Name.CompareNoCase(fields[0].Name) == 0) ++rows;
    return rows;
}

}  // namespace

std::vector<DataTable> DataTablesOf(const std::vector<pelto::CFormPageModel>& models) {
    std::vector<DataTable> tables;
    for (const pelto::CFormPageModel& model : models) {
        for (const pelto::CTables* list : {&model.storedTables, &model.gridTables}) {
            for (const pelto::CTable& t : *list) {
                DataTable& table = TableNamed(tables, t.Name);
                // The flag is set and never cleared, so a table that is a grid in one form and a
                // stored table in another is shown as a grid.
                if (model.gridTables.Find(t.Name) >= 0) table.grid = true;
            }
        }
        // Runs after the model's tables are listed, since a name is taken only by a table already
        // known. That may be a table from an earlier form, which gains this form's columns.
        for (const std::vector<CString>* names : {&model.columns, &model.tagNames}) {
            for (const CString& name : *names) {
                const CString tableName = TablePart(name);
                for (DataTable& table : tables)
                    if (table.name.CompareNoCase(tableName) == 0)
                        AddColumn(table, ColumnPart(name));
            }
        }
    }
    // A table left without columns has nothing to show; dropping it here also spares ReadTaskData
    // its server requests.
    tables.erase(std::remove_if(tables.begin(), tables.end(),
                                [](const DataTable& table) { return table.columns.empty(); }),
                 tables.end());
    return tables;
}

TaskDataView BuildTaskData(const std::vector<DataTable>& tables,
                           const std::vector<client::CFormFields>& rows, char16_t mark) {
    TaskDataView view;
    for (size_t i = 0; i < tables.size() && i < rows.size(); ++i) {
        const DataTable& table = tables[i];
        const client::CFormFields& fields = rows[i];
        const int count = RowCount(fields);
        if (count == 0) continue;
        const auto nameOf = [&](const CString& column) { return table.name + u"." + column; };
        const auto decimalsOf = [&](const CString& column) {
            // `decimals` may be shorter than `columns`, or empty when the column types could not
            // be read; such a column is shown as text.
            for (size_t c = 0; c < table.columns.size() && c < table.decimals.size(); ++c)
                if (table.columns[c].CompareNoCase(column) == 0) return table.decimals[c];
            return DataTable::kText;
        };
        if (!table.grid) {
            for (const CString& column : table.columns) {
                // Row 0 is the record. A column the server did not give is left out, label and
                // all.
                const client::CFormField* field = FieldAt(fields, nameOf(column), 0);
                if (field != nullptr)
                    view.fields.push_back(
                        {column, ValueText(field->Value, decimalsOf(column), mark)});
            }
            continue;
        }
        DataGrid grid;
        grid.title = table.name;
        std::vector<CString> shown;
        // The headings are the columns the reply holds, in the order the forms name them; the
        // lines below are built from this same list.
        for (const CString& column : table.columns)
            if (FieldAt(fields, nameOf(column), 0) != nullptr) shown.push_back(column);
        if (shown.empty()) continue;
        grid.columns = shown;
        // The lines in the order the grid gave them.
        std::vector<std::pair<double, int>> order;
        // A row whose GridOrder is missing or does not convert to a number takes its own index as
        // its place.
        for (int r = 0; r < count; ++r) {
            const client::CFormField* at = FieldAt(fields, table.name + u".GridOrder", r);
            CComVariant number = at != nullptr ? at->Value : CComVariant(static_cast<LONG>(r));
            if (number.ChangeType(VT_R8) != S_OK) number = CComVariant(static_cast<double>(r));
            order.emplace_back(number.dblVal, r);
        }
        // Pairs compare by order number, then by row index: GridOrder values 2, 1, 2 give the rows
        // 1, 0, 2.
        std::stable_sort(order.begin(), order.end());
        for (const auto& [unused, r] : order) {
            std::vector<CString> line;
            for (const CString& column : shown) {
                // A missing value still adds an empty cell, so that the later cells stay under
                // their headings.
                const client::CFormField* field = FieldAt(fields, nameOf(column), r);
                line.push_back(field != nullptr ? ValueText(field->Value, decimalsOf(column), mark)
                                                : CString());
            }
            grid.rows.push_back(std::move(line));
        }
        view.grids.push_back(std::move(grid));
    }
    return view;
}

TaskDataView ReadTaskData(const client::CBPConnection& connection, const client::CTask& task,
                          const FormTextReader& readForm, char16_t mark) {
    // The forms the task's steps were sent with, each once.
    client::CProcs steps;
    try {
        task.GetProcs(connection, &steps);
    } catch (const CBPException& e) {
        // Without the steps no form is known, so the view is empty.
        if (!IsPageLocalError(e.GetErrCode())) throw;
        return TaskDataView();
    }
    std::vector<CString> forms;
    for (const client::CProc& step : steps) {
        if (step.PRC_FormFile.IsEmpty()) continue;
        // Names differing only in case are one form, which is then read and parsed once.
        if (std::none_of(forms.begin(), forms.end(), [&](const CString& known) {
                return known.CompareNoCase(step.PRC_FormFile) == 0;
            }))
            forms.push_back(step.PRC_FormFile);
    }
    std::vector<pelto::CFormPageModel> models;
    for (const CString& form : forms) {
        std::string text;
        // A form whose text cannot be had adds no model; the tables of the other forms are still
        // shown.
        if (!readForm(form, text)) continue;
        const FormControlObject object = FindFormControlObject(CString::FromUtf8(text));
        const auto document = pelto::ParseHtmlDocument(text);
        models.push_back(
            pelto::ComputePageModel(*document, object.bindTables, pelto::CSysVariables()));
    }
    std::vector<DataTable> tables = DataTablesOf(models);
    // Sized before the loop, so that a table whose rows cannot be read still holds its place
    // beside `tables`.
    std::vector<client::CFormFields> rows(tables.size());
    for (size_t i = 0; i < tables.size(); ++i) {
        // The columns' types: numbers show the decimals their column declares.
        try {
            // The types have a try block of their own: when they cannot be read, the rows are
            // still fetched and their numbers shown as text.
            client::CColumns columns;
            client::CTable(tables[i].name).GetColumns(connection, &columns);
            for (const CString& name : tables[i].columns) {
                int decimals = DataTable::kText;
                for (const client::CColumn& column : columns) {
                    if (column.ColumnName.CompareNoCase(name) != 0) continue;
                    if (CColumnCheck(column.GetDataType(), -1).IsNumeric())
                        decimals = pelto::CInputChecker::ShownDecimals(column);
                }
                // One entry per column, also for a column the server does not list (kText),
                // because BuildTaskData looks the decimals up by the column's index.
                tables[i].decimals.push_back(decimals);
            }
        } catch (const CBPException& e) {
            if (!IsPageLocalError(e.GetErrCode())) throw;
        }
        try {
            client::CTable(tables[i].name)
                .GetFields(connection, static_cast<DWORD>(task.TASK_ID), &rows[i]);
        } catch (const CBPException& e) {
            if (!IsPageLocalError(e.GetErrCode())) throw;
        }
    }
    return BuildTaskData(tables, rows, mark);
}

}  // namespace tessaron::web
