/*
 * Builds the lists and buttons that the sheets share and keeps each button's enabled state in step
 * with the list. LayOutList places the list, makes the wanted buttons and wires them. A click runs
 * a command on the list, and then `changed`. Refills and selection changes reach the same callback
 * through the list's signals, so a page can call ListButtons::Update from there. The remaining
 * functions make OK and Cancel and switch which of them is the default.
 */
#include "ocx/designer/sheets/SheetList.h"

#include <QBoxLayout>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <algorithm>

#include "ocx/designer/core/DesignerIds.h"
#include "ocx/designer/sheets/AdapterSheets.h"
#include "ui/core/ListRules.h"

namespace daskin {

CSheetListCtrl::CSheetListCtrl(const std::vector<std::pair<CString, int>>& columns, QWidget* parent)
    : CQOrderListCtrl(parent) {
    m_bmpChecked = MakeCheckPixmap(true, true, this);
    m_bmpUnchecked = MakeCheckPixmap(false, true, this);
    m_bmpCheckedDisabled = MakeCheckPixmap(true, false, this);
    m_bmpUncheckedDisabled = MakeCheckPixmap(false, false, this);
    SetExtendedStyle(LVS_EX_FULLROWSELECT);
    // The viewport can still be narrow before the first layout, so the shares are taken of at
    // least 360 pixels.
    const int width = std::max(viewport()->width(), 360);
    int rest = width;
    int total = 0;
    const int last = static_cast<int>(columns.size()) - 1;
    for (int c = 0; c <= last; ++c) {
        const auto& [title, share] = columns[static_cast<std::size_t>(c)];
        // Never narrower than its title ("Auth again" must not read "Auth ag").
        const int titleWidth = fontMetrics().horizontalAdvance(ToQString(title)) + 24;
        // At width 400 with shares 50 and 25, the first two columns get 200 and 100 and the last
        // gets the remaining 100. When long titles have widened earlier columns, `rest` can become
        // too small or even negative; the title width then wins and the total exceeds `width`,
        // which is why the minimum width below is computed from `total`.
        const int w = std::max(c == last ? rest : width * share / 100, titleWidth);
        rest -= w;
        InsertColumn(c, title, LVCFMT_LEFT, w);
        EnableOrder(c, FALSE);
        if (c > 0) SetCheckColumn(c, TRUE);
        total += w;
    }
    // The sheet grows to show every column whole, beside a vertical scroll bar.
    setMinimumWidth(total + 2 * frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent));
}

// The rows are sorted here, so callers need not depend on the order ZGetSelItems gives. With
// nothing selected the result is empty.
std::vector<int> CSheetListCtrl::SelectedRows() const {
    CDWordArray rows;
    ZGetSelItems(&rows);
    std::vector<int> out;
    for (int i = 0; i < rows.GetSize(); ++i) out.push_back(static_cast<int>(rows[i]));
    std::sort(out.begin(), out.end());
    return out;
}

void CSheetListCtrl::InsertRow(int row, const CString& text, std::initializer_list<bool> checks) {
    InsertItem(row, text);
    SetChecks(row, checks);
}

// Column 0 holds the text, so the first check goes to column 1: {true, false} sets columns 1 and
// 2. Pass no more checks than there are check columns; cells past the last one given keep their
// state.
void CSheetListCtrl::SetChecks(int row, std::initializer_list<bool> checks) {
    int column = 1;
    for (bool on : checks) SetItemText(row, column++, zintab::CheckCellText(on, true));
}

// The signal goes out even for an empty `rows`, so the buttons are also refreshed after a refill
// that leaves nothing selected. Rows must not be negative, since they are cast to DWORD.
void CSheetListCtrl::SelectRows(const std::vector<int>& rows) {
    CDWordArray selected;
    for (int r : rows) selected.Add(static_cast<DWORD>(r));
    ZSelItems(&selected);
    emit rowsChanged();
}

void ListButtons::Update(const CSheetListCtrl& list) const {
    const std::size_t selected = list.SelectedRows().size();
    // A button whose id was 0 was not made and its pointer is still null, hence the tests.
    if (up != nullptr) up->setEnabled(list.CanMoveUp() != FALSE);
    if (down != nullptr) down->setEnabled(list.CanMoveDown() != FALSE);
    if (edit != nullptr) edit->setEnabled(selected == 1);
    if (remove != nullptr) remove->setEnabled(selected >= 1);
}

