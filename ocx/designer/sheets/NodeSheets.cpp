/*
 * Builds the property sheets for flow nodes and moves values between the node and the controls.
 * CNodeSheet::Make picks the pages by node type; a page fills its controls the first time it is
 * shown, and the sheet's OK asks the pages in turn to save, which pages that were not shown skip.
 * The action and receptor lists work differently: they change the node's own arrays at once,
 * without waiting for OK. Alongside the actions an optional position map is kept in step, so that
 * moves and removals can be followed after the sheet closes. The pages share the node by
 * reference, which is why the timeout page rereads the actions when it is shown again.
 */
#include "ocx/designer/sheets/NodeSheets.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Form.h"
#include "foundation/records/BPException.h"
#include "ocx/designer/sheets/AdapterSheets.h"
#include "ocx/designer/sheets/FieldPicker.h"
#include "ui/LoadConnection.h"
#include "ui/core/ListRules.h"

namespace daskin {

using namespace tessaron::client;
using namespace nodeids;

namespace {
// Texts of the designer catalogue.

std::vector<CString> ComboEntries(const QComboBox* combo) {
    // The entries keep the combo's item order, so an index found in the result can be used as a
    // combo index.
    std::vector<CString> entries;
    for (int i = 0; i < combo->count(); ++i) entries.push_back(FromQString(combo->itemText(i)));
    return entries;
}

// Returns 0 when nothing is checked. The groups in these pages number their buttons from 1, so 0
// cannot be mistaken for a button.
int CheckedId(const QButtonGroup* group) {
    return group->checkedButton() != nullptr ? group->id(group->checkedButton()) : 0;
}

// An exclusive group does not let its checked button be unchecked, so exclusivity is lifted while
// the states are set. An id that matches no button, such as 0, leaves the whole group unchecked.
void CheckId(QButtonGroup* group, int id) {
    group->setExclusive(false);
    for (QAbstractButton* b : group->buttons()) b->setChecked(group->id(b) == id);
    group->setExclusive(true);
}
}  // namespace

// ----- page base -----------------------------------------------------------------------------
CNodePage::CNodePage(UINT templateId, UINT caption, CFlowNode& node, const SheetContext& context)
    : CQPropertyPage(templateId, caption, context.module), m_node(node), m_context(context) {}

// A page that was not shown has controls that were not filled from the node; saving them would
// overwrite the node's values with blanks.
void CNodePage::ApplyToNode() {
    if (m_loaded) Save();
}

void CNodePage::showEvent(QShowEvent* event) {
    // Only the first show reads the node; loading again on a later show would throw away edits not
    // yet saved. While Load runs, m_loading lets change handlers tell filled-in text from text the
    // user typed. Later shows go to ShownAgain, where a page can refresh what other pages may have
    // changed.
    if (!m_loaded) {
        m_loaded = true;
        m_loading = true;
        Load();
        m_loading = false;
    } else {
        ShownAgain();
    }
    CQPropertyPage::showEvent(event);
}

QStringList CNodePage::Texts(UINT id) const {
    return LabelList(id, m_context.module);
}

QCheckBox* CNodePage::AddCheck(UINT id, const QString& text) {
    auto* check = new QCheckBox(text, this);
    check->setObjectName(ControlName(id));
    return check;
}

QPushButton* CNodePage::AddButton(UINT id, const QString& text) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(ControlName(id));
    // The "..." buttons sit beside an edit in a row, so their width is capped to leave the room to
    // the edit.
    if (text == QStringLiteral("...")) button->setMaximumWidth(32);
    return button;
}

// ----- actions list --------------------------------------------------------------------------
CActionListCtrl::CActionListCtrl(CFlowNode& node, ActionPositionMap* map,
                                 const SheetContext& context, QWidget* parent)
    : CSheetListCtrl({{LoadLocalizedString(text::kActionNameColumn, context.module), 43},
                      {LoadLocalizedString(text::kRejectColumn, context.module), 15},
                      {LoadLocalizedString(text::kAuthColumn, context.module), 22},
                      {LoadLocalizedString(text::kOpinionColumn, context.module), 20}},
                     parent),
      m_node(node),
      m_map(map),
      m_context(context) {}

// Resets the position map to the node's current action order before any row can be moved or
// removed. The map is optional; with a null map the list only edits the actions.
void CActionListCtrl::Start() {
    if (m_map != nullptr) *m_map = IdentityPositions(m_node.m_node.m_Actions.GetSize());
    Fill({});
}

// Rebuilds the rows from the node's actions, so row i stands for action i, which the editing
// methods rely on. The selection is lost with the old rows and is set again from the given row
// numbers; an empty list selects nothing.
void CActionListCtrl::Fill(const std::vector<int>& select) {
    DeleteAllItems();
    const CActions& actions = m_node.m_node.m_Actions;
    for (int i = 0; i < actions.GetSize(); ++i) {
        const CAction& a = actions[i];
        InsertRow(i, a.ACT_ActionName,
                  {a.ACT_GotoEndAsReject != 0, a.ACT_Auth != 0, a.ACT_Memo != 0});
    }
    SelectRows(select);
}

// A tick in the list goes straight into the node. Columns 1 to 3 follow the order of the flags
// given to InsertRow in Fill; column 0 is the name and changes nothing here. Rows outside the
// array are ignored.
void CActionListCtrl::OnCheckChange(int row, int column, BOOL state) {
    CActions& actions = m_node.m_node.m_Actions;
    if (row < 0 || row >= actions.GetSize()) return;
    const LONG value = state ? 1 : 0;
    if (column == 1) actions[row].ACT_GotoEndAsReject = value;
    if (column == 2) actions[row].ACT_Auth = value;
    if (column == 3) actions[row].ACT_Memo = value;
}

// A null action tells the dialog that this is a new one. The result is appended, so no existing
// action changes its position, and the last row is selected: with 3 actions before, row 3.
void CActionListCtrl::AddAction() {
    CActionDialog dialog(m_node, nullptr, m_context, this);
    if (dialog.DoModal() == IDOK) {
        m_node.m_node.m_Actions.Add(dialog.m_action);
        Fill({m_node.m_node.m_Actions.GetSize() - 1});
    }
}

