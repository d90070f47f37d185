/*
 * Runs the dialog in which a group is created or edited. A caller first picks the mode with
 * SetParentGroup, SetTopLevel or SetGroup and then calls DoModal, which builds the buttons, fills
 * the page and runs the sheet. While it is open, the page recomputes its buttons after each change
 * and signals whether OK may be pressed. OK leads through accept to ApplyChanges: the page checks
 * and hands over its values, the server inserts or updates the group, and the sheet closes only
 * when that succeeded.
 */
#include "ocx/organization/GroupSheet.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "foundation/records/BPException.h"
#include "ocx/organization/core/OrganizationRules.h"
#include "ui/LoadConnection.h"

namespace organization {

using tessaron::client::CGroup;
using tessaron::client::CGroupLeaders;
using tessaron::client::CGroupMembers;
using tessaron::client::CGroupTypes;

namespace {

QString Text(UINT id) {
    return ToQString(LoadOrgString(id));
}
}  // namespace

// The controls are children of the page, which deletes them with itself, so the raw pointers need
// no clean-up; the layouts only place them.
CPropPageGroupGen::CPropPageGroupGen(const CConnectionSettings& settings)
    : CQPropertyPage(208, 0),
      m_settings(settings),
      m_wndMoveUp(new QToolButton(this)),
      m_wndMoveDown(new QToolButton(this)),
      m_wndName(new QLineEdit(this)),
      m_wndRemoveMember(new QPushButton(Text(text::kRemove), this)),
      m_wndMembers(new CMembersListCtrl(settings, this)),
      m_wndRemoveLeader(new QPushButton(Text(text::kRemove), this)),
      m_wndEditLeader(new QPushButton(Text(text::kEditEntry), this)),
      m_wndAddLeader(new QPushButton(Text(text::kAddEntry), this)),
      m_wndAddMember(new QPushButton(Text(text::kAddEntry), this)),
      m_wndLeaders(new CLeadersListCtrl(settings, this)),
      m_wndType(new QComboBox(this)) {
    SetCaption(LoadOrgString(text::kGeneral));
    m_wndName->setMaxLength(kMaxGroupName);
    // Editable with NoInsert: a typed type counts as the box's text but does not join its list
    // when Enter is pressed.
    m_wndType->setEditable(true);
    m_wndType->setInsertPolicy(QComboBox::NoInsert);
    m_wndMoveUp->setArrowType(Qt::UpArrow);
    m_wndMoveUp->setToolTip(Text(text::kMoveUp));
    m_wndMoveDown->setArrowType(Qt::DownArrow);
    m_wndMoveDown->setToolTip(Text(text::kMoveDown));
    LayOutPage();
    ConnectControls();
}

void CPropPageGroupGen::LayOutPage() {
    // Both texts are needed before OK: the line under them says so.
    auto* needed = new QLabel(ToQString(LoadOrgString(text::kGroupNeedsTypeHint)), this);
    needed->setWordWrap(true);
    needed->setObjectName(QStringLiteral("neededHint"));
    auto* form = new QFormLayout;
    form->addRow(Text(text::kGroupName), m_wndName);
    form->addRow(Text(text::kGroupType), m_wndType);
    form->addRow(QString(), needed);
    auto* grid = new QGridLayout;
    // Four columns: each list spans columns 0 to 2 and column 3 holds the buttons beside it. Rows
    // 0 to 2 belong to the leaders, rows 3 and 4 to the members.
    grid->addWidget(new QLabel(Text(text::kLeaders), this), 0, 0, 1, 3);
    grid->addWidget(m_wndLeaders, 1, 0, 1, 3);
    auto* moves = new QVBoxLayout;
    moves->addWidget(m_wndMoveUp);
    moves->addWidget(m_wndMoveDown);
    moves->addStretch();
    grid->addLayout(moves, 1, 3);
    grid->addWidget(m_wndAddLeader, 2, 0);
    grid->addWidget(m_wndEditLeader, 2, 1);
    grid->addWidget(m_wndRemoveLeader, 2, 2);
    grid->addWidget(new QLabel(Text(text::kMembers), this), 3, 0, 1, 3);
    grid->addWidget(m_wndMembers, 4, 0, 1, 3);
    auto* memberButtons = new QVBoxLayout;
    memberButtons->addWidget(m_wndAddMember);
    memberButtons->addWidget(m_wndRemoveMember);
    memberButtons->addStretch();
    grid->addLayout(memberButtons, 4, 3);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    // The stretch of 1 gives spare height to the lists; the name and type rows keep theirs.
    layout->addLayout(grid, 1);
    // The lists' columns show whole beside their buttons.
    setMinimumSize(560, 470);
}

void CPropPageGroupGen::ConnectControls() {
    // Wraps an action so that the buttons are recomputed once it is done. The inner lambda holds
    // its own copy of the action, because the argument is gone long before the first click.
    auto after = [this](auto action) {
        return [this, action] {
            action();
            UpdateButtons();
        };
    };
    connect(m_wndAddLeader, &QPushButton::clicked, this,
            after([this] { m_wndLeaders->AddLeader(); }));
    connect(m_wndEditLeader, &QPushButton::clicked, this,
            after([this] { m_wndLeaders->EditLeader(); }));
    connect(m_wndRemoveLeader, &QPushButton::clicked, this,
            after([this] { m_wndLeaders->RemoveSelected(); }));
    connect(m_wndMoveUp, &QToolButton::clicked, this, after([this] { m_wndLeaders->MoveUp(); }));
    connect(m_wndMoveDown, &QToolButton::clicked, this,
            after([this] { m_wndLeaders->MoveDown(); }));
    connect(m_wndAddMember, &QPushButton::clicked, this,
            after([this] { m_wndMembers->AddMembers(); }));
    connect(m_wndRemoveMember, &QPushButton::clicked, this,
            after([this] { m_wndMembers->RemoveSelected(); }));
    connect(m_wndLeaders->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { UpdateButtons(); });
    connect(m_wndMembers->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { UpdateButtons(); });
    // The number of leaders goes into the button rules as well, so a change of entries must be
    // heard even when the selection stays the same.
    connect(m_wndLeaders, &CLeadersListCtrl::entriesChanged, this, [this] { UpdateButtons(); });
    connect(m_wndMembers, &CMembersListCtrl::entriesChanged, this, [this] { UpdateButtons(); });
    for (CQOrderListCtrl* list :
         {static_cast<CQOrderListCtrl*>(m_wndLeaders), static_cast<CQOrderListCtrl*>(m_wndMembers)})
        list->setContextMenuPolicy(Qt::CustomContextMenu);
    // The point arrives in the coordinates of the list's viewport, not of the whole widget, so the
    // viewport has to map it; the list itself would be off by its frame and header.
    connect(m_wndLeaders, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        m_wndLeaders->ShowContextMenu(m_wndLeaders->viewport()->mapToGlobal(p));
    });
    connect(m_wndMembers, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        m_wndMembers->ShowContextMenu(m_wndMembers->viewport()->mapToGlobal(p));
    });
    connect(m_wndName, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
    connect(m_wndType, &QComboBox::editTextChanged, this, [this] { UpdateButtons(); });
}

