/*
 * Edits one flow link in a two-page property sheet, with a separate dialog for writing its
 * condition by hand. Each page copies the link's values into its controls when first shown and
 * writes them back when the sheet is accepted, so cancelling drops those edits. The receptor list
 * differs: it is given the address of the link's own filter, and saving has no step for it. On the
 * condition page the expression box is read-only and changes through Apply, which builds on the
 * field, operator and value entered, or through the advanced dialog, which returns the whole text.
 */
#include "ocx/designer/sheets/LinkSheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ocx/designer/core/DesignerIds.h"
#include "ocx/designer/core/SheetRules.h"
#include "ocx/designer/sheets/AdapterSheets.h"
#include "ocx/designer/sheets/FieldPicker.h"

namespace daskin {

// context may be null; the form-field button is then left out, since the picker needs a context to
// connect with. The pointer is kept, so the context must outlive the dialog.
CAdvConditionDialog::CAdvConditionDialog(const CString& expression,
                                         const zintab::CModuleResources* module, QWidget* parent,
                                         const SheetContext* context)
    : CQDialog(239, parent), m_expression(expression), m_module(module), m_context(context) {}

BOOL CAdvConditionDialog::OnInitDialog() {
    // The controls are built once, but the text below is set on each call, so edits dropped by
    // Cancel don't come back if the dialog is shown again.
    if (!m_edit) {
        setWindowTitle(ToQString(LoadLocalizedString(text::kAdvancedCondition, m_module)));
        auto* layout = new QVBoxLayout(this);
        m_edit = new QPlainTextEdit(this);
        m_edit->setObjectName(ControlName(1246));
        layout->addWidget(m_edit);
        auto* tools = new QHBoxLayout;
        if (m_context != nullptr) {
            // The wide button that inserts a form field's table.column.
            auto* field = new QPushButton(
                ToQString(LoadLocalizedString(text::kInsertFormField, m_module)), this);
            field->setObjectName(ControlName(kPadFormField));
            connect(field, &QPushButton::clicked, this, [this] { Press(kPadFormField); });
            tools->addWidget(field, 1);
        }
        auto* clear = new QPushButton(ToQString(LoadLocalizedString(text::kClear, m_module)));
        clear->setObjectName(ControlName(kPadClear));
        connect(clear, &QPushButton::clicked, this, [this] { Press(kPadClear); });
        tools->addWidget(clear);
        layout->addLayout(tools);
        // The pad: operators, digits, ".", parentheses and the logical words.
        static constexpr UINT kRows[][6] = {{285, 284, 286, 287, 288, 289},
                                            {295, 296, 297, 305, 294, 290},
                                            {298, 299, 300, 291, 308, 309},
                                            {301, 302, 303, 307, 306, 0}};
        auto* pad = new QGridLayout();
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 6; ++c) {
                const UINT id = kRows[r][c];
                // Zero marks the one empty cell, in the last row and column, which leaves 23
                // buttons.
                if (!id) continue;
                auto* button = new QPushButton(ToQString(ConditionPadToken(id)), this);
                button->setObjectName(ControlName(id));
                connect(button, &QPushButton::clicked, this, [this, id] { Press(id); });
                pad->addWidget(button, r, c);
            }
        }
        layout->addLayout(pad);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        connect(buttons, &QDialogButtonBox::accepted, this, &CAdvConditionDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &CAdvConditionDialog::reject);
        layout->addWidget(buttons);
    }
    m_edit->setPlainText(ToQString(m_expression));
    return TRUE;
}

// Clear and form field come first, as they stand for actions; any other id is turned into its
// token and inserted at the caret or over the selection.
void CAdvConditionDialog::Press(UINT id) {
    if (!m_edit) return;
    if (id == kPadClear) {
        m_edit->clear();
        m_edit->setFocus();
        return;
    }
    if (id == kPadFormField) {
        if (m_context == nullptr) return;
        CSelectFormFieldDialog picker(*m_context, CString(), -1, this);
        if (picker.DoModal() == IDOK) Insert(picker.m_text);
        m_edit->setFocus();
        return;
    }
    Insert(ConditionPadToken(id));
}