// With several rows selected only the first is edited. The dialog works on a copy, so Cancel
// leaves the node's action as it was.
void CActionListCtrl::EditAction() {
    const std::vector<int> selected = SelectedRows();
    if (selected.empty()) return;
    const int row = selected.front();
    CActionDialog dialog(m_node, &m_node.m_node.m_Actions[row], m_context, this);
    // Must be set before DoModal, because the dialog's duplicate name test uses it to know which
    // row is being edited.
    dialog.m_editedIndex = row;
    if (dialog.DoModal() == IDOK) {
        m_node.m_node.m_Actions[row] = dialog.m_action;
        Fill({row});
    }
}

void CActionListCtrl::RemoveActions() {
    const std::vector<int> selected = SelectedRows();
    CActions& actions = m_node.m_node.m_Actions;
    // From the top; each removal moves the rows below up by one.
    int removed = 0;
    for (int row : selected) {
        // With rows 1 and 3 selected, the first pass removes at 1; the old row 3 is then at 2, and
        // 3 - 1 gives that index. This relies on the selected rows being in ascending order. The
        // map is told the same shifted index, since it has followed the earlier removals too.
        const int at = row - removed;
        actions.RemoveAt(at);
        if (m_map != nullptr) ForgetPosition(*m_map, at);
        ++removed;
    }
    Fill({});
}

// MoveRows reorders the actions and the map in one call and returns the rows to select, so the
// moved actions stay selected after the refill and can be moved again.
void CActionListCtrl::MoveUp() {
    Fill(MoveRows(m_node.m_node.m_Actions, SelectedRows(), true, m_map));
}

void CActionListCtrl::MoveDown() {
    setFocus();
    Fill(MoveRows(m_node.m_node.m_Actions, SelectedRows(), false, m_map));
}

