/*
 * Two input dialogs laid out in code, whose getters read the widgets directly, so a caller must
 * fetch the input while the dialog object still exists. Widgets are children of their dialog, and
 * Qt deletes them with it. OK leads to accept() and Cancel to reject(). The name dialog recomputes
 * its buttons whenever the text changes; the table dialog needs no such step, because its spin
 * boxes cannot hold a count out of range.
 */
#include "ocx/formeditor/Dialogs.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "ocx/formeditor/Lumira.h"
#include "ocx/formeditor/core/DesignRules.h"

namespace lumira {

namespace {
constexpr UINT IDD_NEW_SHAPE = 240;
constexpr UINT IDD_NEW_TABLE = 8604;

QPushButton* Button(const char* text, QWidget* parent) {
    return new QPushButton(QString::fromLatin1(text), parent);
}
}  // namespace

CNewShapeDialog::CNewShapeDialog(QWidget* parent)
    : CQDialog(IDD_NEW_SHAPE, parent),
      m_name(new QLineEdit(this)),
      m_ok(Button("OK", this)),
      m_cancel(Button("Cancel", this)) {
    setWindowTitle(ToQString(LoadFormString(text::kNewShape)));
    // The field enforces the limit itself by cutting longer typed or pasted text, so
    // GetShapeName() does not check the length.
    m_name->setMaxLength(kShapeNameLimit);
    auto* form = new QFormLayout;
    form->addRow(ToQString(LoadFormString(text::kShapeName)), m_name);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    connect(m_name, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
    connect(m_ok, &QPushButton::clicked, this, [this] {
        if (!m_name->text().isEmpty()) accept();
    });
    connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });
    // textChanged does not fire for the initial empty text, so the first button state has to be
    // set here.
    UpdateOk();
}

// Moves the default role between the buttons together with OK's enabled state. Typing "a" enables
// OK and lets Enter press it; deleting that letter disables OK and hands Enter back to Cancel.
void CNewShapeDialog::UpdateOk() {
    // An empty name cannot be confirmed: Enter presses Cancel then.
    const bool any = !m_name->text().isEmpty();
    m_ok->setEnabled(any);
    m_ok->setDefault(any);
    m_cancel->setDefault(!any);
}

CString CNewShapeDialog::GetShapeName() const {
    return FromQString(m_name->text());
}

CNewTableDialog::CNewTableDialog(QWidget* parent)
    : CQDialog(IDD_NEW_TABLE, parent), m_rows(new QSpinBox(this)), m_columns(new QSpinBox(this)) {
    setWindowTitle(ToQString(LoadFormString(text::kNewTable)));
    // A spin box starts with the range 0 to 99, so this both rules out 0 and admits 100. The lower
    // bound also keeps the casts to unsigned in Rows() and Columns() from meeting a negative
    // value.
    for (QSpinBox* box : {m_rows, m_columns}) box->setRange(1, 100);
    m_rows->setValue(4);
    m_columns->setValue(3);
    auto* form = new QFormLayout;
    // Columns are shown above rows, the reverse of the argument order in Markup().
    form->addRow(ToQString(LoadFormString(text::kColumns)), m_columns);
    form->addRow(ToQString(LoadFormString(text::kRows)), m_rows);
    auto* ok = Button("OK", this);
    auto* cancel = Button("Cancel", this);
    ok->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] { accept(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
}

unsigned CNewTableDialog::Rows() const {
    return static_cast<unsigned>(m_rows->value());
}

unsigned CNewTableDialog::Columns() const {
    return static_cast<unsigned>(m_columns->value());
}

CString CNewTableDialog::Markup() const {
    // Rows go first: with the initial values untouched this is BuildTableMarkup(4, 3).
    return BuildTableMarkup(Rows(), Columns());
}

}  // namespace lumira
