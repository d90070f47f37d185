/*
 * Lets the user pick a table and then one of its columns from the server, and hands back
 * "table.column" with the column record. Opening the dialog reads the table names; choosing a
 * table connects again to read its columns, which are filtered, sorted and shown. Each field entry
 * carries its position in m_columns, and accepting uses that position to fetch the record, so list
 * and array must be refilled together. A CBPException from the server is reported and the dialog
 * stays open.
 */
#include "ocx/designer/sheets/FieldPicker.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/records/BPException.h"
#include "ocx/designer/core/SheetRules.h"
#include "ocx/designer/sheets/AdapterSheets.h"
#include "ui/LoadConnection.h"

namespace daskin {

using namespace tessaron::client;

namespace {

std::vector<CString> Entries(const QComboBox* combo) {
    std::vector<CString> entries;
    for (int i = 0; i < combo->count(); ++i) entries.push_back(FromQString(combo->itemText(i)));
    return entries;
}
}  // namespace

CSelectFormFieldDialog::CSelectFormFieldDialog(const SheetContext& context, const CString& proposal,
                                               int filter, QWidget* parent)
    : CQDialog(235, parent),
      m_text(proposal),
      m_context(context),
      m_filter(filter),
      m_tables(new QComboBox(this)),
      m_fields(new QComboBox(this)) {
    const QStringList labels = LabelList(text::kPickerLabels, context.module);
    setWindowTitle(labels.value(0));
    m_tables->setObjectName(ControlName(274));
    m_fields->setObjectName(ControlName(275));
    auto* form = new QFormLayout;
    form->addRow(labels.value(1), m_tables);
    form->addRow(labels.value(2), m_fields);
    const OkCancel buttons = AddOkCancel(this, context.module);
    m_ok = buttons.ok;
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons.row);
    connect(m_tables, &QComboBox::currentIndexChanged, this, [this] {
        OnTableChanged();
        UpdateOkButton();
    });
    connect(m_fields, &QComboBox::currentIndexChanged, this, [this] { UpdateOkButton(); });
}

BOOL CSelectFormFieldDialog::OnInitDialog() {
    QStringList names;
    try {
        CLoadConnection connection = Connect(m_context);
        CTables tables;
        tables.Open(*connection);
        names = SortedNames(tables, [](const CTable& t) { return t.Name; });
    } catch (const CBPException& e) {
        e.ReportError();
    }
    // Filling an empty combo box selects its first entry, which would load that table's columns at
    // once; the block holds that back. It also mutes the selection below, hence the direct call to
    // OnTableChanged.
    const QSignalBlocker block(m_tables);
    m_tables->addItems(names);
    m_tables->setCurrentIndex(-1);
    // Splits at the first dot: "Orders.Id" gives dot 6, so Left(6) is "Orders" and Mid(7) is "Id".
    // A proposal without a dot preselects nothing.
    const int dot = m_text.Find(u'.');
    if (!m_text.IsEmpty() && dot >= 0) {
        m_tables->setCurrentIndex(PrefixSearch(Entries(m_tables), m_text.Left(dot)));
        OnTableChanged();
        m_fields->setCurrentIndex(PrefixSearch(Entries(m_fields), m_text.Mid(dot + 1)));
    }
    UpdateOkButton();
    return TRUE;
}

void CSelectFormFieldDialog::OnTableChanged() {
    const int index = m_tables->currentIndex();
    // A repeat call for the same table must not clear the field already chosen.
    if (index == m_tableIndex) return;
    m_tableIndex = index;
    const QSignalBlocker block(m_fields);
    m_fields->clear();
    m_columns.RemoveAll();
    if (index < 0) return;
    try {
        CLoadConnection connection = Connect(m_context);
        CTable table;
        table.Name = FromQString(m_tables->currentText());
        table.GetColumns(*connection, &m_columns);
    } catch (const CBPException& e) {
        e.ReportError();
    }
    // Sorted by name; each entry keeps its column's position.
    std::vector<std::pair<QString, int>> offered;
    for (int i = 0; i < m_columns.GetSize(); ++i) {
        const CString type = m_columns[i].GetDataType();
        // Filter 3 has both bits and offers text and numeric columns; a column that is neither
        // needs -1.
        const bool wanted = m_filter == -1 || ((m_filter & 1) && IsTextColumnType(type)) ||
                            ((m_filter & 2) && IsNumericColumnType(type));
        if (wanted) offered.emplace_back(ToQString(m_columns[i].GetName()), i);
    }
    std::sort(offered.begin(), offered.end(), [](const auto& a, const auto& b) {
        return a.first.compare(b.first, Qt::CaseInsensitive) < 0;
    });
    // Sorting breaks the match between row and column: for columns Zip, Age the first row is Age
    // with position 1.
    for (const auto& [name, position] : offered) m_fields->addItem(name, position);
    m_fields->setCurrentIndex(-1);
}

void CSelectFormFieldDialog::UpdateOkButton() {
    m_ok->setEnabled(m_tables->currentIndex() >= 0 && m_fields->currentIndex() >= 0);
}

void CSelectFormFieldDialog::accept() {
    // Checked before the data is read, since with no current entry toInt would give 0 and pass as
    // the first column.
    if (m_tables->currentIndex() < 0 || m_fields->currentIndex() < 0) return;
    const int position = m_fields->currentData().toInt();
    if (position < 0 || position >= m_columns.GetSize()) return;
    m_column = m_columns[position];
    m_text = FromQString(m_tables->currentText()) + u"." + m_column.GetName();
    CQDialog::accept();
}

}  // namespace daskin