namespace {

using ListCommand = void (CSheetListCtrl::*)();

// A click runs the list's command, then `changed`.
void ConnectCommand(QAbstractButton* button, CSheetListCtrl* list, ListCommand command,
                    const std::function<void()>& changed) {
    // The list is the connection's context object, so the connection ends with it. `changed` is
    // copied into the lambda and must not be empty, because calling an empty std::function throws.
    // It can run twice for one click when the command itself refills the list, so it must bear
    // repeating.
    QObject::connect(button, &QAbstractButton::clicked, list, [list, command, changed] {
        (list->*command)();
        changed();
    });
}

// The up and down arrows beside the list (those with an id).
QVBoxLayout* ArrowButtons(CSheetListCtrl* list, const ListButtonIds& ids, ListButtons& made,
                          const std::function<void()>& changed) {
    auto* arrows = new QVBoxLayout;
    arrows->addStretch();
    const struct {
        UINT id;
        Qt::ArrowType arrow;
        QToolButton** button;
        // Each entry pairs an id with the member of `made` that receives its button, so the loop
        // below can fill either one.
        ListCommand command;
    } kArrows[] = {{ids.up, Qt::UpArrow, &made.up, &CSheetListCtrl::MoveUp},
                   {ids.down, Qt::DownArrow, &made.down, &CSheetListCtrl::MoveDown}};
    for (const auto& a : kArrows) {
        if (a.id == 0) continue;
        auto* button = new QToolButton(list->parentWidget());
        button->setObjectName(ControlName(a.id));
        button->setArrowType(a.arrow);
        arrows->addWidget(button);
        ConnectCommand(button, list, a.command, changed);
        *a.button = button;
    }
    arrows->addStretch();
    return arrows;
}

// Add, Edit and Remove (those with an id), in a column or a row.
QBoxLayout* ListCommandButtons(CSheetListCtrl* list, const ListButtonIds& ids,
                               const QStringList& texts, bool beside, ListButtons& made,
                               const std::function<void()>& changed) {
    // Both casts are needed because the two branches of ?: have unrelated pointer types without
    // them.
    QBoxLayout* buttons = beside ? static_cast<QBoxLayout*>(new QVBoxLayout)
                                 : static_cast<QBoxLayout*>(new QHBoxLayout);
    // The stretch comes first in a row, pushing the buttons right, and last in a column, keeping
    // them at the top.
    if (!beside) buttons->addStretch();
    const struct {
        UINT id;
        QPushButton** button;
        ListCommand command;
    } kButtons[] = {{ids.add, &made.add, &CSheetListCtrl::AddEntry},
                    {ids.edit, &made.edit, &CSheetListCtrl::EditEntry},
                    {ids.remove, &made.remove, &CSheetListCtrl::RemoveEntries}};
    for (int i = 0; i < 3; ++i) {
        if (kButtons[i].id == 0) continue;
        // Labels go by position even when a button is skipped: without Edit, Remove still takes
        // the third text. A missing text gives an empty label.
        auto* button = new QPushButton(texts.value(i), list->parentWidget());
        button->setObjectName(ControlName(kButtons[i].id));
        buttons->addWidget(button);
        ConnectCommand(button, list, kButtons[i].command, changed);
        *kButtons[i].button = button;
    }
    if (beside) buttons->addStretch();
    return buttons;
}

}  // namespace

// Nothing here calls `changed` directly, so the caller should run Update once for the buttons'
// first state. The returned layout has no parent until the page places it.
ListButtons LayOutList(CSheetListCtrl* list, const ListButtonIds& ids, const QStringList& texts,
                       bool beside, const std::function<void()>& changed) {
    ListButtons made;
    auto* listRow = new QHBoxLayout;
    listRow->addWidget(list, 1);
    if (ids.up != 0 || ids.down != 0) listRow->addLayout(ArrowButtons(list, ids, made, changed));
    QBoxLayout* buttons = ListCommandButtons(list, ids, texts, beside, made, changed);
    if (beside) {
        listRow->addLayout(buttons);
        made.layout = listRow;
    } else {
        auto* column = new QVBoxLayout;
        column->addLayout(listRow, 1);
        column->addLayout(buttons);
        made.layout = column;
    }
    QObject::connect(list, &CSheetListCtrl::rowsChanged, list, changed);
    QObject::connect(list, &CQOrderListCtrl::selectionNotification, list, changed);
    return made;
}

QStringList OkCancelTexts(const zintab::CModuleResources* module) {
    const QStringList texts =
        ToQString(LoadLocalizedString(text::kOkCancel, module)).split(QLatin1Char('|'));
    // A text such as "A|B" splits into two labels. Any other number of parts falls back to
    // English, so callers can index 0 and 1 without checking.
    if (texts.size() == 2) return texts;
    return {QStringLiteral("OK"), QStringLiteral("Cancel")};
}

OkCancel AddOkCancel(QDialog* dialog, const zintab::CModuleResources* module) {
    OkCancel made;
    made.row = new QHBoxLayout;
    made.row->addStretch();
    const QStringList texts = OkCancelTexts(module);
    made.ok = new QPushButton(texts[0], dialog);
    made.cancel = new QPushButton(texts[1], dialog);
    made.row->addWidget(made.ok);
    made.row->addWidget(made.cancel);
    QObject::connect(made.ok, &QPushButton::clicked, dialog, [dialog] { dialog->accept(); });
    QObject::connect(made.cancel, &QPushButton::clicked, dialog, [dialog] { dialog->reject(); });
    return made;
}

// The default button moves along with the enabled state, so Enter presses Cancel while OK is
// disabled. Both pointers must be non-null.
void EnableOk(QPushButton* ok, QPushButton* cancel, bool on) {
    ok->setEnabled(on);
    ok->setDefault(on);
    cancel->setDefault(!on);
}

void EnableSheetOk(const QWidget* sheet, bool on) {
    // The search covers all descendants of the sheet. Without a button box the call does nothing;
    // a box that is found must hold both standard buttons.
    auto* box = sheet->findChild<QDialogButtonBox*>();
    if (box != nullptr)
        EnableOk(box->button(QDialogButtonBox::Ok), box->button(QDialogButtonBox::Cancel), on);
}

QPushButton* SheetOkButton(const QWidget* sheet) {
    auto* box = sheet->findChild<QDialogButtonBox*>();
    return box != nullptr ? box->button(QDialogButtonBox::Ok) : nullptr;
}

}  // namespace daskin