void CAdvConditionDialog::Insert(const CString& token) {
    if (!m_edit || token.IsEmpty()) return;
    QTextCursor cursor = m_edit->textCursor();
    const TokenInsert next = InsertConditionToken(
        FromQString(m_edit->toPlainText()), cursor.selectionStart(), cursor.selectionEnd(), token);
    m_edit->setPlainText(ToQString(next.text));
    // setPlainText replaces the content and resets the cursor, so a fresh one is fetched and moved
    // to the computed caret; otherwise the next token would land at the start.
    cursor = m_edit->textCursor();
    cursor.setPosition(next.caret);
    m_edit->setTextCursor(cursor);
    m_edit->setFocus();
}

void CAdvConditionDialog::accept() {
    if (m_edit) m_expression = FromQString(m_edit->toPlainText());
    CQDialog::accept();
}

// Installs the form layout that the derived constructors cast layout() to without a check, so it
// has to stay a QFormLayout. Values aren't loaded here because a virtual Load called from this
// constructor wouldn't reach the derived page, whose controls don't exist yet.
CLinkPage::CLinkPage(UINT templateId, UINT caption, CFlowLink& link,
                     const zintab::CModuleResources* module)
    : CQPropertyPage(templateId, caption, module), m_link(link), m_module(module) {
    new QFormLayout(this);
}

// m_loaded limits loading to the first showing; a second Load on returning to the page would
// overwrite what the user had entered.
void CLinkPage::showEvent(QShowEvent* event) {
    if (!m_loaded) {
        m_loaded = true;
        Load();
    }
    CQPropertyPage::showEvent(event);
}

// A page never shown still has its construction defaults. Without this check, a link of order 5
// would get the "1" that the order box starts with, and its condition text would be emptied.
void CLinkPage::SaveToLink() {
    if (m_loaded) Save();
}

CPropPageLinkGen::CPropPageLinkGen(CFlowLink& link, const zintab::CModuleResources* module)
    : CLinkPage(238, text::kGeneral, link, module) {
    auto* form = static_cast<QFormLayout*>(layout());
    m_order = new QComboBox(this);
    m_order->setObjectName(ControlName(294));
    m_order->setEditable(true);
    for (int i = 1; i <= 10; ++i) m_order->addItem(QString::number(i));
    form->addRow(ToQString(LoadLocalizedString(text::kOrder, module)), m_order);
    m_stop = new QCheckBox(ToQString(LoadLocalizedString(text::kStopAfterLink, module)), this);
    m_stop->setObjectName(ControlName(295));
    form->addRow(m_stop);
}

void CPropPageLinkGen::Load() {
    m_order->setEditText(QString::number(m_link.m_nOrder));
    m_stop->setChecked(m_link.m_nBreak != 0);
}

void CPropPageLinkGen::Save() {
    // Reads the text and not the list index, because an order such as 25, typed or loaded, has no
    // entry in the list of 1 to 10.
    m_link.m_nOrder = ParseOrderText(FromQString(m_order->currentText()));
    m_link.m_nBreak = m_stop->isChecked() ? 1 : 0;
}

CPropPageLinkCondition::CPropPageLinkCondition(CFlowLink& link, const SheetContext& context)
    : CLinkPage(150, text::kCondition, link, context.module), m_context(context) {
    const zintab::CModuleResources* module = context.module;
    const QStringList row = LabelList(text::kConditionRowLabels, module);  // Form Field, Value,
                                                                           // Apply, Add..., Remove
    auto* form = static_cast<QFormLayout*>(layout());
    m_useFilter =
        new QCheckBox(ToQString(LoadLocalizedString(text::kUseInitiatorFilter, module)), this);
    m_useFilter->setObjectName(ControlName(287));
    form->addRow(m_useFilter);
    m_filter = new CReceptorListCtrl(context, this);
    m_filter->setObjectName(ControlName(1151));
    for (LONG type : {1, 4, 9}) m_filter->DisableUserType(type);
    m_filter->SetElements(&link.m_filter, ProcessStepNames(context.document));
    m_filter->setMinimumHeight(90);
    m_filterButtons =
        LayOutList(m_filter, {.add = 1125, .remove = 1126}, {row.value(3), QString(), row.value(4)},
                   false, [this] { UpdateStates(); });
    form->addRow(m_filterButtons.layout);
    m_useCondition =
        new QCheckBox(ToQString(LoadLocalizedString(text::kUseCondition, module)), this);
    m_useCondition->setObjectName(ControlName(1120));
    form->addRow(m_useCondition);
    AddConditionRows(form, row);
    // Connected last: filling the operator box already changes its index, and UpdateStates would
    // then run while later controls such as m_value are still missing.
    ConnectControls();
}

