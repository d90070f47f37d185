/*
 * Shows a list of include and exclude rules, and builds or changes one rule in a dialog that has
 * its own pickers for groups and users. The list control writes straight into the caller's
 * CUserElements and rebuilds its rows after adding, editing, removing or moving, so row i stands
 * for element i. In the rule dialog controls are found by numeric id: WriteChoice puts a rule into
 * them on opening, and ReadChoice with BuildElement turns them back into a rule on every Refresh
 * and on OK. The flag m_built mutes the combos' change signals while code fills them, so it must
 * be true before user input counts.
 */
#include "ocx/designer/sheets/ReceptorList.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/client/Role.h"
#include "foundation/client/Table.h"
#include "foundation/records/BPException.h"
#include "ocx/designer/core/SheetRules.h"
#include "ocx/designer/sheets/AdapterSheets.h"
#include "ui/LoadConnection.h"
#include "ui/core/ListRules.h"

namespace daskin {

using namespace tessaron::client;

namespace {
// Texts of the designer catalogue.
// Read-only edits that only the pickers fill.
constexpr UINT kPickedEdits[] = {253, 256, 259, 261, 257};

// Decides in TypeParameter which widget an id gets: 256 is listed and becomes a read-only edit,
// 1046 is not and becomes a combo box.
bool IsPickedEdit(UINT id) {
    return std::find(std::begin(kPickedEdits), std::end(kPickedEdits), id) !=
           std::end(kPickedEdits);
}

}  // namespace

CLoadConnection Connect(const SheetContext& context) {
    return CLoadConnection(context);
}

// Names gathered before an exception are dropped: after the report the caller gets an empty list,
// not a partial one.
QStringList DataSourceNames(const SheetContext& context) {
    CStringArray names;
    try {
        CLoadConnection connection = Connect(context);
        (*connection).GetODBCDataSourceNames(names);
    } catch (const CBPException& e) {
        e.ReportError();
        return {};
    }
    return SortedNames(names, [](const CString& name) { return name; });
}

// A null document gives an empty list. The exclusion of `except` is left to GetProcessNodeNames,
// and the order it delivers is kept.
std::vector<CString> ProcessStepNames(const CFlowDocument* document, const CFlowNode* except) {
    std::vector<CString> names;
    if (document == nullptr) return names;
    CStringArray found;
    document->GetProcessNodeNames(found, except);
    for (int i = 0; i < found.GetSize(); ++i) names.push_back(found[i]);
    return names;
}

// Empty parts are kept, so positions stay fixed: "a||c" gives three entries with "c" at index 2.
// The dialog looks labels up by enum value, so the order in the catalogue text matters.
QStringList LabelList(UINT id, const zintab::CModuleResources* module) {
    return ToQString(LoadLocalizedString(id, module)).split(QLatin1Char('|'));
}

// ----- the list ------------------------------------------------------------------------------
CReceptorListCtrl::CReceptorListCtrl(const SheetContext& context, QWidget* parent)
    : CSheetListCtrl({{LoadLocalizedString(text::kUserColumn, context.module), 70},
                      {LoadLocalizedString(text::kIncludeColumn, context.module), 15},
                      {LoadLocalizedString(text::kExcludeColumn, context.module), 15}},
                     parent),
      m_context(context),
      m_names(context) {}

// Only the pointer to the elements is stored, while the steps are taken over. Learn runs before
// Fill because Fill asks m_names for the text of each row. A null pointer leaves an empty list,
// and the editing methods then do nothing.
void CReceptorListCtrl::SetElements(CUserElements* elements, std::vector<CString> steps) {
    m_elements = elements;
    m_steps = std::move(steps);
    if (m_elements != nullptr) m_names.Learn(*m_elements);
    Fill();
}

// Rebuilds all rows in element order. The other methods use a row number directly as an index into
// m_elements, so a change to the number or order of elements must be followed by this call.
// `select` holds row numbers as they are after the change.
void CReceptorListCtrl::Fill(const std::vector<int>& select) {
    DeleteAllItems();
    if (m_elements != nullptr) {
        for (int i = 0; i < m_elements->GetSize(); ++i) {
            const CUserElement& e = (*m_elements)[i];
            const bool excluded = e.IsExcludeFlagSeted() != 0;
            InsertRow(i, m_names.DisplayName(e), {!excluded, excluded});
        }
    }
    SelectRows(select);
}

void CReceptorListCtrl::OnCheckChange(int row, int column, BOOL state) {
    if (m_elements == nullptr || row < 0 || row >= m_elements->GetSize()) return;
    CUserElement& e = (*m_elements)[row];
    // Column 1 is the include mark and the other one the exclude mark, so their states map to the
    // flag in opposite ways. Ticking column 1 stores 0 and clearing it stores 1; ticking column 2
    // stores 1 and clearing it stores 0.
    e.SetExcludeFlag(column == 1 ? (state ? 0 : 1) : (state ? 1 : 0));
    // The two marks always stay opposite.
    const bool excluded = e.IsExcludeFlagSeted() != 0;
    // Both marks are rewritten from the stored flag, since the click changed just one of them.
    SetChecks(row, {!excluded, excluded});
}

// On cancel `result` stays as the caller passed it. After OK the rule is also given to m_names,
// before the caller's Fill asks for its display text.
bool CReceptorListCtrl::RunDialog(UINT title, const CUserElement* element, CUserElement& result) {
    CReceptorDialog dialog(m_context, LoadLocalizedString(title, m_context.module), &m_steps,
                           element, this);
    // Must be set before DoModal, because the first Refresh in OnInitDialog already uses it to
    // work out which types are enabled.
    dialog.m_disabled = m_disabled;
    if (dialog.DoModal() != IDOK) return false;
    result = dialog.m_element;
    m_names.Known(result);
    return true;
}

// The merge runs first, as the argument of Fill, and returns the row to select in the rebuilt
// list. Cancel skips both, and the focus returns to the list either way.
void CReceptorListCtrl::AddReceptor() {
    CUserElement result;
    if (m_elements != nullptr && RunDialog(text::kAddReceptor, nullptr, result))
        Fill({MergeAddedReceptor(*m_elements, result)});
    setFocus();
}

void CReceptorListCtrl::EditReceptor() {
    const std::vector<int> selected = SelectedRows();
    if (m_elements == nullptr || selected.empty()) return;
    // With several rows selected, just the first one reported is edited.
    const int h = selected.front();
    // The dialog gets a copy, so the list itself changes only through MergeEditedReceptor after
    // OK.
    const CUserElement copy = (*m_elements)[h];
    CUserElement result;
    if (RunDialog(text::kEditReceptor, &copy, result))
        Fill({MergeEditedReceptor(*m_elements, h, result)});
    setFocus();
}

void CReceptorListCtrl::RemoveReceptors() {
    if (m_elements == nullptr) return;
    const std::vector<int> selected = SelectedRows();
    // Removal runs from the last selected row to the first, which relies on SelectedRows being in
    // ascending order. With rows 1 and 3 selected, 3 goes first and 1 is still right; removing 1
    // first would shift old row 3 to index 2.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) m_elements->RemoveAt(*it);
    Fill();
}

void CReceptorListCtrl::MoveUp() {
    // MoveRows reorders the elements before Fill runs and returns their new rows, so the moved
    // entries stay selected and can be moved again.
    if (m_elements != nullptr) Fill(MoveRows(*m_elements, SelectedRows(), true, nullptr));
}

void CReceptorListCtrl::MoveDown() {
    if (m_elements != nullptr) Fill(MoveRows(*m_elements, SelectedRows(), false, nullptr));
}

// ----- the Receptor dialog -------------------------------------------------------------------
CReceptorDialog::CReceptorDialog(const SheetContext& context, const CString& title,
                                 const std::vector<CString>* steps, const CUserElement* element,
                                 QWidget* parent)
    : CQDialog(233, parent), m_context(context), m_steps(steps) {
    if (element != nullptr) {
        m_element = *element;
    } else {
        // A new rule opens on a user of its own, without a relationship: the row most rules
        // need, and one that OK accepts as soon as the user is picked.
        m_element.UE_UserType = tessaron::kUserTypeAccount;
        m_element.UE_RelType = tessaron::kRelationSelf;
    }
    // The type and relation at opening are kept unchanged for the dialog's life. TypeClicked
    // passes them on with each click to decide the state of the relationship box.
    m_openedType = m_element.UE_UserType;
    m_openedRelType = m_element.UE_RelType;
    setWindowTitle(ToQString(title));
}

// An unknown id gives null. qobject_cast accepts null and returns null, so callers can cast the
// result first and test once.
QWidget* CReceptorDialog::Control(UINT id) const {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

// The map only finds controls; their Qt parent, the dialog, owns them. Control, ReadChoice and
// SetChecks see just what was registered here.
QWidget* CReceptorDialog::Add(UINT id, QWidget* control) {
    control->setObjectName(ControlName(id));
    m_controls[id] = control;
    return control;
}

QWidget* CReceptorDialog::TypeParameter(UINT id) {
    if (IsPickedEdit(id)) {
        auto* edit = new QLineEdit(this);
        edit->setReadOnly(true);
        return Add(id, edit);
    }
    auto* combo = new QComboBox(this);
    connect(combo, &QComboBox::currentIndexChanged, this, [this, id] {
        // Filling a combo also changes its index. Without this test each such step would run
        // Refresh on half-filled controls.
        if (!m_built) return;
        // The field list in 1060 belongs to the table chosen in 1059, so it is reloaded before
        // Refresh reads both.
        if (id == 1059) LoadFields();
        Refresh();
    });
    return Add(id, combo);
}

// Column 0 holds the radio button, 1 and 2 the parameters and 3 the picker button. An id of 0 in
// kUserTypeRows means that the row has no such control.
QGridLayout* CReceptorDialog::BuildTypeRows() {
    auto* grid = new QGridLayout;
    const QStringList types = LabelList(text::kUserTypeLabels, m_context.module);
    auto* typeGroup = new QButtonGroup(this);
    int row = 0;
    for (const UserTypeRow& t : kUserTypeRows) {
        auto* radio = new QRadioButton(types.value(static_cast<int>(t.type)), this);
        Add(t.radio, radio);
        typeGroup->addButton(radio);
        // The signal is clicked, not toggled: setChecked in SetChecks does not emit it, so checks
        // set by code do not come back here as user clicks.
        connect(radio, &QRadioButton::clicked, this, [this, t] { TypeClicked(t.type); });
        grid->addWidget(radio, row, 0);
        int column = 1;
        for (UINT id : {t.param1, t.param2}) {
            if (id != 0) grid->addWidget(TypeParameter(id), row, column);
            // The column advances for an absent parameter too, so a second parameter is in column
            // 2 even when the first is missing.
            ++column;
        }
        if (t.picker != 0) {
            auto* button = new QPushButton(QStringLiteral("..."), this);
            button->setMaximumWidth(32);
            const UINT picker = t.picker;
            connect(button, &QPushButton::clicked, this, [this, picker] { Pick(picker); });
            grid->addWidget(Add(t.picker, button), row, 3);
        }
        ++row;
    }
    return grid;
}

void CReceptorDialog::BuildRelationRows(QVBoxLayout* layout) {
    const QStringList relations = LabelList(text::kRelationLabels, m_context.module);
    // Label 0 of the relation text belongs to this check box; the radio buttons below take theirs
    // by the value of their relation type.
    auto* use = new QCheckBox(relations.value(0), this);
    Add(kUseRelationship, use);
    connect(use, &QCheckBox::clicked, this, [this] { Refresh(); });
    layout->addWidget(use);
    auto* relationGrid = new QGridLayout;
    // All radio buttons here have the dialog as parent, and Qt makes ungrouped siblings exclude
    // each other. Separate groups let one user type and one relation be checked at the same time.
    auto* relationGroup = new QButtonGroup(this);
    int row = 0;
    for (const RelationRow& r : kRelationRows) {
        auto* radio = new QRadioButton(relations.value(static_cast<int>(r.type)), this);
        Add(r.radio, radio);
        relationGroup->addButton(radio);
        connect(radio, &QRadioButton::clicked, this, [this] { Refresh(); });
        relationGrid->addWidget(radio, row, 0);
        if (r.combo != 0) {
            auto* combo = new QComboBox(this);
            connect(combo, &QComboBox::currentIndexChanged, this, [this] {
                if (m_built) Refresh();
            });
            relationGrid->addWidget(Add(r.combo, combo), row, 1);
        }
        ++row;
    }
    layout->addLayout(relationGrid);
}

void CReceptorDialog::Build() {
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(BuildTypeRows());
    BuildRelationRows(layout);
    auto* resultRow = new QHBoxLayout;
    resultRow->addWidget(
        new QLabel(ToQString(LoadLocalizedString(text::kResultLabel, m_context.module))));
    m_result = new QLabel(this);
    m_result->setObjectName(ControlName(252));
    resultRow->addWidget(m_result, 1);
    layout->addLayout(resultRow);
    const OkCancel buttons = AddOkCancel(this, m_context.module);
    m_ok = buttons.ok;
    m_cancel = buttons.cancel;
    layout->addLayout(buttons.row);
}

// The order matters: controls must exist before they are filled, and combos need their entries
// before ShowElement can select one. Only then is m_built set, and one Refresh brings enabled
// states, result line and OK into step.
BOOL CReceptorDialog::OnInitDialog() {
    if (m_controls.empty()) Build();
    FillCombos();
    ShowElement();
    m_built = true;
    Refresh();
    return TRUE;
}

void CReceptorDialog::FillCombos() {
    auto fill = [this](UINT id, const QStringList& names) {
        if (auto* combo = qobject_cast<QComboBox*>(Control(id))) {
            combo->clear();
            combo->addItems(names);
            // Adding entries to an empty combo makes Qt select the first. Resetting to -1 keeps an
            // untouched list from counting as a choice.
            combo->setCurrentIndex(-1);
        }
    };
    // The step names need no server, so they are filled ahead of the try block and are there even
    // when the connection fails.
    fill(1051, m_steps != nullptr ? SortedNames(*m_steps, [](const CString& s) { return s; })
                                  : QStringList());
    // One connection serves all these lists. An exception ends the sequence: combos filled so far
    // keep their entries, and the later ones are not filled.
    try {
        CLoadConnection connection = Connect(m_context);
        CRoles roles;
        roles.Open(*connection, 4);
        fill(1050, SortedNames(roles, [](const CRole& r) { return r.ROLE_NAME; }));
        CTables tables;
        tables.Open(*connection);
        fill(1059, SortedNames(tables, [](const CTable& t) { return t.Name; }));
        CGroupLeaderTypes leaderTypes;
        leaderTypes.Open(*connection);
        const QStringList leaders =
            SortedNames(leaderTypes, [](const CGroupLeaderType& t) { return t.Name; });
        fill(1058, leaders);
        fill(1048, leaders);
        CGroupTypes groupTypes;
        groupTypes.Open(*connection);
        fill(1047, SortedNames(groupTypes, [](const CGroupType& t) { return t.Name; }));
    } catch (const CBPException& e) {
        e.ReportError();
    }
}

void CReceptorDialog::SelectPrefix(QComboBox* combo, const CString& text) {
    if (combo == nullptr) return;
    // Entries are copied in combo order, so the index PrefixSearch returns can be used directly as
    // the combo's index.
    std::vector<CString> entries;
    for (int i = 0; i < combo->count(); ++i) entries.push_back(FromQString(combo->itemText(i)));
    combo->setCurrentIndex(PrefixSearch(entries, text));
}

void CReceptorDialog::ShowElement() {
    WriteChoice(ChoiceOfElement(m_element));
}

// Brings check boxes and radio buttons in line with the choice and touches only those that differ.
// Picker buttons are not checkable and are skipped.
void CReceptorDialog::SetChecks(const ReceptorChoice& choice) {
    for (auto& [id, w] : m_controls) {
        auto* button = qobject_cast<QAbstractButton*>(w);
        if (button == nullptr || !button->isCheckable() ||
            button->isChecked() == choice.IsChecked(id))
            continue;
        QButtonGroup* group = button->group();
        // Qt refuses to uncheck the checked button of an exclusive group. Lifting the exclusivity
        // for the change allows states with no radio button checked, such as a type that has been
        // disabled.
        if (group != nullptr) group->setExclusive(false);
        button->setChecked(choice.IsChecked(id));
        if (group != nullptr) group->setExclusive(true);
    }
}

void CReceptorDialog::WriteChoice(const ReceptorChoice& choice) {
    // The former value is restored at the end instead of true, so the call during OnInitDialog
    // does not switch the signals on too early.
    const bool built = m_built;
    m_built = false;  // the combos' own notifications are not the user's
    SetChecks(choice);
    // Edits are written first because LoadLeaderTypes reads the group name from edit 256 to fill
    // combo 1046, and the next loop selects in that combo.
    for (const auto& [id, text] : choice.texts) {
        if (auto* edit = qobject_cast<QLineEdit*>(Control(id))) edit->setText(ToQString(text));
    }
    // Combos whose entries depend on another control come after it.
    if (choice.IsChecked(1039)) LoadLeaderTypes();
    for (const auto& [id, text] : choice.texts) {
        // The entries of 1060 depend on the table that this loop selects in 1059, so it is handled
        // after the loop.
        if (id == 1060) continue;
        SelectPrefix(qobject_cast<QComboBox*>(Control(id)), text);
    }
    if (choice.IsChecked(1118)) {
        LoadFields();
        SelectPrefix(qobject_cast<QComboBox*>(Control(1060)), choice.Text(1060));
    }
    m_built = built;
}

// Disabled controls are read as well; ReceptorEnables and BuildElement sort out what counts. A
// combo without a selection still gets an entry, with an empty text.
ReceptorChoice CReceptorDialog::ReadChoice() const {
    ReceptorChoice choice;
    for (const auto& [id, w] : m_controls) {
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (button->isCheckable() && button->isChecked()) choice.checked.insert(id);
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            choice.texts[id] = FromQString(edit->text());
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            choice.texts[id] =
                combo->currentIndex() >= 0 ? FromQString(combo->currentText()) : CString();
        }
    }
    return choice;
}

void CReceptorDialog::TypeClicked(LONG type) {
    // setChecked does not emit clicked, so the box's own handler stays quiet and the Refresh below
    // is the only one for this step.
    if (auto* use = qobject_cast<QCheckBox*>(Control(kUseRelationship)))
        use->setChecked(UseRelationshipAfterClick(type, m_openedType, m_openedRelType));
    Refresh();
}

// Works on a candidate copy, so m_element keeps its value until accept. Nothing here recurses,
// because SetChecks triggers none of the handlers, which listen to clicked.
void CReceptorDialog::Refresh() {
    ReceptorChoice choice = ReadChoice();
    ReceptorEnables(choice, m_disabled);  // unchecks the radios of disabled types
    CUserElement candidate = m_element;
    BuildElement(choice, candidate);  // checks "Leader" when no relation is chosen
    SetChecks(choice);
    // The enabled states are computed a second time because BuildElement may have checked a
    // relation since the first call, and they must match the checks now shown.
    for (const auto& [id, on] : ReceptorEnables(choice, m_disabled))
        if (QWidget* w = Control(id)) w->setEnabled(on);
    bool valid = false;
    const CString result = ReceptorResultText(candidate, valid);
    // "Wait for input..." in the language of the sheet's catalogue.
    m_result->setText(
        ToQString(valid ? result : LoadLocalizedString(text::kWaitForInput, m_context.module)));
    EnableOk(m_ok, m_cancel, valid);
}

void CReceptorDialog::LoadLeaderTypes() {
    auto* combo = qobject_cast<QComboBox*>(Control(1046));
    const auto* edit = qobject_cast<QLineEdit*>(Control(256));
    if (combo == nullptr || edit == nullptr) return;
    const CString name = FromQString(edit->text());
    // Without a group there is nothing to ask the server for, and entries of an earlier group must
    // not remain.
    if (name.IsEmpty()) {
        combo->clear();
        return;
    }
    try {
        CLoadConnection connection = Connect(m_context);
        CGroup group;
        group.GROUP_Name = name;
        CGroupLeaderTypes types;
        group.GetLeaderTypes(*connection, &types);
        const QStringList names =
            SortedNames(types, [](const CGroupLeaderType& t) { return t.Name; });
        // Cleared only after the request has succeeded, so a reported failure leaves the former
        // entries in place.
        combo->clear();
        combo->addItems(names);
        combo->setCurrentIndex(-1);
    } catch (const CBPException& e) {
        e.ReportError();
    }
}

void CReceptorDialog::LoadFields() {
    auto* tables = qobject_cast<QComboBox*>(Control(1059));
    auto* fields = qobject_cast<QComboBox*>(Control(1060));
    if (tables == nullptr || fields == nullptr) return;
    const CString table =
        tables->currentIndex() >= 0 ? FromQString(tables->currentText()) : CString();
    if (table.IsEmpty()) {
        fields->clear();
        // Forgetting the name makes a later choice of the same table load its fields again instead
        // of stopping at the comparison below.
        m_loadedTable.Empty();
        return;
    }
    // The same table in other letter case counts as loaded: after "Orders", "ORDERS" sends no
    // request and the chosen field stays selected.
    if (table.CompareNoCase(m_loadedTable) == 0) return;
    try {
        CLoadConnection connection = Connect(m_context);
        CTable t;
        t.Name = table;
        CColumns columns;
        t.GetColumns(*connection, &columns);
        const bool built = m_built;
        // Combo 1060 would otherwise call Refresh for the clearing and the refilling. The caller
        // does that once afterwards.
        m_built = false;
        fields->clear();
        for (const CColumn& c : columns) fields->addItem(ToQString(c.GetName()));
        fields->setCurrentIndex(-1);
        m_built = built;
        // Recorded last, so a failed request is tried again on the next call.
        m_loadedTable = table;
    } catch (const CBPException& e) {
        e.ReportError();
    }
}

// Button 254 opens the user picker, the other four the group picker. Cancel leaves the edit as it
// was, and Refresh runs in either case.
void CReceptorDialog::Pick(UINT button) {
    if (button == 254) {
        CSelectUserDialog dialog(m_context, this);
        if (dialog.DoModal() == IDOK)
            qobject_cast<QLineEdit*>(Control(253))->setText(ToQString(dialog.m_user.USER_Account));
        Refresh();
        return;
    }
    // Each pair is a picker button and the edit it fills. The ids do not follow one pattern: 258
    // fills 257, while 260 fills 259.
    const UINT edits[][2] = {{255, 256}, {258, 257}, {260, 259}, {262, 261}};
    for (const auto& [picker, editId] : edits) {
        if (picker != button) continue;
        CSelectGroupDialog dialog(m_context, this);
        if (dialog.DoModal() == IDOK) {
            auto* edit = qobject_cast<QLineEdit*>(Control(editId));
            const bool changed =
                dialog.m_group.GROUP_Name.CompareNoCase(FromQString(edit->text())) != 0;
            edit->setText(ToQString(dialog.m_group.GROUP_Name));
            // Reloading drops the selected leader type, so it happens only when the group really
            // differs; the comparison is made before the new name overwrites the old. Only edit
            // 256 feeds the list in 1046.
            if (editId == 256 && changed) LoadLeaderTypes();
        }
    }
    Refresh();
}

// Builds the rule from the controls again, as Refresh does. An invalid one leaves the dialog open
// and m_element unchanged, so after IDOK the caller reads a rule that passed IsValid.
void CReceptorDialog::accept() {
    ReceptorChoice choice = ReadChoice();
    ReceptorEnables(choice, m_disabled);
    CUserElement built = m_element;
    BuildElement(choice, built);
    if (built.IsValid() == FALSE) return;
    m_element = built;
    CQDialog::accept();
}

// ----- Select Group --------------------------------------------------------------------------
CSelectGroupDialog::CSelectGroupDialog(const SheetContext& context, QWidget* parent)
    : CQDialog(234, parent), m_context(context), m_tree(new CGroupTreeCtrl(this)) {
    setWindowTitle(ToQString(LoadLocalizedString(text::kSelectGroup, context.module)));
    m_tree->setObjectName(ControlName(255));
    const OkCancel buttons = AddOkCancel(this, context.module);
    m_ok = buttons.ok;
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tree, 1);
    layout->addLayout(buttons.row);
    resize(320, 380);
    // OK follows the selection: a mouse click makes the item current before it selects it.
    connect(m_tree, &QTreeWidget::itemSelectionChanged, this,
            [this] { m_ok->setEnabled(m_tree->GetSelectedGroup().IsValid() != FALSE); });
    // A double click takes the same way as OK, so accept still turns down an item that is not a
    // valid group.
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this] { accept(); });
}