// ----- Action dialog -------------------------------------------------------------------------
CActionDialog::CActionDialog(const CFlowNode& node, const CAction* action,
                             const SheetContext& context, QWidget* parent)
    : CQDialog(232, parent), m_node(node), m_context(context), m_new(action == nullptr) {
    // Editing works on a copy of the action, and the caller stores m_action back only after OK.
    // The old name is kept apart because the duplicate test needs it after the user has typed
    // another.
    if (action != nullptr) {
        m_action = *action;
        m_oldName = action->ACT_ActionName;
    }
    auto text = [&context](UINT id) { return ToQString(LoadLocalizedString(id, context.module)); };
    setWindowTitle(text(m_new ? text::kNewAction : text::kEditAction));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_name = new QLineEdit(this);
    m_name->setObjectName(ControlName(kActionName));
    m_name->setMaxLength(30);
    form->addRow(text(text::kActionNameLabel), m_name);
    layout->addLayout(form);
    const QStringList radios = LabelList(text::kActionRadios, context.module);
    m_showPing = new QRadioButton(radios.value(0), this);
    m_showPing->setObjectName(ControlName(kShowPing));
    m_gotoEnd = new QRadioButton(radios.value(1), this);
    m_gotoEnd->setObjectName(ControlName(kGotoEnd));
    layout->addWidget(m_showPing);
    layout->addWidget(m_gotoEnd);
    const QStringList checks = LabelList(text::kActionChecks, context.module);
    m_auth = new QCheckBox(checks.value(0), this);
    m_auth->setObjectName(ControlName(kAuth));
    m_memo = new QCheckBox(checks.value(1), this);
    m_memo->setObjectName(ControlName(kMemo));
    layout->addWidget(m_auth);
    layout->addWidget(m_memo);
    const OkCancel buttons = AddOkCancel(this, context.module);
    m_ok = buttons.ok;
    m_cancel = buttons.cancel;
    layout->addLayout(buttons.row);
    connect(m_name, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
}

// The two radios show one flag: 0 checks the first, any other value the second. UpdateOk is called
// directly because setText emits no textChanged when the text stays the same, as with an empty
// name in an empty edit.
BOOL CActionDialog::OnInitDialog() {
    m_name->setText(ToQString(m_action.ACT_ActionName));
    (m_action.ACT_GotoEndAsReject == 0 ? m_showPing : m_gotoEnd)->setChecked(true);
    m_auth->setChecked(m_action.ACT_Auth != 0);
    m_memo->setChecked(m_action.ACT_Memo != 0);
    UpdateOk();
    return TRUE;
}

// An action needs a name, so OK is available only while the name edit holds text.
void CActionDialog::UpdateOk() {
    EnableOk(m_ok, m_cancel, !m_name->text().isEmpty());
}

void CActionDialog::accept() {
    // accept can be reached without a click on the button, so the disabled state is tested here
    // again.
    if (!m_ok->isEnabled()) return;
    const CString name = FromQString(m_name->text());
    // The old name and the edited index go along so that an action being edited can be told apart
    // from the others. On a clash the warning is shown and the dialog stays open, with m_action
    // still unchanged.
    if (IsDuplicateActionName(m_node.m_node.m_Actions, name, m_oldName, m_editedIndex)) {
        zintab::GetPrompter().MessageBox(
            this, FormatString(LoadLocalizedString(text::kActionExists, m_context.module), name),
            LoadLocalizedString(text::kWarningCaption, m_context.module),
            MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // m_action is written only once the checks have passed, so after Cancel it still holds the
    // starting values.
    m_action.ACT_ActionName = name;
    m_action.ACT_Memo = m_memo->isChecked() ? 1 : 0;
    m_action.ACT_Auth = m_auth->isChecked() ? 1 : 0;
    m_action.ACT_GotoEndAsReject = m_showPing->isChecked() ? 0 : 1;
    CQDialog::accept();
}

// ----- General page --------------------------------------------------------------------------
CPropPageNodeGen::CPropPageNodeGen(CFlowNode& node, ActionPositionMap* map,
                                   const SheetContext& context)
    : CNodePage(138, text::kGeneral, node, context) {
    const QStringList labels = Texts(text::kFormLabels);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_name = new QLineEdit(this);
    m_name->setObjectName(ControlName(kStepName));
    m_name->setMaxLength(30);
    form->addRow(ToQString(Text(text::kStepName)), m_name);
    m_form = new QComboBox(this);
    m_form->setObjectName(ControlName(kForm));
    m_form->setEditable(true);
    // Typed text stays in the edit and is not added to the list on Enter, so the list shows only
    // names that were read through the connection.
    m_form->setInsertPolicy(QComboBox::NoInsert);
    m_form->lineEdit()->setMaxLength(30);
    form->addRow(labels.value(0), m_form);
    m_shape = new QComboBox(this);
    m_shape->setObjectName(ControlName(kShape));
    m_shape->setEditable(true);
    m_shape->setInsertPolicy(QComboBox::NoInsert);
    m_shape->lineEdit()->setMaxLength(30);
    form->addRow(labels.value(1), m_shape);
    layout->addLayout(form);
    m_sendMail = AddCheck(kSendMail, ToQString(Text(text::kSendMailLabel)));
    layout->addWidget(m_sendMail);
    layout->addWidget(new QLabel(labels.value(2), this));
    m_actions = new CActionListCtrl(node, map, context, this);
    m_actions->setObjectName(ControlName(kActions));
    // The callback reaches m_buttons through this at the time it runs, so it uses the set that is
    // assigned here, not a copy taken earlier.
    m_buttons = LayOutList(m_actions, {kAdd, kEdit, kRemove, kUp, kDown}, Texts(text::kListButtons),
                           false, [this] { m_buttons.Update(*m_actions); });
    layout->addLayout(m_buttons.layout);

    // The page does not know the sheet's OK button. It only reports whether the name is filled,
    // and the sheet, connected in Make, enables or disables OK.
    connect(m_name, &QLineEdit::textChanged, this,
            [this](const QString& text) { emit nameFilled(!text.isEmpty()); });
    m_form->installEventFilter(this);
    // The action list is the node's own from the start: the map must be ready before the page
    // is shown, as the sheet's OK reads it whether or not the page was opened.
    m_actions->Start();
}

// The shapes depend on the chosen form, but refilling them opens a connection, so it waits until
// the form box loses the focus instead of running on each keystroke. The event is passed on, so
// the box still handles it.
bool CPropPageNodeGen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_form && event->type() == QEvent::FocusOut) FillShapes();
    return CNodePage::eventFilter(watched, event);
}

void CPropPageNodeGen::Load() {
    // A failure here is reported and costs only the list of suggestions. The node's values below
    // are still filled in, which matters because the page now counts as loaded and OK will save
    // it.
    try {
        CLoadConnection connection = Connect(m_context);
        CFormCats categories;
        categories.Open(*connection, 4);
        m_form->addItems(SortedNames(categories, [](const CFormCat& c) { return c.Name; }));
    } catch (const CBPException& e) {
        e.ReportError();
    }
    m_name->setText(ToQString(m_node.m_node.NODE_NodeName));
    // Adding items to an empty combo selects the first one. The selection is cleared so that the
    // node's own form name stands in the edit, whether or not it is in the list.
    m_form->setCurrentIndex(-1);
    m_form->setEditText(ToQString(m_node.m_node.NODE_FormCatName));
    // The form and shape texts must be in place before FillShapes, which reads the first as the
    // category and carries the second across its refill.
    m_shape->setEditText(ToQString(m_node.m_node.NODE_ShapeName));
    m_sendMail->setChecked(m_node.m_node.GetFlagSendMailToReceptor() != 0);
    FillShapes();
    m_buttons.Update(*m_actions);
    // Setting an empty name into an empty edit emits no textChanged, so the state is reported
    // explicitly; otherwise OK would stay enabled for a node without a name.
    emit nameFilled(!m_name->text().isEmpty());
}

// Lists the shapes of the form's current version. Clearing the combo also clears its edit text, so
// the text is kept first and put back at the end, even if the new list does not hold it. With no
// form name, or after a reported error, the text remains and the user can still type a shape.
void CPropPageNodeGen::FillShapes() {
    const QString shapeText = m_shape->currentText();
    m_shape->clear();
    const CString category = FromQString(m_form->currentText());
    if (!category.IsEmpty()) {
        try {
            CLoadConnection connection = Connect(m_context);
            CFormCat cat(category);
            CVersion version = cat.GetCurVersion(*connection);
            CFormShapes shapes;
            cat.GetShapes(*connection, version, &shapes);
            m_shape->addItems(SortedNames(shapes, [](const CFormShape& s) { return s.Name; }));
        } catch (const CBPException& e) {
            e.ReportError();
        }
    }
    // Undoes the automatic selection of the first item, so no listed shape replaces the user's
    // text.
    m_shape->setCurrentIndex(-1);
    m_shape->setEditText(shapeText);
}

// The actions are missing here because their list has already written them to the node.
void CPropPageNodeGen::Save() {
    m_node.m_node.NODE_NodeName = FromQString(m_name->text());
    m_node.m_node.NODE_FormCatName = FromQString(m_form->currentText());
    m_node.m_node.NODE_ShapeName = FromQString(m_shape->currentText());
    m_node.m_node.SetFlagSendMailToReceptor(m_sendMail->isChecked() ? 1 : 0);
}

// ----- Security page -------------------------------------------------------------------------
CPropPageNodeSecurity::CPropPageNodeSecurity(CFlowNode& node, const SheetContext& context)
    : CNodePage(201, text::kSecurity, node, context) {
    auto* layout = new QVBoxLayout(this);
    const QStringList texts = Texts(text::kSecurityChecks);
    // The position in this array is the only link between a box and its flag. The texts, the
    // values read in Load and the setters in Save must keep the same order: index 0 is auto
    // forward and index 4 is allow stop.
    const UINT ids[] = {kAutoForward, kAllowForward, kAllowRecede, kAllowSuspend, kAllowStop};
    for (int i = 0; i < 5; ++i) {
        m_checks.push_back(AddCheck(ids[i], texts.value(i)));
        layout->addWidget(m_checks.back());
    }
    layout->addStretch();
}

void CPropPageNodeSecurity::Load() {
    const CNode& n = m_node.m_node;
    // Listed in the order in which the constructor created the boxes.
    const int flags[] = {n.GetFlagAutoForward(), n.GetFlagAllowForward(),
                         n.GetFlagAllowRecedeBack(), n.GetFlagAllowSuspend(), n.GetFlagAllowStop()};
    for (int i = 0; i < 5; ++i) m_checks[static_cast<std::size_t>(i)]->setChecked(flags[i] != 0);
}

void CPropPageNodeSecurity::Save() {
    CNode& n = m_node.m_node;
    // Turns the box at the given position into the 1 or 0 that the flag setters take; a wrong
    // index would silently store another box's state.
    auto on = [this](int i) { return m_checks[static_cast<std::size_t>(i)]->isChecked() ? 1 : 0; };
    n.SetFlagAutoForward(on(0));
    n.SetFlagAllowForward(on(1));
    n.SetFlagAllowRecedeBack(on(2));
    n.SetFlagAllowSuspend(on(3));
    n.SetFlagAllowStop(on(4));
}

// ----- Receptor page -------------------------------------------------------------------------
CPropPageNodeRecp::CPropPageNodeRecp(CFlowNode& node, const SheetContext& context)
    : CNodePage(139, text::kReceptorPage, node, context) {
    auto* layout = new QVBoxLayout(this);
    m_list = new CReceptorListCtrl(context, this);
    m_list->setObjectName(ControlName(kReceptors));
    // The list gets a pointer to the node's own receptors and edits them in place, so Save has
    // only the policy left to store. The node must outlive the page.
    m_list->SetElements(&node.m_node.m_Receptors, ProcessStepNames(context.document, &node));
    m_buttons = LayOutList(m_list, {kAdd, kEdit, kRemove, kUp, kDown}, Texts(text::kListButtons),
                           false, [this] { m_buttons.Update(*m_list); });
    layout->addLayout(m_buttons.layout);
    m_policy = new QButtonGroup(this);
    const QStringList policies = Texts(text::kPolicyRadios);
    const UINT ids[] = {kPolicy1, kPolicy2, kPolicy3};
    for (int i = 0; i < 3; ++i) {
        auto* radio = new QRadioButton(policies.value(i), this);
        radio->setObjectName(ControlName(ids[i]));
        // The button ids 1 to 3 are the stored policy values, which lets Load and Save pass them
        // through without a table.
        m_policy->addButton(radio, i + 1);
        layout->addWidget(radio);
    }
}

// A stored policy outside 1 to 3 checks no radio. If the user then picks none, Save stores 1.
void CPropPageNodeRecp::Load() {
    CheckId(m_policy, static_cast<int>(m_node.m_node.NODE_RecpPolicy));
    m_buttons.Update(*m_list);
}

void CPropPageNodeRecp::Save() {
    const int policy = CheckedId(m_policy);
    m_node.m_node.NODE_RecpPolicy = policy != 0 ? policy : 1;
}

// ----- Timeout page --------------------------------------------------------------------------
CPropPageNodeTimeOut::CPropPageNodeTimeOut(CFlowNode& node, const SheetContext& context)
    : CNodePage(141, text::kTimeoutPage, node, context) {
    const QStringList checks =
        Texts(text::kTimeoutChecks);                    // notify, normal, high, emergency, process
    const QStringList time = Texts(text::kTimeLabels);  // From, every, h
    auto* layout = new QVBoxLayout(this);
    // The order of these calls is the order on the page from top to bottom. ConnectChecks comes
    // last because it connects controls that the layout helpers create.
    m_notify = AddCheck(kExpireNotify, checks.value(0));
    layout->addWidget(m_notify);
    layout->addLayout(LayOutLevels(checks, time));
    LayOutNotifyList(layout, context);
    m_process = AddCheck(kExpireProcess, checks.value(4));
    layout->addWidget(m_process);
    LayOutExpiry(layout);
    ConnectChecks();
}

// Builds one row per level, with index 0 for normal, 1 for high and 2 for emergency. The id arrays
// and the member arrays share this index, and so do Load, Save and UpdateStates.
QGridLayout* CPropPageNodeTimeOut::LayOutLevels(const QStringList& checks,
                                                const QStringList& time) {
    auto* grid = new QGridLayout;
    const UINT levelIds[] = {kNormal, kHigh, kEmergency};
    const UINT fromIds[] = {kNormalFrom, kHighFrom, kEmergencyFrom};
    const UINT everyIds[] = {kNormalEvery, kHighEvery, kEmergencyEvery};
    const UINT fromButtons[] = {269, 270, 271};
    const UINT everyButtons[] = {222, 223, 224};
    for (int i = 0; i < 3; ++i) {
        // Entry 0 of the texts belongs to the notify box, so level i takes entry i + 1.
        m_levels[i] = AddCheck(levelIds[i], checks.value(i + 1));
        grid->addWidget(m_levels[i], i, 0);
        grid->addWidget(new QLabel(time.value(0), this), i, 1);
        m_from[i] = new QLineEdit(this);
        m_from[i]->setObjectName(ControlName(fromIds[i]));
        m_from[i]->setMaxLength(61);
        grid->addWidget(m_from[i], i, 2);
        m_fromBrowse[i] = AddButton(fromButtons[i], QStringLiteral("..."));
        grid->addWidget(m_fromBrowse[i], i, 3);
        // With the texts "From", "every" and "h" a row reads: From, edit, "h every", edit, "h".
        grid->addWidget(new QLabel(time.value(2) + QLatin1Char(' ') + time.value(1), this), i, 4);
        m_every[i] = new QLineEdit(this);
        m_every[i]->setObjectName(ControlName(everyIds[i]));
        m_every[i]->setMaxLength(61);
        grid->addWidget(m_every[i], i, 5);
        m_everyBrowse[i] = AddButton(everyButtons[i], QStringLiteral("..."));
        grid->addWidget(m_everyBrowse[i], i, 6);
        grid->addWidget(new QLabel(time.value(2), this), i, 7);
        // The edit pointers are copied into locals so the handlers can capture them by value; the
        // loop counter no longer exists when a button is clicked.
        QLineEdit* from = m_from[i];
        QLineEdit* every = m_every[i];
        connect(m_fromBrowse[i], &QPushButton::clicked, this, [this, from] { BrowseField(from); });
        connect(m_everyBrowse[i], &QPushButton::clicked, this,
                [this, every] { BrowseField(every); });
    }
    return grid;
}

void CPropPageNodeTimeOut::LayOutNotifyList(QVBoxLayout* layout, const SheetContext& context) {
    auto* listLabel = new QLabel(ToQString(Text(text::kNotifyListLabel)), this);
    layout->addWidget(listLabel);
    m_list = new CReceptorListCtrl(context, this);
    listLabel->setBuddy(m_list);
    m_list->setObjectName(ControlName(kReceptors));
    // Edits the node's mail list in place, so Save does not mention it.
    m_list->SetElements(&m_node.m_node.m_MailTo, ProcessStepNames(context.document));
    const QStringList listButtons = Texts(text::kNotifyListButtons);  // Add, Remove
    // This list has only add and remove. The texts are matched by place, add, edit, remove, so an
    // empty one fills the edit slot and keeps the remove text in the third.
    m_listButtons = LayOutList(m_list, {.add = kNotifyAdd, .remove = kNotifyRemove},
                               {listButtons.value(0), QString(), listButtons.value(1)}, false,
                               [this] { UpdateStates(); });
    layout->addLayout(m_listButtons.layout, 1);
}

void CPropPageNodeTimeOut::LayOutExpiry(QVBoxLayout* layout) {
    const QStringList expire = Texts(text::kExpireLabels);  // Expire After, hours
    auto* afterRow = new QHBoxLayout;
    afterRow->addWidget(new QLabel(expire.value(0), this));
    m_after = new QLineEdit(this);
    m_after->setObjectName(ControlName(kExpireAfter));
    m_after->setMaxLength(61);
    afterRow->addWidget(m_after);
    m_afterBrowse = AddButton(225, QStringLiteral("..."));
    afterRow->addWidget(m_afterBrowse);
    afterRow->addWidget(new QLabel(expire.value(1), this));
    layout->addLayout(afterRow);
    connect(m_afterBrowse, &QPushButton::clicked, this, [this] { BrowseField(m_after); });
    const QStringList radios = Texts(text::kExpireRadios);  // When expire :, auto, forward, step
    layout->addWidget(new QLabel(radios.value(0), this));
    m_procType = new QButtonGroup(this);
    const UINT radioIds[] = {kAutoProcess, kForwardNext, kGotoStep};
    auto* autoRow = new QHBoxLayout;
    for (int i = 0; i < 3; ++i) {
        // Entry 0 of the texts is the heading above the group, so radio i takes entry i + 1. The
        // button ids also start at 1 and are the stored process type.
        auto* radio = new QRadioButton(radios.value(i + 1), this);
        radio->setObjectName(ControlName(radioIds[i]));
        m_procType->addButton(radio, i + 1);
        // The action choice belongs to the first radio only, so the two share a row, and
        // UpdateStates enables the combo only with that radio.
        if (i == 0) {
            autoRow->addWidget(radio);
            m_action = new QComboBox(this);
            m_action->setObjectName(ControlName(kAutoAction));
            autoRow->addWidget(m_action, 1);
            layout->addLayout(autoRow);
        } else {
            layout->addWidget(radio);
        }
        // clicked is emitted for the user's clicks but not for setChecked, so Load has to call
        // UpdateStates itself after checking a radio.
        connect(radio, &QRadioButton::clicked, this, [this] { UpdateStates(); });
    }
}

// Ticks run downwards: notify sets all three levels, normal sets high and emergency, and those two
// set nothing else. setChecked emits no clicked, so the handlers do not set each other off, and
// that is why notify sets all the levels itself. For the same reason Load can restore any mix of
// stored ticks without disturbing it.
void CPropPageNodeTimeOut::ConnectChecks() {
    connect(m_notify, &QCheckBox::clicked, this, [this](bool on) {
        for (QCheckBox* level : m_levels) level->setChecked(on);
        UpdateStates();
    });
    connect(m_levels[0], &QCheckBox::clicked, this, [this](bool on) {
        m_levels[1]->setChecked(on);
        m_levels[2]->setChecked(on);
        UpdateStates();
    });
    for (int i = 1; i < 3; ++i)
        connect(m_levels[i], &QCheckBox::clicked, this, [this] { UpdateStates(); });
    connect(m_process, &QCheckBox::clicked, this, [this] { UpdateStates(); });
    connect(m_from[0], &QLineEdit::textChanged, this,
            [this](const QString& text) { NormalEdited(0, text); });
    connect(m_every[0], &QLineEdit::textChanged, this,
            [this](const QString& text) { NormalEdited(1, text); });
}

// Lets high and emergency follow the normal time until they are given their own. With normal "24",
// high "24" and emergency "8", changing normal to "245" also changes high to "245", while
// emergency stays "8". It runs on each change of the text, so a follower keeps up keystroke by
// keystroke. The argument which is 0 for the "from" edits and 1 for "every".
void CPropPageNodeTimeOut::NormalEdited(int which, const QString& text) {
    QString& previous = m_lastNormal[which];
    // While loading, the stored texts must not pull each other along, but the previous text below
    // is still recorded, so the first real edit compares with the loaded value.
    if (!m_loading) {
        QLineEdit* const* others = which == 0 ? m_from : m_every;
        for (int i = 1; i < 3; ++i)
            if (others[i]->text().compare(previous, Qt::CaseInsensitive) == 0)
                others[i]->setText(text);
    }
    previous = text;
}

// Setting the text emits textChanged, so a field picked for the normal level also passes to the
// levels that follow it.
void CPropPageNodeTimeOut::BrowseField(QLineEdit* edit) {
    CSelectFormFieldDialog dialog(m_context, FromQString(edit->text()), -1, this);
    if (dialog.DoModal() == IDOK) edit->setText(ToQString(dialog.m_text));
}

// Rebuilds the choices from the node's current actions, then looks up the wanted name among them.
// The index is set last because filling an empty combo selects its first item, which could
// otherwise be saved as the user's choice.
void CPropPageNodeTimeOut::RefreshActions(const CString& select) {
    m_action->clear();
    for (const CAction& a : m_node.m_node.m_Actions) m_action->addItem(ToQString(a.ACT_ActionName));
    m_action->setCurrentIndex(PrefixSearch(ComboEntries(m_action), select));
}

// The checks and times are set in any order, as neither the click handlers nor NormalEdited pass
// values on during loading. TimeText makes one text from a stored mode, hours and field, and Save
// splits it again with ParseTimeText. UpdateStates must come last, as it reads the boxes and
// radios set before it.
void CPropPageNodeTimeOut::Load() {
    const CNode& n = m_node.m_node;
    RefreshActions(n.NODE_EP_AutoProcActName);
    m_notify->setChecked(n.NODE_EN_Enable != 0);
    m_levels[0]->setChecked(n.NODE_ENN_Enable != 0);
    m_levels[1]->setChecked(n.NODE_ENH_Enable != 0);
    m_levels[2]->setChecked(n.NODE_ENE_Enable != 0);
    m_process->setChecked(n.NODE_EP_Enable != 0);
    m_from[0]->setText(
        ToQString(TimeText(n.NODE_ENN_FromMode, n.NODE_ENN_FromHours, n.NODE_ENN_FromField)));
    m_from[1]->setText(
        ToQString(TimeText(n.NODE_ENH_FromMode, n.NODE_ENH_FromHours, n.NODE_ENH_FromField)));
    m_from[2]->setText(
        ToQString(TimeText(n.NODE_ENE_FromMode, n.NODE_ENE_FromHours, n.NODE_ENE_FromField)));
    m_every[0]->setText(
        ToQString(TimeText(n.NODE_ENN_EveryMode, n.NODE_ENN_EveryHours, n.NODE_ENN_EveryField)));
    m_every[1]->setText(
        ToQString(TimeText(n.NODE_ENH_EveryMode, n.NODE_ENH_EveryHours, n.NODE_ENH_EveryField)));
    m_every[2]->setText(
        ToQString(TimeText(n.NODE_ENE_EveryMode, n.NODE_ENE_EveryHours, n.NODE_ENE_EveryField)));
    m_after->setText(
        ToQString(TimeText(n.NODE_EP_HoursMode, n.NODE_EP_Hours, n.NODE_EP_HoursField)));
    CheckId(m_procType, static_cast<int>(n.NODE_EP_ProcType));
    UpdateStates();
}

// The General page may have added, renamed, moved or removed actions while this page was hidden.
// Only the action combo is rebuilt, around the name now selected; the other controls keep their
// unsaved edits.
void CPropPageNodeTimeOut::ShownAgain() {
    RefreshActions(m_action->currentIndex() >= 0 ? FromQString(m_action->currentText())
                                                 : CString());
}

// Derives what is enabled from the boxes alone, so it can be called after any change. A level's
// edits need both notify and their own tick: with notify off, a level that is still ticked has its
// edits disabled. Disabling leaves the contents alone, so they return when the box is ticked
// again.
void CPropPageNodeTimeOut::UpdateStates() {
    const bool notify = m_notify->isChecked();
    for (int i = 0; i < 3; ++i) {
        m_levels[i]->setEnabled(notify);
        const bool level = notify && m_levels[i]->isChecked();
        for (QWidget* w :
             {static_cast<QWidget*>(m_from[i]), static_cast<QWidget*>(m_every[i]),
              static_cast<QWidget*>(m_fromBrowse[i]), static_cast<QWidget*>(m_everyBrowse[i])})
            w->setEnabled(level);
    }
    m_list->setEnabled(notify);
    // The notify state is put on the add button after the general update, so that it has the last
    // word.
    m_listButtons.Update(*m_list);
    m_listButtons.add->setEnabled(notify);
    const bool process = m_process->isChecked();
    m_after->setEnabled(process);
    m_afterBrowse->setEnabled(process);
    for (QAbstractButton* b : m_procType->buttons()) b->setEnabled(process);
    // Button 1 is the automatic action radio, so the combo is enabled only when expiry processing
    // is on and that choice is made.
    m_action->setEnabled(process && m_procType->button(1)->isChecked());
}

// Disabled controls are stored as well, so switching notification or expiry off does not lose the
// times behind it.
void CPropPageNodeTimeOut::Save() {
    CNode& n = m_node.m_node;
    n.NODE_EN_Enable = m_notify->isChecked() ? 1 : 0;
    n.NODE_ENN_Enable = m_levels[0]->isChecked() ? 1 : 0;
    n.NODE_ENH_Enable = m_levels[1]->isChecked() ? 1 : 0;
    n.NODE_ENE_Enable = m_levels[2]->isChecked() ? 1 : 0;
    n.NODE_EP_Enable = m_process->isChecked() ? 1 : 0;
    // Ties each edit to the three fields that hold its value. The pairs must match those in Load,
    // or a time would come back in another edit the next time.
    struct Target {
        QLineEdit* edit;
        LONG* mode;
        double* hours;
        CString* field;
    } const targets[] = {
        {m_from[0], &n.NODE_ENN_FromMode, &n.NODE_ENN_FromHours, &n.NODE_ENN_FromField},
        {m_from[1], &n.NODE_ENH_FromMode, &n.NODE_ENH_FromHours, &n.NODE_ENH_FromField},
        {m_from[2], &n.NODE_ENE_FromMode, &n.NODE_ENE_FromHours, &n.NODE_ENE_FromField},
        {m_every[0], &n.NODE_ENN_EveryMode, &n.NODE_ENN_EveryHours, &n.NODE_ENN_EveryField},
        {m_every[1], &n.NODE_ENH_EveryMode, &n.NODE_ENH_EveryHours, &n.NODE_ENH_EveryField},
        {m_every[2], &n.NODE_ENE_EveryMode, &n.NODE_ENE_EveryHours, &n.NODE_ENE_EveryField},
        {m_after, &n.NODE_EP_HoursMode, &n.NODE_EP_Hours, &n.NODE_EP_HoursField},
    };
    for (const Target& t : targets) {
        // Mode, hours and field are replaced together, so nothing from the former kind of value is
        // left beside the new one.
        const TimeValue v = ParseTimeText(FromQString(t.edit->text()));
        *t.mode = v.kind;
        *t.hours = v.hours;
        *t.field = v.field;
    }
    const int procType = CheckedId(m_procType);
    // With no radio checked the stored type is kept, so a value the radios cannot show survives an
    // OK.
    if (procType != 0) n.NODE_EP_ProcType = procType;
    // Without a selected action the stored name becomes empty, so a name that is no longer offered
    // is not kept.
    n.NODE_EP_AutoProcActName =
        m_action->currentIndex() >= 0 ? FromQString(m_action->currentText()) : CString();
}

// ----- notify General page -------------------------------------------------------------------
CPropPageNodeNotifyGen::CPropPageNodeNotifyGen(CFlowNode& node, const SheetContext& context)
    : CNodePage(236, text::kGeneral, node, context) {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_name = new QLineEdit(this);
    m_name->setObjectName(ControlName(kStepName));
    m_name->setMaxLength(30);
    form->addRow(ToQString(Text(text::kStepName)), m_name);
    layout->addLayout(form);
    const QStringList labels = Texts(text::kRecipientLabels);   // To:, Cc:, Bcc:
    const QStringList buttonTexts = Texts(text::kListButtons);  // Add..., Edit..., Remove...
    // The recipient lists, their ids and the labels run in parallel: To, Cc, Bcc. Each control
    // edits its own list of the node in place.
    CUserElements* lists[] = {&node.m_node.m_MailTo, &node.m_node.m_MailCc, &node.m_node.m_MailBcc};
    const UINT listIds[] = {kToList, kCcList, kBccList};
    const UINT addIds[] = {kToAdd, kCcAdd, kBccAdd};
    const UINT removeIds[] = {kToRemove, kCcRemove, kBccRemove};
    // Read once and shared, since the three lists offer the same steps.
    const std::vector<CString> steps = ProcessStepNames(context.document);
    for (int i = 0; i < 3; ++i) {
        m_lists[i] = new CReceptorListCtrl(context, this);
        m_lists[i]->setObjectName(ControlName(listIds[i]));
        m_lists[i]->SetElements(lists[i], steps);
        m_buttons[i] = LayOutList(m_lists[i], {.add = addIds[i], .remove = removeIds[i]},
                                  buttonTexts, true, [this] { UpdateButtons(); });
        // The label goes in front of the list's own buttons, so the heading and buttons share one
        // row.
        m_buttons[i].layout->insertWidget(0, new QLabel(labels.value(i), this));
        layout->addLayout(m_buttons[i].layout);
    }
}

void CPropPageNodeNotifyGen::Load() {
    m_name->setText(ToQString(m_node.m_node.NODE_NodeName));
    UpdateButtons();
}

// Only the name is left to store, as the recipients are already in the node.
void CPropPageNodeNotifyGen::Save() {
    m_node.m_node.NODE_NodeName = FromQString(m_name->text());
}

// One callback serves the three lists and does not say which one changed, so all of their buttons
// are refreshed.
void CPropPageNodeNotifyGen::UpdateButtons() {
    for (int i = 0; i < 3; ++i) m_buttons[i].Update(*m_lists[i]);
}

// ----- Mail Content page ---------------------------------------------------------------------
CPropPageNodeNotifyMsg::CPropPageNodeNotifyMsg(CFlowNode& node, const SheetContext& context)
    : CNodePage(237, text::kMailPage, node, context) {
    const QStringList labels = Texts(text::kMailLabels);  // Subject:, Body:, System Variable:, Form
                                                          // Field:, Insert
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_subject = new QLineEdit(this);
    m_subject->setObjectName(ControlName(kSubject));
    m_subject->setMaxLength(100);
    form->addRow(labels.value(0), m_subject);
    m_body = new QPlainTextEdit(this);
    m_body->setObjectName(ControlName(kBody));
    form->addRow(labels.value(1), m_body);
    auto* variableRow = new QHBoxLayout;
    m_variables = new QComboBox(this);
    m_variables->setObjectName(ControlName(kVariables));
    variableRow->addWidget(m_variables, 1);
    auto* insertVariable = AddButton(kInsertVariable, labels.value(4));
    variableRow->addWidget(insertVariable);
    form->addRow(labels.value(2), variableRow);
    auto* fieldRow = new QHBoxLayout;
    m_field = new QLineEdit(this);
    m_field->setObjectName(ControlName(kFieldText));
    fieldRow->addWidget(m_field, 1);
    auto* browse = AddButton(kBrowseField, QStringLiteral("..."));
    fieldRow->addWidget(browse);
    auto* insertField = AddButton(kInsertField, labels.value(4));
    fieldRow->addWidget(insertField);
    form->addRow(labels.value(3), fieldRow);
    layout->addLayout(form);

    // Clicking an insert button can take the focus from the text being written, so the filter
    // records whether subject or body had it last.
    m_subject->installEventFilter(this);
    m_body->installEventFilter(this);
    m_field->installEventFilter(this);
    connect(insertVariable, &QPushButton::clicked, this, [this] {
        // No variable is selected after loading, and in that case the button inserts nothing.
        if (m_variables->currentIndex() >= 0) InsertName(FromQString(m_variables->currentText()));
    });
    connect(insertField, &QPushButton::clicked, this,
            [this] { InsertName(FromQString(m_field->text())); });
    connect(browse, &QPushButton::clicked, this, [this] {
        const CString text = FromQString(m_field->text());
        FocusTarget();
        CSelectFormFieldDialog dialog(m_context, text, -1, this);
        dialog.DoModal();
        m_field->setText(ToQString(dialog.m_text));
        FocusTarget();
    });
    // Choosing a variable returns the focus to the text, so the user can go on typing there.
    connect(m_variables, &QComboBox::currentIndexChanged, this, [this] { FocusTarget(); });
}

// Subject and body become the insert target when they gain the focus. The field edit passes the
// focus on to that target if there is one; before either text has been entered it keeps the focus
// itself.
bool CPropPageNodeNotifyMsg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        if (watched == m_subject || watched == m_body) m_target = static_cast<QWidget*>(watched);
        if (watched == m_field) FocusTarget();
    }
    return CNodePage::eventFilter(watched, event);
}