void CPropPageLinkCondition::AddConditionRows(QFormLayout* form, const QStringList& row) {
    const zintab::CModuleResources* module = m_context.module;
    auto* fieldRow = new QHBoxLayout;
    m_field = new QLineEdit(this);
    m_field->setObjectName(ControlName(278));
    m_browse = new QPushButton(QStringLiteral("..."), this);
    m_browse->setObjectName(ControlName(281));
    m_browse->setMaximumWidth(32);
    m_operator = new QComboBox(this);
    m_operator->setObjectName(ControlName(1096));
    for (const char16_t* op : kConditionOperators) m_operator->addItem(ToQString(CString(op)));
    // Undoes the automatic choice of the first entry, so that the user must pick an operator
    // before Apply is enabled.
    m_operator->setCurrentIndex(-1);
    fieldRow->addWidget(m_field, 1);
    fieldRow->addWidget(m_browse);
    fieldRow->addWidget(m_operator);
    form->addRow(row.value(0), fieldRow);
    auto* valueRow = new QHBoxLayout;
    m_value = new QLineEdit(this);
    m_value->setObjectName(ControlName(1091));
    m_apply = new QPushButton(row.value(2), this);
    m_apply->setObjectName(ControlName(290));
    valueRow->addWidget(m_value, 1);
    valueRow->addWidget(m_apply);
    form->addRow(row.value(1), valueRow);
    m_expression = new QPlainTextEdit(this);
    m_expression->setObjectName(ControlName(288));
    m_expression->setReadOnly(true);
    form->addRow(m_expression);
    m_advanced = new QPushButton(ToQString(LoadLocalizedString(text::kAdvanced, module)), this);
    m_advanced->setObjectName(ControlName(291));
    form->addRow(m_advanced);
    m_display = new QLineEdit(this);
    m_display->setObjectName(ControlName(1092));
    form->addRow(ToQString(LoadLocalizedString(text::kConditionMeaning, module)), m_display);
}

void CPropPageLinkCondition::ConnectControls() {
    connect(m_advanced, &QPushButton::clicked, this, &CPropPageLinkCondition::Advanced);
    connect(m_apply, &QPushButton::clicked, this, &CPropPageLinkCondition::Apply);
    connect(m_browse, &QPushButton::clicked, this, &CPropPageLinkCondition::PickField);
    // Unlike toggled, clicked isn't emitted by setChecked, so Load can set both boxes without
    // running UpdateStates half-way; it calls it once at the end.
    for (QCheckBox* check : {m_useFilter, m_useCondition})
        connect(check, &QCheckBox::clicked, this, &CPropPageLinkCondition::UpdateStates);
    connect(m_operator, &QComboBox::currentIndexChanged, this,
            &CPropPageLinkCondition::UpdateStates);
    connect(m_value, &QLineEdit::textChanged, this, &CPropPageLinkCondition::UpdateStates);
    connect(m_field, &QLineEdit::textChanged, this, &CPropPageLinkCondition::UpdateStates);
}

void CPropPageLinkCondition::Load() {
    m_useFilter->setChecked(m_link.m_nUseInitiatorFilter != 0);
    m_useCondition->setChecked(m_link.m_nUseCond != 0);
    m_expression->setPlainText(ToQString(m_link.m_strCondExpress));
    m_display->setText(ToQString(m_link.m_strCondDisplay));
    UpdateStates();
}