// The connection settings are put into the tree before Create is called. The first top item then
// gets the localized heading, if the tree has any item at all.
BOOL CSelectGroupDialog::OnInitDialog() {
    m_tree->m_strServer = m_context.server;
    m_tree->m_strAccount = m_context.account;
    m_tree->m_strPassword = m_context.password;
    m_tree->m_nPort = static_cast<int>(m_context.port);
    m_tree->Create();
    if (m_tree->topLevelItemCount() > 0) {
        m_tree->topLevelItem(0)->setText(
            0, ToQString(LoadLocalizedString(text::kOrganizations, m_context.module)));
        m_tree->topLevelItem(0)->setExpanded(true);
    }
    // Nothing has been chosen yet; the selection handler from the constructor enables OK once a
    // valid group is selected.
    m_ok->setEnabled(false);
    return TRUE;
}

// The group is stored only when it is valid, and before the dialog closes, so that Pick can read
// it after IDOK.
void CSelectGroupDialog::accept() {
    const CGroup group = m_tree->GetSelectedGroup();
    if (group.IsValid() == FALSE) return;
    m_group = group;
    CQDialog::accept();
}

// ----- Select User ---------------------------------------------------------------------------
CSelectUserDialog::CSelectUserDialog(const SheetContext& context, QWidget* parent)
    : CQDialog(224, parent),
      m_frame(new CSOUMainFrame(context.server, context.account, context.password,
                                static_cast<int>(context.port))),
      m_ok(new QPushButton(OkCancelTexts(context.module).value(0), this)),
      m_cancel(new QPushButton(OkCancelTexts(context.module).value(1), this)) {
    m_frame->setParent(this);  // owned from the start; Create places it
    m_frame->hide();
    setWindowTitle(ToQString(LoadLocalizedString(text::kSelectUser, context.module)));
    resize(640, 420);
    connect(m_ok, &QPushButton::clicked, this, [this] { accept(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });
}

BOOL CSelectUserDialog::OnInitDialog() {
    // The frame fills the area above OK and Cancel, and follows the dialog when it is resized.
    const int margin = 10;
    // Buttons are placed by hand first, because the frame's area is derived from them. At 640 by
    // 420, Cancel is at (550, 384) and OK at (460, 384), and the frame gets 620 by 364 from (10,
    // 10), which ends 10 above the buttons.
    m_cancel->setGeometry(width() - margin - 80, height() - margin - 26, 80, 26);
    m_ok->setGeometry(width() - 2 * margin - 160, height() - margin - 26, 80, 26);
    const QRect area(margin, margin, width() - 2 * margin, m_cancel->y() - 2 * margin);
    m_frame->Create(this, area);
    m_frame->show();
    // The layout takes over the positions from here on. A widget can have only one, so it is built
    // the first time only.
    if (layout() == nullptr) {
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(m_ok);
        buttons->addWidget(m_cancel);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(margin, margin, margin, margin);
        column->addWidget(m_frame, 1);
        column->addLayout(buttons);
    }
    UpdateOkButton();
    return TRUE;
}

void CSelectUserDialog::UpdateOkButton() {
    // The view pointer can be null, which counts as nothing chosen and keeps OK disabled.
    const bool chosen = m_frame->m_pUserView != nullptr &&
                        !m_frame->m_pUserView->GetList()->GetSelectedUsers().IsEmpty();
    m_ok->setEnabled(chosen);
}

// Reads the selection before the base class closes the dialog. This happens whatever `result` is,
// so m_user can be set after a cancel too and is meaningful only with IDOK. Of several selected
// users the first is taken; with none, m_user keeps its value.
void CSelectUserDialog::done(int result) {
    if (m_frame->m_pUserView != nullptr) {
        const CUsers selected = m_frame->m_pUserView->GetList()->GetSelectedUsers();
        if (!selected.IsEmpty()) m_user = selected[0];
    }
    CQDialog::done(result);
}

}  // namespace daskin
