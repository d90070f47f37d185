/*
 * Builds the New Data Table dialog around a grid with one row per field: items hold the name and
 * the NULL tick, cell widgets hold type, size and decimals. AddField makes a row, UpdateRow fits
 * its size and decimals to its type, and UpdateOk enables OK as names are typed. Columns turns the
 * rows back into column definitions. accept hands these and the table's name to the callback given
 * at construction, and the dialog closes when that returns without throwing.
 * CreateDataTableOnServer has the callback's signature and works over a connection of its own.
 */
#include "ocx/formeditor/DataTableDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ocx/formeditor/Lumira.h"

namespace lumira {

namespace {

// Column positions in the grid, in the order of the header titles; kColumnCount comes last and so
// equals 5.
enum FieldColumn { kName, kType, kSize, kDecimals, kNull, kColumnCount };
// Positions in kTypes counted from 0: decimal is the fifth entry, nvarchar the seventh. The type
// box is filled in that order and its index is compared with these directly, so reordering kTypes
// means changing both.
constexpr int kDecimalType = 4;
constexpr int kTextType = 6;

QString Text(UINT id) {
    return ToQString(LoadFormString(id));
}
}  // namespace

// The order counts twice: a type box's index picks the name sent as DataType, and the labels split
// from the kTypeNames text are matched to these names by position.
const char16_t* const CNewDataTableDialog::kTypes[] = {u"int",      u"smallint", u"bit",
                                                       u"money",    u"decimal",  u"float",
                                                       u"nvarchar", u"ntext",    u"datetime"};

CNewDataTableDialog::CNewDataTableDialog(Create create, QWidget* parent)
    : CQDialog(0, parent),
      m_create(std::move(create)),
      m_name(new QLineEdit(this)),
      m_fields(new QTableWidget(0, kColumnCount, this)),
      m_grid(new QCheckBox(Text(text::kGridRows), this)),
      m_ok(new QPushButton(Text(text::kOk), this)) {
    setWindowTitle(Text(text::kNewDataTable));
    m_name->setMaxLength(50);
    QStringList titles;
    // The ids for name, type and size are taken as consecutive from kFieldName, and the NULL title
    // is the next one. The decimals title has an id of its own and goes in between, so that the
    // titles follow FieldColumn.
    for (UINT id = text::kFieldName; id < text::kFieldName + 3; ++id) titles << Text(id);
    titles << Text(text::kDecimals) << Text(text::kFieldName + 3);
    m_fields->setHorizontalHeaderLabels(titles);
    m_fields->verticalHeader()->hide();
    m_fields->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_fields->horizontalHeader()->setSectionResizeMode(kName, QHeaderView::Stretch);
    for (int c = kType; c < kColumnCount; ++c)
        m_fields->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    auto* add = new QPushButton(Text(text::kAddField), this);
    auto* remove = new QPushButton(Text(text::kRemoveField), this);
    auto* cancel = new QPushButton(Text(text::kCancel), this);
    auto* note = new QLabel(Text(text::kTaskIdNote), this);
    note->setWordWrap(true);

    auto* form = new QFormLayout;
    form->addRow(Text(text::kTableName), m_name);
    auto* rowButtons = new QHBoxLayout;
    rowButtons->addWidget(add);
    rowButtons->addWidget(remove);
    rowButtons->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addWidget(m_fields, 1);
    layout->addLayout(rowButtons);
    layout->addWidget(m_grid);
    layout->addLayout(buttons);
    resize(560, 380);

    connect(add, &QPushButton::clicked, this, [this] {
        AddField();
        m_fields->setCurrentCell(m_fields->rowCount() - 1, kName);
        m_fields->editItem(m_fields->item(m_fields->rowCount() - 1, kName));
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        // currentRow is -1 when no cell is current. Removing a row does not raise itemChanged, so
        // OK is refreshed by hand: it goes off with the last row and may come on when the one
        // nameless row leaves.
        if (m_fields->currentRow() >= 0) m_fields->removeRow(m_fields->currentRow());
        UpdateOk();
    });
    connect(m_name, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
    connect(m_fields, &QTableWidget::itemChanged, this, [this] { UpdateOk(); });
    connect(m_ok, &QPushButton::clicked, this, [this] { accept(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    AddField();
    UpdateOk();
}

void CNewDataTableDialog::AddField(const CString& name, int type, int size, int decimals,
                                   bool nullable) {
    const int row = m_fields->rowCount();
    m_fields->insertRow(row);
    m_fields->setItem(row, kName, new QTableWidgetItem(ToQString(name)));
    auto* types = new QComboBox(m_fields);
    // People's names for the types; the database's name stays in the item's tooltip.
    const QStringList labels = Text(text::kTypeNames).split(QLatin1Char('|'));
    int index = 0;
    for (const char16_t* t : kTypes) {
        const QString sql = QString::fromUtf16(t);
        // With fewer labels than types, value() falls back to the database's name, so no entry is
        // left blank.
        types->addItem(labels.value(index, sql));
        types->setItemData(index++, sql, Qt::ToolTipRole);
    }
    types->setCurrentIndex(type);
    m_fields->setCellWidget(row, kType, types);
    auto* sizeBox = new QSpinBox(m_fields);
    sizeBox->setRange(1, 4000);
    sizeBox->setValue(size);
    m_fields->setCellWidget(row, kSize, sizeBox);
    auto* decimalsBox = new QSpinBox(m_fields);
    decimalsBox->setRange(0, 28);
    decimalsBox->setValue(decimals);
    m_fields->setCellWidget(row, kDecimals, decimalsBox);
    auto* null = new QTableWidgetItem;
    // Without the editable flag the cell can be ticked but not typed into.
    null->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    null->setCheckState(nullable ? Qt::Checked : Qt::Unchecked);
    m_fields->setItem(row, kNull, null);
    // Rows move up when an earlier one is removed, so the handler finds its row by the box instead
    // of a remembered number: after row 0 goes, the box made in row 2 sits in row 1.
    connect(types, &QComboBox::currentIndexChanged, this, [this, types] {
        for (int r = 0; r < m_fields->rowCount(); ++r) {
            if (m_fields->cellWidget(r, kType) == types) UpdateRow(r);
        }
    });
    // The type was set before its signal was connected, so the new row is fitted to it here.
    UpdateRow(row);
    UpdateOk();
}

// The casts are unchecked: the row must already have its three cell widgets, which is why AddField
// calls this after placing them.
void CNewDataTableDialog::UpdateRow(int row) {
    const int type = static_cast<QComboBox*>(m_fields->cellWidget(row, kType))->currentIndex();
    auto* size = static_cast<QSpinBox*>(m_fields->cellWidget(row, kSize));
    auto* decimals = static_cast<QSpinBox*>(m_fields->cellWidget(row, kDecimals));
    // A text's length, or a decimal's digits (at most 28); the other types have their own size.
    size->setEnabled(type == kTextType || type == kDecimalType);
    // Lowering the maximum also cuts the value: a size of 50 becomes 28 when the type changes to
    // decimal, and stays 28 when it changes back to nvarchar.
    size->setMaximum(type == kDecimalType ? 28 : 4000);
    decimals->setEnabled(type == kDecimalType);
}

CString CNewDataTableDialog::TableName() const {
    return FromQString(m_name->text().trimmed());
}

tessaron::client::CColumns CNewDataTableDialog::Columns() const {
    tessaron::client::CColumns columns;
    for (int row = 0; row < m_fields->rowCount(); ++row) {
        tessaron::client::CColumn column;
        column.ColumnName = FromQString(m_fields->item(row, kName)->text().trimmed());
        const int type = static_cast<QComboBox*>(m_fields->cellWidget(row, kType))->currentIndex();
        column.DataType = kTypes[type];
        // A decimal's digits travel in MaxLength just as a text's length does. So nvarchar with 50
        // sets MaxLength alone, decimal with 18 and 2 sets MaxLength 18 and NumericScale 2, and
        // the other types leave both as CColumn made them.
        if (type == kTextType || type == kDecimalType)
            column.MaxLength = static_cast<QSpinBox*>(m_fields->cellWidget(row, kSize))->value();
        if (type == kDecimalType)
            column.NumericScale =
                static_cast<QSpinBox*>(m_fields->cellWidget(row, kDecimals))->value();
        column.IsNullable = m_fields->item(row, kNull)->checkState() == Qt::Checked ? 1 : 0;
        columns.Add(column);
    }
    if (m_grid->isChecked()) {
        tessaron::client::CColumn order;
        order.ColumnName = u"GridOrder";
        order.DataType = u"int";
        order.IsNullable = 1;
        columns.Add(order);
    }
    return columns;
}

void CNewDataTableDialog::UpdateOk() {
    // A name and at least one named field: the server checks the rest.
    bool named = m_fields->rowCount() > 0;
    // One nameless field is enough to switch OK off. A cell that has no item yet counts as
    // nameless.
    for (int row = 0; row < m_fields->rowCount(); ++row) {
        const QTableWidgetItem* name = m_fields->item(row, kName);
        named = named && name != nullptr && !name->text().trimmed().isEmpty();
    }
    const bool ok = !m_name->text().trimmed().isEmpty() && named;
    m_ok->setEnabled(ok);
    m_ok->setDefault(ok);
}

void CNewDataTableDialog::accept() {
    // accept is public and can be reached without the button, so the state set by UpdateOk is
    // tested again here.
    if (!m_ok->isEnabled()) return;
    try {
        m_create(TableName(), Columns());
    } catch (const CBPException& error) {
        // Refused: what was typed stays for a correction.
        error.ReportError();
        return;
    }
    CQDialog::accept();
}

void CreateDataTableOnServer(const CString& table, const tessaron::client::CColumns& columns) {
    // The connection is a local and so outlives the Create call that uses it; a failure there
    // passes on to the caller, where accept reports a CBPException.
    CLoadConnection connection = Connect();
    tessaron::client::CTable(table).Create(*connection, columns);
}

}  // namespace lumira
