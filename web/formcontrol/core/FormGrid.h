// Grids: TABLE elements of a form page that carry FORMGRID. A grid is header rows, then records
// of one or more rows each, then footer rows; CFormGrid keeps the record rows as they were when
// the page loaded (detached copies, the templates of new records), the first record row and the
// number of footer rows, and runs the grid commands: add a record, delete records, move records,
// renumber the group names of the check boxes and radio buttons in the record rows
// ("%s_row%05d"), and enable the command buttons.
//
// Rows travel as nodes (their typed values and checked states go with them); a new record is a
// copy of the templates, named for its record number before it enters the page. Every command
// reads the table afresh, since the page may change between commands.
#pragma once

#include <vector>

#include "platform/containers/Arrays.h"
#include "web/formcontrol/core/FormElement.h"

namespace pelto {

class CFormGrid {
public:
    CFormGrid() = default;
    // Builds the grid of the table at that index of the page.
    CFormGrid(const std::shared_ptr<CPageIndex>& page, int table);

    IDomElement* GetTable() const { return m_table; }
    const CString& GetBindTables() const { return m_strBindTables; }
    int GetInitRecords() const { return m_nInitRecords; }

    int GetRowCount() const;
    int GetFirstDataRow() const { return m_nFirstDataRow; }
    int GetRowsPerRecord() const { return static_cast<int>(m_templates.size()); }
    int GetLastDataRow(int rowCount) const { return rowCount - m_nFooterRows - 1; }
    BOOL IsDataRow(int row, int rowCount) const;
    int GetRecordIndex(int row, int rowCount) const;
    int GetRecordFirstRow(int row, int rowCount) const;
    int GetRecordLastRow(int row, int rowCount) const;
    int GetLastDataRow() const { return GetLastDataRow(GetRowCount()); }

    // The index of the grid's row that holds the element, looked up in the page as it is now; -1.
    int GetRowOfElement(IDomElement* element) const;
    // The checked GRIDROWCHECK boxes of the grid, in row order.
    std::vector<IDomElement*> GetCheckedRowBoxes() const;

    // One record at the end, then the buttons brought up to date.
    void AddNew();
    // Records at the end without touching the buttons (the load adds many, then updates once).
    void AddRecords(int records);
    void Delete(IDomElement* button);
    void Move(IDomElement* button, int distance);
    void MoveUp(IDomElement* button) { Move(button, -1); }
    void MoveDown(IDomElement* button) { Move(button, 1); }
    void MoveToTop(IDomElement* button);
    void MoveToEnd(IDomElement* button);
    void DeleteAllRecords();
    // New group names for the record rows from first data row + rowOffset on: record number plus
    // nameOffset.
    void Renumber(int rowOffset, int nameOffset);
    void UpdateButtons();

private:
    struct RowInputs {
        std::vector<IDomElement*> boxes;                        // checked row check boxes
        std::vector<std::pair<IDomElement*, CString>> buttons;  // command buttons and their type
    };
    static void NameRowInputs(IDomElement* row, int number);
    void MoveRecord(int row, int distance);
    void MoveRow(int row, int distance);
    void DeleteRecord(int row);

    IDomElement* m_table = nullptr;
    std::vector<IDomElement*> m_templates;
    IDomElement* m_templateParent = nullptr;
    int m_nFirstDataRow = 0;
    int m_nFooterRows = 0;
    int m_nInitRecords = 1;
    CString m_strBindTables;
};

class CFormGrids : public CArray<CFormGrid> {
public:
    // Every FORMGRID table of the page, in document order.
    void Build(const std::shared_ptr<CPageIndex>& page);
    int FindGrid(IDomElement* table) const;
    // The grid whose table holds the element (the nearest FORMGRID table around it); -1.
    int FindGridOfElement(CPageIndex& page, int element) const;
    // The element's record number in its grid; -1 when it is in no grid or in no record row.
    int GetRecordIndexOfElement(CPageIndex& page, int element) const;
};

// The page's bound tables: the field tables (third field) and the grid tables (fourth field), each
// as names joined with ",".
class CFormTables : public CBFormState {
public:
    CFormTables() = default;
    CFormTables(const CTables& fieldTables, const CTables& gridTables);
    CString GetFieldTables() const { return Param1; }
    CString GetGridTables() const { return Param2; }
    // Field tables, then "," when both are there, then grid tables.
    CString GetAllTables() const;
};

}  // namespace pelto
