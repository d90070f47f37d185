// A task's submitted data as its pages show it, read only: the fields its forms bind, with the
// values of the rows the task owns in those tables. The tables and columns come from the forms
// the task's steps were sent with (their page models); the rows come from kaServer, which gives
// a task's rows only to an account that may read the task (request 0x101F01).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Table.h"
#include "foundation/client/Task.h"
#include "platform/text/String.h"
#include "web/formcontrol/core/PageModel.h"

namespace tessaron::web {

// One table a form binds: its rows are grid lines or one record; the columns the form names, as
// the form spells them, without the task's key and the grid's order.
struct DataTable {
    CString name;
    bool grid = false;
    std::vector<CString> columns;
    // By column: kText, or a number's decimals as its column declares them (-1: as it is).
    std::vector<int> decimals;
    static constexpr int kText = -2;
};

struct DataField {
    CString label;
    CString value;
};
struct DataGrid {
    CString title;
    std::vector<CString> columns;
    std::vector<std::vector<CString>> rows;
};
struct TaskDataView {
    std::vector<DataField> fields;
    std::vector<DataGrid> grids;
    bool IsEmpty() const { return fields.empty() && grids.empty(); }
};

// The tables of the forms, in order of first appearance (each form's stored tables, then its
// grids); a table several forms bind is listed once with the columns of all of them.
std::vector<DataTable> DataTablesOf(const std::vector<pelto::CFormPageModel>& models);

// The view of the tables' rows: `rows[i]` holds the fields kaServer gave for `tables[i]` (one
// "table.column" field per column and row, names matched without regard to case). A record table
// gives its first row's named columns; a grid gives every row, in the order of its GridOrder.
// Numbers are shown with `mark` before their decimals.
TaskDataView BuildTaskData(const std::vector<DataTable>& tables,
                           const std::vector<client::CFormFields>& rows, char16_t mark = u'.');

// The stored form file's text by its name; false when there is none.
using FormTextReader = std::function<bool(const CString& formFile, std::string& text)>;

// The task's data: the forms of its steps (read through `readForm`), then the rows of their
// tables. What the server refuses or lacks (a table gone, a task the account may not read)
// leaves that part out; a lost connection is thrown. Numbers show their columns' declared
// decimals, with `mark`.
TaskDataView ReadTaskData(const client::CBPConnection& connection, const client::CTask& task,
                          const FormTextReader& readForm, char16_t mark = u'.');

}  // namespace tessaron::web