void CPropPageNodeNotifyMsg::FocusTarget() {
    if (m_target != nullptr) m_target->setFocus();
}

// Wraps the name as a marker, so Amount becomes <%=Amount%>, and puts it at the caret of the last
// target, replacing any selected text. The body is used when neither text has had the focus yet.
void CPropPageNodeNotifyMsg::InsertName(const CString& name) {
    const QString marker = QStringLiteral("<%=") + ToQString(name) + QStringLiteral("%>");
    if (m_target == m_subject) {
        m_subject->insert(marker);
    } else {
        m_body->insertPlainText(marker);
    }
    (m_target != nullptr ? m_target : static_cast<QWidget*>(m_body))->setFocus();
}

void CPropPageNodeNotifyMsg::Load() {
    // As on the General page, a failed read is reported and leaves the variable list short, while
    // the subject and body are still filled so that OK does not save blanks over them.
    try {
        CLoadConnection connection = Connect(m_context);
        CSysVariables variables;
        variables.GetSupportVariables(*connection);
        m_variables->addItems(SortedNames(variables, [](const CSysVariable& v) { return v.Name; }));
        // Clears the first item's automatic selection, so nothing is inserted until the user has
        // chosen a variable.
        m_variables->setCurrentIndex(-1);
    } catch (const CBPException& e) {
        e.ReportError();
    }
    m_subject->setText(ToQString(m_node.m_node.NODE_SPM1));
    m_body->setPlainText(ToQString(m_node.m_node.NODE_TPM1));
}