CPropPageGroupGen::~CPropPageGroupGen() = default;

// Refills the type box and leaves its text empty. The names are added only after the whole read,
// so an error in the middle leaves the box without entries and the usual types are offered then
// too.
void CPropPageGroupGen::LoadTypes() {
    m_wndType->clear();
    try {
        CLoadConnection connection(m_settings.server, m_settings.account, m_settings.password,
                                   static_cast<int>(m_settings.port));
        CGroupTypes types;
        types.Open(*connection);
        QStringList names;
        for (const auto& type : types) names << ToQString(type.Name);
        // Without regard to case "board" comes before "Council"; by character codes the capital C
        // would come first.
        names.sort(Qt::CaseInsensitive);
        m_wndType->addItems(names);
    } catch (const CBPException& e) {
        e.ReportError();
    }
    // A fresh server knows no type yet: offer the usual ones (any other may be typed).
    if (m_wndType->count() == 0) {
        // One text holds all the types with bars between them: "A|B" gives the two entries A and
        // B.
        QStringList usual = ToQString(LoadOrgString(text::kDefaultGroupTypes)).split(u'|');
        usual.sort(Qt::CaseInsensitive);
        m_wndType->addItems(usual);
    }
    // Adding entries to an empty box makes the first one current. With -1 nothing is chosen and
    // the text is empty, so a new group does not get a type that nobody picked.
    m_wndType->setCurrentIndex(-1);
}

