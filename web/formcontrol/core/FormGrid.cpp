/*
 * Works out which rows of a table form records and runs the grid commands on them. The CFormGrid
 * constructor scans the table once for the templates, the first record row and the footer size;
 * afterwards record positions are plain arithmetic on these and the current row count. Delete and
 * Move change rows first, then renumber the group names and refresh the buttons, while AddRecords
 * and DeleteAllRecords leave the buttons to the caller. CFormGrids leads from a page element to
 * its grid and record number.
 */
#include "web/formcontrol/core/FormGrid.h"

#include <algorithm>

namespace pelto {

namespace {

// Rows may sit directly in the table or in one of these sections; GetRowOfElement accepts both.
bool IsSection(const CString& tag) {
    return tag == u"TBODY" || tag == u"THEAD" || tag == u"TFOOT";
}

bool IsCommandButtonType(const CString& type) {
    return type == u"button" || type == u"submit" || type == u"reset";
}

// The name without a "_rowNNNNN" ending of an earlier numbering.
CString BaseName(const CString& name) {
    // The ending is 9 characters long: "_row" and five digits. For "pick_row00012", 13 characters,
    // the check looks at offset 4 and leaves "pick".
    const int n = name.GetLength();
    if (n >= 9 && name.Mid(n - 9, 4).CompareNoCase(CString(u"_row")) == 0) return name.Left(n - 9);
    return name;
}

}  // namespace

CFormGrid::CFormGrid(const std::shared_ptr<CPageIndex>& page, int table) {
    const CFormElement element(page, table);
    m_table = element.GetElement();
    // Without a table the defaults stay: no templates, so no row counts as a data row and the
    // commands do nothing.
    if (m_table == nullptr) return;
    m_strBindTables = element.GetBindTable();
    m_nInitRecords = element.GetGridInitRows();
    const int head = element.GetGridHeadRows();
    const int dynamic = element.GetGridDynamicRows();
    const DomElements rows = m_table->rows();
    const int count = static_cast<int>(rows.size());
    int firstTemplate = -1;
    int lastTemplate = -1;
    for (int r = head; r < count; ++r) {
        IDomElement* row = rows[static_cast<std::size_t>(r)];
        // A label or a text input marks a record row. Rows with neither are passed over, so those
        // ahead of the first match count as header even beyond the declared head rows.
        bool record = !row->getElementsByTagName(u"label").empty();
        if (!record) {
            for (IDomElement* input : row->getElementsByTagName(u"input")) {
                if (input->type() == u"text") {
                    record = true;
                    break;
                }
            }
        }
        if (!record) continue;
        if (firstTemplate < 0) {
            firstTemplate = r;
            m_templateParent = row->parentElement();
        }
        lastTemplate = r;
        // A deep copy, so what the user later types or checks in the row does not reach new
        // records.
        m_templates.push_back(row->cloneNode(true));
        // A positive limit ends the scan, and later rows become footer even if they would qualify;
        // 0 sets no limit.
        if (dynamic > 0 && static_cast<int>(m_templates.size()) >= dynamic) break;
    }
    m_nFirstDataRow = firstTemplate < 0 ? 0 : firstTemplate;
    // With 7 rows and templates at rows 1 and 2 the footer has 7 - 2 - 1 = 4 rows. If nothing
    // qualified, all rows count as footer and the last data row comes out as -1.
    m_nFooterRows = firstTemplate < 0 ? count : count - lastTemplate - 1;
}

int CFormGrid::GetRowCount() const {
    return m_table == nullptr ? 0 : static_cast<int>(m_table->rows().size());
}

BOOL CFormGrid::IsDataRow(int row, int rowCount) const {
    // The test for templates also protects GetRecordIndex, which divides by their number.
    return !m_templates.empty() && row >= m_nFirstDataRow && row <= GetLastDataRow(rowCount)
               ? TRUE
               : FALSE;
}

int CFormGrid::GetRecordIndex(int row, int rowCount) const {
    // With the first data row at 1 and two rows per record, row 4 gives (4 - 1) / 2 = 1, and that
    // record spans rows 3 and 4.
    return IsDataRow(row, rowCount) ? (row - m_nFirstDataRow) / GetRowsPerRecord() : -1;
}

int CFormGrid::GetRecordFirstRow(int row, int rowCount) const {
    const int record = GetRecordIndex(row, rowCount);
    return record < 0 ? -1 : m_nFirstDataRow + GetRowsPerRecord() * record;
}

int CFormGrid::GetRecordLastRow(int row, int rowCount) const {
    const int first = GetRecordFirstRow(row, rowCount);
    return first < 0 ? -1 : first + GetRowsPerRecord() - 1;
}

int CFormGrid::GetRowOfElement(IDomElement* element) const {
    // Climbs from the element to a row that belongs to this very table. A row of a nested table is
    // passed over, and the climb goes on to the outer row around it. Null, or an element outside
    // the table, ends in -1.
    for (IDomElement* e = element; e != nullptr && e != m_table; e = e->parentElement()) {
        if (e->tagName() != u"TR") continue;
        IDomElement* parent = e->parentElement();
        if (parent == m_table || (parent != nullptr && IsSection(parent->tagName()) &&
                                  parent->parentElement() == m_table))
            return e->rowIndex();
    }
    return -1;
}

// Hands out nodes and not row numbers, because callers delete or move rows while going through the
// list and must look up each row again.
std::vector<IDomElement*> CFormGrid::GetCheckedRowBoxes() const {
    std::vector<IDomElement*> boxes;
    if (m_table == nullptr) return boxes;
    for (IDomElement* row : m_table->rows()) {
        for (IDomElement* input : row->getElementsByTagName(u"input")) {
            if (input->type() == u"checkbox" && input->getAttribute(u"GRIDROWCHECK") &&
                input->checked())
                boxes.push_back(input);
        }
    }
    return boxes;
}

// Replaces an earlier number instead of adding a second one, so it can run repeatedly on the same
// row. An input without a name becomes "_row00000", which is again cut back to an empty base name
// next time.
void CFormGrid::NameRowInputs(IDomElement* row, int number) {
    for (IDomElement* input : row->getElementsByTagName(u"input")) {
        const CString type = input->type();
        if (type != u"checkbox" && type != u"radio") continue;
        const CString name = input->getAttribute(u"name").value_or(CString());
        const CString renamed = FormatString(u"%s_row%05d", BaseName(name), number);
        if (renamed != name) input->setAttribute(u"name", renamed);
    }
}

void CFormGrid::AddNew() {
    AddRecords(1);
    UpdateButtons();
}

void CFormGrid::AddRecords(int records) {
    if (m_table == nullptr || m_templates.empty() || m_templateParent == nullptr || records <= 0)
        return;
    const DomElements rows = m_table->rows();
    const int count = static_cast<int>(rows.size());
    const int at = count - m_nFooterRows;
    // Without footer rows the index equals the row count and the reference is null, which makes
    // insertBefore append.
    IDomElement* reference = at >= 0 && at < count ? rows[static_cast<std::size_t>(at)] : nullptr;
    // Footer rows of another section (a TFOOT) follow the record rows anyway: append there.
    if (reference != nullptr && reference->parentElement() != m_templateParent) reference = nullptr;
    // The number of records already there is the next free number: 9 rows with 4 footer rows and
    // first data row 1 give (5 - 1) / 2 = 2.
    const int first = std::max(0, (at - m_nFirstDataRow) / GetRowsPerRecord());
    for (int number = first; number < first + records; ++number) {
        for (IDomElement* row : m_templates) {
            IDomElement* copy = row->cloneNode(true);
            // Naming has to come before insertion: a checked radio button entering the page under
            // its template name would join any group still using that name and could clear its
            // choice.
            NameRowInputs(copy, number);
            // Inserting each copy before the same reference keeps the template rows and the
            // records in order.
            m_templateParent->insertBefore(copy, reference);
        }
    }
}

void CFormGrid::DeleteRecord(int row) {
    // Both ends are worked out from one row count before anything is deleted, since they depend on
    // it.
    const int count = GetRowCount();
    const int first = GetRecordFirstRow(row, count);
    const int last = GetRecordLastRow(row, count);
    if (first < 0) return;
    // From the bottom up, so the indices of the rows still to be deleted do not shift.
    for (int r = last; r >= first; --r) m_table->deleteRow(r);
}

void CFormGrid::Delete(IDomElement* button) {
    if (m_table == nullptr) return;
    const int row = GetRowOfElement(button);
    if (IsDataRow(row, GetRowCount())) {
        // A button inside a record acts on that record alone, whatever is checked elsewhere.
        DeleteRecord(row);
    } else {
        for (IDomElement* box : GetCheckedRowBoxes()) {
            // Looked up for each box, since earlier deletions shift the rows. A second checked box
            // in a record just deleted finds no row and is skipped.
            const int boxRow = GetRowOfElement(box);
            if (IsDataRow(boxRow, GetRowCount())) DeleteRecord(boxRow);
        }
    }
    Renumber(0, 0);
    UpdateButtons();
}

// Moves one row so that it ends up at index row + distance, and ignores targets outside the table.
// The table must exist; Move checks that before it gets here.
void CFormGrid::MoveRow(int row, int distance) {
    const DomElements rows = m_table->rows();
    const int count = static_cast<int>(rows.size());
    const int target = row + distance;
    if (row < 0 || row >= count || target < 0 || target >= count || distance == 0) return;
    IDomElement* node = rows[static_cast<std::size_t>(row)];
    if (distance < 0) {
        IDomElement* before = rows[static_cast<std::size_t>(target)];
        before->parentElement()->insertBefore(node, before);
    } else {
        IDomElement* after = rows[static_cast<std::size_t>(target)];
        IDomElement* parent = after->parentElement();
        // Going down, the row has to land behind the target, so it is inserted before the target's
        // successor. If there is none, or it lies in another section, the row is appended to the
        // target's section.
        IDomElement* next =
            target + 1 < count ? rows[static_cast<std::size_t>(target + 1)] : nullptr;
        if (next != nullptr && next->parentElement() != parent) next = nullptr;
        parent->insertBefore(node, next);
    }
}

void CFormGrid::MoveRecord(int row, int distance) {
    const int count = GetRowCount();
    const int first = GetRecordFirstRow(row, count);
    const int last = GetRecordLastRow(row, count);
    if (first < 0 || last < 0) return;
    const int rows = distance * GetRowsPerRecord();
    if (rows < 0) {
        // A move that would leave the record area is dropped as a whole, not shortened.
        if (first + rows < m_nFirstDataRow) return;
        // Upwards the first row goes first: for a record at rows 3 and 4 moving by -2, row 3 goes
        // to 1, row 4 keeps its index and then goes to 2.
        for (int r = first; r <= last; ++r) MoveRow(r, rows);
    } else if (rows > 0) {
        if (last + rows > GetLastDataRow(count)) return;
        // Downwards the last row goes first, for the same reason: the rows above it keep their
        // indices.
        for (int r = last; r >= first; --r) MoveRow(r, rows);
    }
}

void CFormGrid::Move(IDomElement* button, int distance) {
    if (m_table == nullptr) return;
    // Group names of every record out of the way while rows travel.
    Renumber(0, 50000);
    const int row = GetRowOfElement(button);
    if (IsDataRow(row, GetRowCount())) {
        MoveRecord(row, distance);
    } else {
        std::vector<IDomElement*> boxes = GetCheckedRowBoxes();
        // Downwards the lowest record must go first. With records 1 and 2 checked and a distance
        // of 1, starting at the top would swap the two and then swap them back.
        if (distance > 0) std::reverse(boxes.begin(), boxes.end());
        for (IDomElement* box : boxes) MoveRecord(GetRowOfElement(box), distance);
    }
    // Gives the numbers in the new order. As the other records still carry numbers from 50000 on,
    // a record renamed here does not share a radio group with one not yet reached, which could
    // cost a checked button.
    Renumber(0, 0);
    UpdateButtons();
}

void CFormGrid::MoveToTop(IDomElement* button) {
    if (m_table == nullptr) return;
    const int count = GetRowCount();
    int row = GetRowOfElement(button);
    if (!IsDataRow(row, count)) {
        const std::vector<IDomElement*> boxes = GetCheckedRowBoxes();
        if (boxes.empty()) return;
        // The topmost checked record sets the distance, and Move applies it to all checked boxes.
        // With records 1 and 3 checked the distance is -1, and they end at 0 and 2, keeping their
        // spacing.
        row = GetRowOfElement(boxes.front());
    }
    const int record = GetRecordIndex(row, count);
    if (record < 0) return;
    Move(button, -record);
}

void CFormGrid::MoveToEnd(IDomElement* button) {
    if (m_table == nullptr) return;
    const int count = GetRowCount();
    int row = GetRowOfElement(button);
    if (!IsDataRow(row, count)) {
        const std::vector<IDomElement*> boxes = GetCheckedRowBoxes();
        if (boxes.empty()) return;
        // Here the lowest checked record sets the distance, because it reaches the end first.
        row = GetRowOfElement(boxes.back());
    }
    const int record = GetRecordIndex(row, count);
    if (record < 0) return;
    // With four records, record 1 moves by 3 - 1 = 2.
    Move(button, GetRecordIndex(GetLastDataRow(count), count) - record);
}

// The templates and their parent stay, so AddRecords can fill the grid again, numbering from 0.
// Names and buttons are not touched here.
void CFormGrid::DeleteAllRecords() {
    if (m_table == nullptr || m_templates.empty()) return;
    const int count = GetRowCount();
    for (int r = GetLastDataRow(count); r >= m_nFirstDataRow; --r) m_table->deleteRow(r);
}

// Numbers follow the current row positions, and all rows of a record get the same one. The row
// offset counts table rows, not records, and a negative one is taken as 0.
void CFormGrid::Renumber(int rowOffset, int nameOffset) {
    if (m_table == nullptr || m_templates.empty()) return;
    const DomElements rows = m_table->rows();
    const int count = static_cast<int>(rows.size());
    for (int r = m_nFirstDataRow + std::max(0, rowOffset); r <= GetLastDataRow(count) && r < count;
         ++r) {
        NameRowInputs(rows[static_cast<std::size_t>(r)], GetRecordIndex(r, count) + nameOffset);
    }
}

// Works in two passes, because a button in the header depends on check boxes in rows further down:
// first the checked rows and the buttons are collected, then the states are set.
void CFormGrid::UpdateButtons() {
    if (m_table == nullptr) return;
    const DomElements rows = m_table->rows();
    const int count = static_cast<int>(rows.size());
    int firstBox = -1;
    int lastBox = -1;
    struct Button {
        IDomElement* element;
        CString kind;
        int row;
    };
    std::vector<Button> buttons;
    for (int r = 0; r < count; ++r) {
        for (IDomElement* input :
             rows[static_cast<std::size_t>(r)]->getElementsByTagName(u"input")) {
            const CString type = input->type();
            if (type == u"checkbox") {
                if (input->getAttribute(u"GRIDROWCHECK") && input->checked()) {
                    if (firstBox < 0) firstBox = r;
                    lastBox = r;
                }
            } else if (IsCommandButtonType(type)) {
                CString kind = input->getAttribute(u"buttonType").value_or(CString());
                kind.MakeLower();
                // Other kinds, such as the button that adds a record, are not collected and keep
                // their state.
                if (kind == u"delete" || kind == u"moveup" || kind == u"movetotop" ||
                    kind == u"movedn" || kind == u"movetoend")
                    buttons.push_back(Button{input, kind, r});
            }
        }
    }
    const bool anyBox = firstBox >= 0;
    const int lastData = GetLastDataRow(count);
    for (const Button& b : buttons) {
        const bool inside = IsDataRow(b.row, count) != FALSE;
        bool enable = false;
        if (b.kind == u"delete") {
            // A delete button inside a record acts on its own record and needs no checked box, so
            // its state is left alone.
            if (inside) continue;
            enable = anyBox;
        } else if (b.kind == u"moveup" || b.kind == u"movetotop") {
            // For buttons outside the records the topmost checked row decides about moving up and
            // the lowest about moving down. With one-row records in rows 1 to 4 and boxes checked
            // in rows 3 and 4, up is enabled and down is not.
            enable = inside ? b.row != m_nFirstDataRow : anyBox && firstBox > m_nFirstDataRow;
        } else {
            enable = inside ? b.row != lastData : anyBox && lastBox < lastData;
        }
        b.element->setDisabled(!enable);
    }
}

// Each grid takes its templates from the rows present at this moment, so this has to run while the
// tables still hold their loaded rows.
void CFormGrids::Build(const std::shared_ptr<CPageIndex>& page) {
    RemoveAll();
    for (int i = 0; i < page->GetCount(); ++i) {
        if (CFormElement(page, i).IsGridTable()) Add(CFormGrid(page, i));
    }
}

int CFormGrids::FindGrid(IDomElement* table) const {
    for (int i = 0; i < GetSize(); ++i) {
        if ((*this)[i].GetTable() == table) return i;
    }
    return -1;
}

int CFormGrids::FindGridOfElement(CPageIndex& page, int element) const {
    if (element < 0) return -1;
    // Starts at the parent, so a grid table does not count as lying in itself. Plain tables in
    // between are passed over, as are FORMGRID tables that are not in this list.
    for (int a = page.Parent(element); a >= 0; a = page.Parent(a)) {
        if (page.Tag(a) != u"TABLE" || !page.Attribute(a, u"FORMGRID")) continue;
        const int grid = FindGrid(page.Element(a));
        if (grid >= 0) return grid;
    }
    return -1;
}

int CFormGrids::GetRecordIndexOfElement(CPageIndex& page, int element) const {
    const int grid = FindGridOfElement(page, element);
    if (grid < 0) return -1;
    const int table = page.IndexOf((*this)[grid].GetTable());
    const int row = page.RowOf(table, element);
    if (row < 0) return -1;
    // Row and row count both come from the page index, so they describe the same state of the
    // table.
    return (*this)[grid].GetRecordIndex(page.RowIndex(row), page.RowCount(table));
}

CFormTables::CFormTables(const CTables& fieldTables, const CTables& gridTables) {
    Param1 = fieldTables.ToString();
    Param2 = gridTables.ToString();
}

CString CFormTables::GetAllTables() const {
    CString all = Param1;
    if (!Param2.IsEmpty()) {
        // The comma goes in only after field tables, so a page with grid tables alone gets no
        // leading separator.
        if (!all.IsEmpty()) all += u",";
        all += Param2;
    }
    return all;
}

}  // namespace pelto