void CPropPageNodeNotifyMsg::Save() {
    m_node.m_node.NODE_SPM1 = FromQString(m_subject->text());
    m_node.m_node.NODE_TPM1 = FromQString(m_body->toPlainText());
}

// ----- sheets --------------------------------------------------------------------------------
CNodeSheet::CNodeSheet(CFlowNode& node, const SheetContext& context, QWidget* parent)
    : CQPropertySheet(
          FormatString(LoadLocalizedString(text::kNodeProperties, context.module), node.GetName()),
          parent) {}

// Type 1 gets the General page alone, 2 gets General, Receptor, Timeout and Security, 9 gets the
// same without Receptor, and 3 gets the two notify pages. Other types give null, which the caller
// must expect. For type 3 the map is not touched, as none of its pages lists actions. The node,
// the map and the context are held by reference or pointer and must outlive the sheet.
std::unique_ptr<CNodeSheet> CNodeSheet::Make(CFlowNode& node, ActionPositionMap& map,
                                             const SheetContext& context, QWidget* parent) {
    const LONG type = node.GetType();
    if (type != 1 && type != 2 && type != 3 && type != 9) return nullptr;
    auto sheet = std::make_unique<CNodeSheet>(node, context, parent);
    if (type == 3) {
        sheet->Add(std::make_unique<CPropPageNodeNotifyGen>(node, context));
        sheet->Add(std::make_unique<CPropPageNodeNotifyMsg>(node, context));
        return sheet;
    }
    auto general = std::make_unique<CPropPageNodeGen>(node, &map, context);
    // Connected while the page pointer is still held here, and before the page is first shown,
    // because its Load reports whether the name is filled.
    connect(general.get(), &CPropPageNodeGen::nameFilled, sheet.get(), &CNodeSheet::NameFilled);
    sheet->Add(std::move(general));
    if (type == 2) sheet->Add(std::make_unique<CPropPageNodeRecp>(node, context));
    if (type != 1) {
        sheet->Add(std::make_unique<CPropPageNodeTimeOut>(node, context));
        sheet->Add(std::make_unique<CPropPageNodeSecurity>(node, context));
    }
    return sheet;
}

// The sheet's m_pages owns the page, while AddPage is given a plain pointer to it. The pointer
// must be taken first, since the move leaves the local one empty.
void CNodeSheet::Add(std::unique_ptr<CNodePage> page) {
    AddPage(page.get());
    m_pages.push_back(std::move(page));
}

QPushButton* CNodeSheet::OkButton() const {
    return SheetOkButton(this);
}

void CNodeSheet::NameFilled(bool filled) {
    EnableSheetOk(this, filled);
}

// OK is disabled while the step name is empty, and this test also stops calls that do not come
// from the button. If no button is found, the sheet accepts. The pages save in the order they were
// added, before the base class closes the sheet. There is no undo for the lists, whose changes are
// in the node already, so a caller that wants Cancel to drop them has to pass a copy.
void CNodeSheet::accept() {
    QPushButton* ok = OkButton();
    if (ok != nullptr && !ok->isEnabled()) return;
    for (const auto& page : m_pages) page->ApplyToNode();
    CQPropertySheet::accept();
}

}  // namespace daskin