// The types have to be loaded first: LoadTypes ends by emptying the type text and would wipe the
// group's type if it ran later. For a new group the other arguments are not used.
void CPropPageGroupGen::Init(int mode, const CGroup& group, const CGroupLeaders& leaders,
                             const CGroupMembers& members) {
    LoadTypes();
    if (mode == 1) {
        // A group's name changes only by renaming it in the tree.
        m_wndName->setEnabled(false);
        m_wndName->setText(ToQString(group.GROUP_Name));
        // Set as text, not by index, so that a type missing from the list still shows.
        m_wndType->setEditText(ToQString(group.GROUP_Type));
        m_wndLeaders->SetLeaders(leaders);
        m_wndMembers->SetMembers(members);
    }
    // For a new group no text has changed yet and so no signal has come from the fields; this call
    // gives the buttons and OK their first state.
    UpdateButtons();
}

// Copies the texts into the members that GetResult reads. When the type is refused m_strType keeps
// its former value, so GetResult may follow only after TRUE. The name is not checked here: its
// field limits the length, and OK is disabled while it is empty.
BOOL CPropPageGroupGen::TakeData() {
    m_strName = FromQString(m_wndName->text());
    const CString type = FromQString(m_wndType->currentText());
    if (!GroupTypeAccepted(type)) {
        ShowMessageBox(this, FormatOrgString(text::kTooLong, CString(u"20")),
                       LoadOrgString(text::kWarningCaption), MB_OK | MB_ICONEXCLAMATION);
        return FALSE;
    }
    m_strType = type;
    return TRUE;
}

// The name and type come from the last TakeData, but the leaders and members straight from the
// lists as they stand now.
void CPropPageGroupGen::GetResult(CGroup* group, CGroupLeaders* leaders,
                                  CGroupMembers* members) const {
    group->GROUP_Name = m_strName;
    group->GROUP_Type = m_strType;
    m_wndLeaders->GetLeaders(leaders);
    m_wndMembers->GetMembers(members);
}

// Works out each state afresh from the controls and remembers nothing, so a handler may call it at
// any time and in any order. Each call emits OK's state, changed or not.
void CPropPageGroupGen::UpdateButtons() {
    const PageButtons b =
        GroupPageButtons(m_wndLeaders->SelectedRows(), m_wndLeaders->GetItemCount(),
                         static_cast<int>(m_wndMembers->SelectedRows().size()));
    m_wndMoveUp->setEnabled(b.moveUp);
    m_wndMoveDown->setEnabled(b.moveDown);
    m_wndEditLeader->setEnabled(b.editLeader);
    m_wndRemoveLeader->setEnabled(b.removeLeaders);
    m_wndRemoveMember->setEnabled(b.removeMembers);
    emit okStateChanged(
        SheetOk(FromQString(m_wndName->text()), FromQString(m_wndType->currentText())).enabled);
}

// ----- the sheet ------------------------------------------------------------------------------
CPropSheetGroup::CPropSheetGroup(QWidget* parent, UINT selectPage)
    : CQPropertySheet(CString(), parent, selectPage),
      m_pageGen(new CPropPageGroupGen(ModuleConnection().Settings())) {
    AddPage(m_pageGen);
    // Connected before DoModal calls Init, whose closing UpdateButtons sends the state that OK
    // starts with.
    connect(m_pageGen, &CPropPageGroupGen::okStateChanged, this,
            [this](bool enabled) { UpdateOk(enabled); });
}

CPropSheetGroup::~CPropSheetGroup() = default;

// Resets the top-level mark, so a sheet used before for a top-level group shows the sub-group
// caption again. A group left from an earlier SetGroup does no harm, as Init ignores it in mode 0.
void CPropSheetGroup::SetParentGroup(const CGroup& parent) {
    m_nMode = 0;
    m_parentGroup = parent;
    m_topLevel = false;
}