void CPropPageLinkCondition::UpdateStates() {
    const bool filter = m_useFilter->isChecked();
    m_filter->setEnabled(filter);
    // Update is given the list alone, so the check box must have its say afterwards. Remove is
    // only ever forced off here: with the filter on, Update's result stands.
    m_filterButtons.Update(*m_filter);
    m_filterButtons.add->setEnabled(filter);
    if (!filter) m_filterButtons.remove->setEnabled(false);
    const bool condition = m_useCondition->isChecked();
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_field, m_browse, m_operator, m_value, m_advanced})
        w->setEnabled(condition);
    // Apply needs all three parts: field "Orders.Id" with an operator but an empty value leaves it
    // off. The expression and meaning boxes aren't switched, so they stay readable while the
    // condition is off.
    m_apply->setEnabled(condition && !m_field->text().isEmpty() &&
                        m_operator->currentIndex() >= 0 && !m_value->text().isEmpty());
}

void CPropPageLinkCondition::PickField() {
    // Filter 3 limits the choice to text and numeric columns; the present field text is the
    // proposal for the preselection.
    CSelectFormFieldDialog dialog(m_context, FromQString(m_field->text()), 3, this);
    if (dialog.DoModal() != IDOK) return;
    m_field->setText(ToQString(dialog.m_text));
    m_picked = dialog.m_column;
    m_hasPicked = true;
    UpdateStates();
}

void CPropPageLinkCondition::Apply() {
    if (!m_apply->isEnabled()) return;
    const ConditionResult result =
        BuildConditionExpression(FromQString(m_expression->toPlainText()),
                                 FromQString(m_field->text()), m_operator->currentIndex(),
                                 FromQString(m_value->text()), m_hasPicked ? &m_picked : nullptr);
    // A zero text id means success. On a refusal the message is shown and the expression and
    // inputs stay as they are, so the entry can be corrected.
    if (const UINT refusal = ConditionRefusalText(result.outcome)) {
        AfxMessageBox(LoadLocalizedString(refusal, m_module), MB_OK | MB_ICONEXCLAMATION, this);
        return;
    }
    m_expression->setPlainText(ToQString(result.expression));
}

// Switches and texts are stored independently: turning the condition off sets m_nUseCond to 0 but
// keeps the expression. The field, operator and value boxes aren't saved, so a comparison that was
// not applied is lost.
void CPropPageLinkCondition::Save() {
    m_link.m_nUseInitiatorFilter = m_useFilter->isChecked() ? 1 : 0;
    m_link.m_nUseCond = m_useCondition->isChecked() ? 1 : 0;
    m_link.m_strCondExpress = FromQString(m_expression->toPlainText());
    m_link.m_strCondDisplay = FromQString(m_display->text());
}

void CPropPageLinkCondition::Advanced() {
    CAdvConditionDialog dialog(FromQString(m_expression->toPlainText()), m_module, this,
                               &m_context);
    if (dialog.DoModal() == IDOK) m_expression->setPlainText(ToQString(dialog.m_expression));
}

CPropSheetLink::CPropSheetLink(CFlowLink& link, const zintab::CModuleResources* module,
                               QWidget* parent)
    : CPropSheetLink(link, SheetContext{{}, module, nullptr}, parent) {}

// The pages refer to link, so it must outlive the sheet. m_context must be declared before
// m_condition, as members are initialised in declaration order and the page is built from it.
CPropSheetLink::CPropSheetLink(CFlowLink& link, const SheetContext& context, QWidget* parent)
    : CQPropertySheet(text::kLinkProperties, parent, 1, context.module),
      m_context(context),
      m_general(link, context.module),
      m_condition(link, m_context) {
    AddPage(&m_general);
    AddPage(&m_condition);
}

// Writes before the base class closes the sheet; a page that was never opened is skipped by its
// own check.
void CPropSheetLink::accept() {
    m_general.SaveToLink();
    m_condition.SaveToLink();
    CQPropertySheet::accept();
}

}  // namespace daskin