// The mark is set last because SetParentGroup clears it. The empty parent is what ApplyChanges
// later hands to SetParent.
void CPropSheetGroup::SetTopLevel() {
    SetParentGroup(CGroup());
    m_topLevel = true;
}

void CPropSheetGroup::SetGroup(const CGroup& group) {
    m_nMode = 1;
    m_group = group;
    // Emptied before the read, so that no leaders or members of an earlier group stay behind.
    m_leaders.RemoveAll();
    m_members.RemoveAll();
    try {
        CLoadConnection connection = ModuleConnection().Open();
        group.GetLeaders(*connection, &m_leaders);
        group.GetMembers(*connection, &m_members);
    } catch (const CBPException& e) {
        e.ReportError();
    }
}

// Looks the button up at each call: it is null as long as the sheet has no button box, and callers
// must expect that.
QPushButton* CPropSheetGroup::OkButton() const {
    auto* box = findChild<QDialogButtonBox*>();
    return box != nullptr ? box->button(QDialogButtonBox::Ok) : nullptr;
}

QPushButton* CPropSheetGroup::CancelButton() const {
    auto* box = findChild<QDialogButtonBox*>();
    return box != nullptr ? box->button(QDialogButtonBox::Cancel) : nullptr;
}

void CPropSheetGroup::UpdateOk(bool enabled) {
    QPushButton* ok = OkButton();
    QPushButton* cancel = CancelButton();
    if (ok == nullptr || cancel == nullptr) return;
    ok->setEnabled(enabled);
    // While OK cannot be pressed, Enter means Cancel.
    ok->setDefault(enabled);
    // Both properties have to move together: an auto-default button can become the default by
    // itself when it gets the focus, so changing the default alone would not last.
    ok->setAutoDefault(enabled);
    cancel->setDefault(!enabled);
    cancel->setAutoDefault(!enabled);
}

int CPropSheetGroup::DoModal() {
    // The top-level mark is asked first because a top-level group also has mode 0 and would
    // otherwise get the sub-group caption with an empty name in it.
    setWindowTitle(ToQString(
        m_topLevel     ? LoadOrgString(text::kNewTopLevelCaption)
        : m_nMode == 0 ? FormatOrgString(text::kNewSubGroupCaption, m_parentGroup.GROUP_Name)
                       : FormatOrgString(text::kGroupPropertiesCaption, m_group.GROUP_Name)));
    // Built before it runs, so that the page can set the buttons.
    Create(parentWidget());
    hide();
    m_pageGen->Init(m_nMode, m_group, m_leaders, m_members);
    return CQPropertySheet::DoModal();
}

// FALSE comes from a refused type or from a server error, each already shown to the user; nothing
// in the sheet changes, so OK can be tried again.
BOOL CPropSheetGroup::ApplyChanges() {
    if (!m_pageGen->TakeData()) return FALSE;
    CGroup group;
    CGroupLeaders leaders;
    CGroupMembers members;
    if (m_nMode == 1) {
        // Starts from the group as it was read, so that what the page does not show goes back to
        // the server unchanged.
        group = m_group;
        m_pageGen->GetResult(&group, &leaders, &members);
        // The name field cuts its text at kMaxGroupName, so a longer stored name would come back
        // shortened; an edit must keep the stored one.
        group.GROUP_Name = m_group.GROUP_Name;
    } else {
        m_pageGen->GetResult(&group, &leaders, &members);
        group.SetParent(&m_parentGroup);
    }
    try {
        CLoadConnection connection = ModuleConnection().Open();
        if (m_nMode == 1)
            group.Update(*connection, &leaders, &members);
        else
            group.Insert(*connection, &leaders, &members, 0);
    } catch (const CBPException& e) {
        e.ReportError();
        return FALSE;
    }
    // Reached only after the server took the group, so GetResultGroup gives the last stored group,
    // or an empty one.
    m_resultGroup = group;
    return TRUE;
}

// accept can be reached without a click on OK, so the button's state is asked here again. Leaving
// out the base call is what keeps the sheet open after a failure.
void CPropSheetGroup::accept() {
    QPushButton* ok = OkButton();
    if (ok != nullptr && !ok->isEnabled()) return;
    if (!ApplyChanges()) return;
    CQPropertySheet::accept();
}

}  // namespace organization
